// pictures.cpp - the application icon (icon group 128) and the logo bitmap
// ("IDB_BITMAP_LOGO"), built into the program from res/Drovik.ico and
// res/logo.bmp.
#include "platform/mfc/mfc.h"
#include "res/resource.h"

extern const unsigned char drovik_app_icon[];
extern const unsigned long drovik_app_icon_size;
extern const unsigned char drovik_logo_bitmap[];
extern const unsigned long drovik_logo_bitmap_size;

namespace {

void RegisterPictures() {
    AfxRegisterIcon(IDR_MAINFRAME, drovik_app_icon, drovik_app_icon_size);
    AfxRegisterBitmap(IDB_BITMAP_LOGO, drovik_logo_bitmap, drovik_logo_bitmap_size);
}

[[maybe_unused]] const AfxResourceRegistrar registerPictures(&RegisterPictures);

}  // namespace
