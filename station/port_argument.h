// port_argument.h - what a -p argument names: a device path, a /dev/serial/by-id
// or by-path link, COMn (mapped as the window's port list maps it, so
// DROVIK_COMn wins), or LABEL=any of these. The label is the fixture position
// shown in every line about the port; without one, the argument itself is
// the label. A label is text a person can read and tell apart (LabelProblem
// in visible_text.h); an argument that is its own label is held to the same
// rules but for the length.
//
// Any thread; ParsePortArgument fails with a message that says what to write.
#pragma once

#include <optional>
#include <string>

namespace drovik::station {

struct PortArgument {
    std::string label;   // "A1", or the argument as given
    std::string device;  // the path the engine opens ("" when COMn stands for no device)
    std::string given;   // the argument without the label
};

std::optional<PortArgument> ParsePortArgument(const std::string& argument, std::string& error);

}  // namespace drovik::station
