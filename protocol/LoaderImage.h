// LoaderImage.h - the module's first-stage program, built into the tool.
// Exactly 35216 bytes from res/loader.bin; the tool only cuts, copies and
// sends it, never interprets it. Constant data, any thread.
#pragma once

constexpr unsigned long kLoaderImageSize = 35216;
extern const unsigned char g_LoaderImage[kLoaderImageSize];
extern const unsigned long g_LoaderImage_size;
