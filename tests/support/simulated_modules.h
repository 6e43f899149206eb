// simulated_modules.h - simulated modules (sim/simulated_module.h) started on
// pseudo-terminals of their own for a test or a benchmark, and owned by it.
//
// Thread rules: the owner's thread starts and stops the modules; a module's
// own members may be called from any thread (see its header).
// Failures: StartModule and AddModule hand the module over whether or not it
// started, with *error saying why it did not ("" when it did): the caller
// reports that its own way and still stops what it holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_module.h"

namespace drovik::test {

// The modules of a test, in the order they were added.
using SimulatedModules = std::vector<std::unique_ptr<sim::SimulatedModule>>;

// Makes a module with these options and starts it: its device appears and,
// unless the options say otherwise, it resets itself after start_delay_ms.
// listener, if set, hears every event from the first on, on the module's thread.
std::unique_ptr<sim::SimulatedModule> StartModule(sim::SimOptions options, std::string* error,
                                                  sim::Transcript::Listener listener = {});
// StartModule, the module kept at the end of modules; the new module.
sim::SimulatedModule& AddModule(SimulatedModules& modules, sim::SimOptions options, std::string* error);
// Stops every module (their threads end, their devices go), then drops them.
void StopModules(SimulatedModules& modules);

}  // namespace drovik::test
