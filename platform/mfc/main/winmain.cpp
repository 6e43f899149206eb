// winmain.cpp - the program's main for programs built on the window layer:
// everything happens in AfxWinMain (afx_app.h).
#include "platform/mfc/afx_app.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
