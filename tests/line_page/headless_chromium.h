// headless_chromium.h - Debian's chromium, headless, driven over its
// DevTools pipe (--remote-debugging-pipe: JSON messages ended by a NUL,
// commands on the browser's fd 3, answers and events on its fd 4), for the
// tests of the line's page: open a page, evaluate JavaScript in it, wait for
// a condition, take a screenshot.
//
// The browser runs with a fresh empty profile, no network of its own
// (background networking, component updates, sync and QUIC off), and
// --no-sandbox only when the tests run as root (its sandbox refuses root).
//
// Thread rules: one thread. Failures: Start returns false with a message;
// Evaluate returns a JSON null with error set on a failure or time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace drovik::linepagetest {

class HeadlessChromium {
public:
    HeadlessChromium() = default;
    ~HeadlessChromium();  // ends the browser
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Starts the browser with its profile under profileFolder and opens url
    // in a page of width x height.
    bool Start(const std::string& profileFolder, const std::string& url, int width, int height, std::string& error);
    // The value of a JavaScript expression in the page (promises awaited).
    nlohmann::json Evaluate(const std::string& expression, std::string& error);
    // Evaluates until the expression is true, up to limit.
    bool WaitFor(const std::string& expression, std::chrono::milliseconds limit, std::string& error);
    // A PNG of the page as it is shown.
    bool Screenshot(const std::string& path, std::string& error);

private:
    nlohmann::json Call(const std::string& method, const nlohmann::json& params, bool bInPage, std::string& error);

    pid_t pid_ = -1;
    int to_ = -1;    // our end of the browser's fd 3
    int from_ = -1;  // our end of the browser's fd 4
    std::string pending_;  // read but not yet a whole message
    std::string session_;
    int nextId_ = 1;
};

}  // namespace drovik::linepagetest
