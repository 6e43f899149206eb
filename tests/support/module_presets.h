// module_presets.h - the simulated module's options as the tests and the
// benchmark use them: one named preset for each kind of module a test needs,
// each told by what it changes from the module's factory timings
// (sim/sim_options.h: the first reset 100 ms after Start, "ROM-DN" again
// every second until answered, 20 ms before "synch" and before "VORKA01", a
// watchdog of 8 s, no pacing).
//
// Pure functions, any thread; nothing fails. A test changes what it gets
// (faults, pacing, a link) before it starts the module.
#pragma once

#include "sim/sim_options.h"

namespace drovik::test {

// Answers promptly: 5 ms before "synch" and before "VORKA01". Its first
// reset stays 100 ms after Start. For the download engine's tests, whose
// fixture turns the reset at start off and resets the module itself once the
// port is open.
sim::SimOptions PromptModule();

// Announces at once and answers promptly: PromptModule, first reset 50 ms
// after Start. For drovik-cli's tests and the line's.
sim::SimOptions QuickModule();

// A module left in a station's fixture: QuickModule's timings, silent until
// the operator resets it, one announcement per reset, and back to its boot
// monitor after each EOT for the next unit.
sim::SimOptions StationModule();

// QuickModule without the watchdog: it never goes back to its boot monitor
// by itself, so each position of a station window makes one unit.
sim::SimOptions OneUnitModule();

// OneUnitModule answering every frame turnaroundMs after its checksum line:
// its transfer lasts.
sim::SimOptions SlowModule(int turnaroundMs = 40);

// For a tool the test plays byte for byte: PromptModule, first reset 10 ms
// after Start, and "ROM-DN" again every 100 ms, so a tool that opens the line
// after the first announcement still hears one soon.
sim::SimOptions ScriptedToolModule();

// The module as the program's windows meet it in their tests: the factory
// timings, unpaced, silent until the test resets it (as a technician does
// when the download window asks for it).
sim::SimOptions FactoryModule();

}  // namespace drovik::test
