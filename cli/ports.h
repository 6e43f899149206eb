// ports.h - the ports command: lists the serial ports of this machine with
// the COMn name the window uses for each (DROVIK_COMn overrides marked), the
// device (marked when its path does not exist), its /dev/serial/by-path and
// by-id links, the driver's latency timer (USB adapters that have one) and the
// USB device behind it, so a station can be set up with names that stay put.
// Warns about latency timers above 1 ms. Opens no port.
//
// Main thread. Returns 0, also when no port is found (then a line says what
// to check); 7 when standard output could not be written (the reason on err). Human text is an aligned table in whole lines; bJson writes one
// JSON document on out instead, and the warning and the no-port hint on err.
#pragma once

#include <ostream>

namespace drovik::cli {

int RunPorts(bool bJson, std::ostream& out, std::ostream& err);
// A station file for the machine's adapters, ready to edit: one position per
// adapter (A1, A2, ...), named by its by-path link where it has one.
int RunPortsStationFile(std::ostream& out, std::ostream& err);

}  // namespace drovik::cli
