// pictures.cpp - the application icon (icon group 128) and the logo bitmap
// ("IDB_BITMAP_LOGO"), built into the program from res/Drovik.ico and
// res/logo.bmp. A picture whose file was missing at configure time is simply
// not registered: LoadIcon then returns nullptr and LoadBitmaps FALSE.
#include "mfc/mfc.h"
#include "resource.h"

#if DROVIK_HAVE_APP_ICON
extern const unsigned char drovik_app_icon[];
extern const unsigned long drovik_app_icon_size;
#endif
#if DROVIK_HAVE_LOGO_BITMAP
extern const unsigned char drovik_logo_bitmap[];
extern const unsigned long drovik_logo_bitmap_size;
#endif

namespace {

void RegisterPictures() {
#if DROVIK_HAVE_APP_ICON
    AfxRegisterIcon(IDR_MAINFRAME, drovik_app_icon, drovik_app_icon_size);
#endif
#if DROVIK_HAVE_LOGO_BITMAP
    AfxRegisterBitmap(IDB_BITMAP_LOGO, drovik_logo_bitmap, drovik_logo_bitmap_size);
#endif
}

[[maybe_unused]] const AfxResourceRegistrar registerPictures(&RegisterPictures);

}  // namespace
