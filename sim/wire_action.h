// One step of what the module puts on the line: bytes to send, or a pause during
// which it sends nothing and reads nothing (busy: programming, starting up, or
// between the pieces of a split reply). Plain data; any thread.
#pragma once

#include <string>

namespace drovik::sim {

struct WireAction {
    std::string bytes;  // sent when not empty
    int pause_ms = 0;   // else: a pause of this length

    static WireAction Send(std::string b) { return WireAction{std::move(b), 0}; }
    static WireAction Pause(int ms) { return WireAction{std::string(), ms}; }
    bool is_pause() const { return bytes.empty(); }
};

}  // namespace drovik::sim
