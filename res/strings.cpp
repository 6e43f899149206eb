// strings.cpp - the program's string table.
#include "platform/mfc/mfc.h"
#include "res/resource.h"

namespace {

void RegisterStrings() {
    AfxRegisterString(IDS_ABOUTBOX, "&About Drovik...");  // the system menu's About item
}

[[maybe_unused]] const AfxResourceRegistrar registerStrings(&RegisterStrings);

}  // namespace
