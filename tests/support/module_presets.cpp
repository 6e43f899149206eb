// module_presets.cpp - see module_presets.h.
#include "tests/support/module_presets.h"

namespace drovik::test {

sim::SimOptions PromptModule() {
    sim::SimOptions options;
    options.protocol.sync_pause_ms = 5;
    return options;
}

sim::SimOptions QuickModule() {
    sim::SimOptions options = PromptModule();
    options.start_delay_ms = 50;
    return options;
}

sim::SimOptions StationModule() {
    sim::SimOptions options = QuickModule();
    options.protocol.loop = true;
    options.protocol.announce_every_ms = 0;  // once per reset
    // The first announcement too comes from the operator's reset: one made
    // before the port is open would be lost with nothing after it.
    options.reset_on_start = false;
    return options;
}

sim::SimOptions OneUnitModule() {
    sim::SimOptions options = QuickModule();
    options.protocol.watchdog_ms = 0;
    return options;
}

sim::SimOptions SlowModule(int turnaroundMs) {
    sim::SimOptions options = OneUnitModule();
    options.protocol.turnaround_ms = turnaroundMs;
    return options;
}

sim::SimOptions ScriptedToolModule() {
    sim::SimOptions options = PromptModule();
    options.start_delay_ms = 10;
    options.protocol.announce_every_ms = 100;
    return options;
}

sim::SimOptions FactoryModule() {
    sim::SimOptions options;
    options.reset_on_start = false;
    options.pace = false;
    return options;
}

}  // namespace drovik::test
