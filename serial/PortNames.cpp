#include "PortNames.h"

CString g_PortNames[kPortCount];
