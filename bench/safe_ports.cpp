/*
 * Redirects the port names through environment variables, DROVIK_COM1 onwards, and fills the table
 * of displayed names; both loops run to kPortCount.
 */
#include "safe_ports.h"

#include <cstdio>
#include <cstdlib>

#include "PortNames.h"

namespace drovik::bench {

void PointPortsAt(const std::string& com1Device) {
    for (int n = 1; n <= kPortCount; ++n) {
        char name[32];
        char nowhere[64];
        std::snprintf(name, sizeof name, "DROVIK_COM%d", n);
        std::snprintf(nowhere, sizeof nowhere, "/nonexistent/drovik-com%d", n);
        const bool isCom1 = n == 1 && !com1Device.empty();
        // The final 1 replaces a value inherited from the caller's environment.
        setenv(name, isCom1 ? com1Device.c_str() : nowhere, 1);
    }
}

void FillPortNames() {
    for (int i = 0; i < kPortCount; ++i) g_PortNames[i].Format("COM%d", i + 1);
}

}  // namespace drovik::bench
