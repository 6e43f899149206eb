// first_pass_output.h - the yield command's first-pass and final yield of
// modules (station/first_pass_yield.h) as tables and as JSON. Pure; any
// thread; writes to the stream given (its failures are the caller's).
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "station/first_pass_yield.h"

namespace drovik::cli {

// "Modules (units with ids)" and a table per position, image, local day and
// (when the site's shifts are known) shift.
void WriteFirstPassTables(const station::FirstPassReport& report, std::ostream& out);
// {"positions": [{"key", "ids", "first_pass", "final_done", "first_pass_yield", "final_yield", "stopped"}],
// "images", "days", "shifts", "total"}.
nlohmann::ordered_json FirstPassJson(const station::FirstPassReport& report);

}  // namespace drovik::cli
