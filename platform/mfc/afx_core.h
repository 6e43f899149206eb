// afx_core.h - the part of the MFC layer that has nothing to do with windows:
// CObject, CString, CFile and CMemFile, the resource tables as data, on the
// win32 layer alone. The download engine, the serial port and the command-line
// program include this header and link drovik_mfc_core, never Qt.
//
// Thread rules and failures: see each part.
#pragma once

#include "platform/win32/win32.h"

#include "platform/mfc/afx_file.h"
#include "platform/mfc/afx_memfile.h"
#include "platform/mfc/afx_object.h"
#include "platform/mfc/afx_string.h"
#include "platform/mfc/afx_types.h"
