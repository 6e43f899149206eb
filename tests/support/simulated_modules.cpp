// simulated_modules.cpp - see simulated_modules.h.
#include "tests/support/simulated_modules.h"

#include <utility>

namespace drovik::test {

std::unique_ptr<sim::SimulatedModule> StartModule(sim::SimOptions options, std::string* error,
                                                  sim::Transcript::Listener listener) {
    auto module = std::make_unique<sim::SimulatedModule>(std::move(options));
    // Set before Start, so that the listener misses no early event.
    if (listener) module->transcript().SetListener(std::move(listener));
    error->clear();
    // A failed start always leaves a message, since callers tell success by an empty *error; error
    // must not be null.
    if (!module->Start(error) && error->empty()) *error = "the simulated module did not start";
    return module;
}

sim::SimulatedModule& AddModule(SimulatedModules& modules, sim::SimOptions options, std::string* error) {
    modules.push_back(StartModule(std::move(options), error));
    // The reference survives growth of the vector, which moves only the pointers, and ends with
    // StopModules.
    return *modules.back();
}

void StopModules(SimulatedModules& modules) {
    for (auto& module : modules) module->Stop();
    modules.clear();
}

}  // namespace drovik::test
