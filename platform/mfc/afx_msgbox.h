// afx_msgbox.h - the layer's addition to message boxes: detail text.
//
// A message box keeps the text, caption and icon it is given exactly. When
// the caller knows more (the device a port stands for, the operating
// system's reason for a failure), it may hand that over first:
//
//   AfxSetNextMessageBoxDetail("/dev/ttyUSB0: in use by another program");
//   MessageBox("COM1 Open Error", "Drovik Information", MB_OK | MB_ICONERROR);
//
// The next message box shown from the same thread shows the detail as its
// informative text under the main text, and the detail is used up.
//
// Thread rules: the detail is kept per thread; any thread may set it.
#pragma once

#include "platform/win32/win32.h"

// nullptr or "" clears a detail not yet used.
void AfxSetNextMessageBoxDetail(LPCSTR lpszDetail);
