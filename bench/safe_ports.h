// safe_ports.h - points all eight port names somewhere harmless before any
// port is opened: COM1 at the simulated module's device (or nowhere), COM2 to
// COM8 at paths that do not exist. A benchmark never opens a real serial
// device of the machine (/dev/ttyS0 is its console).
//
// Thread rules: call before any other thread reads the environment. Never fails.
#pragma once

#include <string>

namespace drovik::bench {

// com1Device empty: COM1 points nowhere too.
void PointPortsAt(const std::string& com1Device);

// The eight names "COM1" to "COM8" in g_PortNames, as the main window makes them.
void FillPortNames();

}  // namespace drovik::bench
