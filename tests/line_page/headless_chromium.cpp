// headless_chromium.cpp - see headless_chromium.h.
#include "tests/line_page/headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

namespace drovik::linepagetest {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Works on a bit queue: each character adds 6 bits at the low end of value, and nBits counts those
// not yet written out. "TWFu" starts with T = 19 and W = 22, so value is 1238 with 12 bits;
// shifting right by 4 gives 77, 'M', and 4 bits wait for the next character. Padding and line
// breaks are skipped, and fewer than 8 bits left at the end are dropped.
std::string DecodeBase64(const std::string& text) {
    std::string bytes;
    int nBits = 0;
    unsigned int value = 0;
    for (const char c : text) {
        int n;
        if (c >= 'A' && c <= 'Z') n = c - 'A';
        else if (c >= 'a' && c <= 'z') n = c - 'a' + 26;
        else if (c >= '0' && c <= '9') n = c - '0' + 52;
        else if (c == '+') n = 62;
        else if (c == '/') n = 63;
        else continue;
        value = (value << 6) | static_cast<unsigned int>(n);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            // The mask cuts off bits of bytes already written, which stay in value above the
            // waiting ones.
            bytes += static_cast<char>((value >> nBits) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace

// A browser that was never started leaves all three members at -1, so nothing is closed or
// signalled.
HeadlessChromium::~HeadlessChromium() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Up to 50 waits of 20 ms, about a second, for the browser to end by itself; waitpid
        // returns 0 only while it still runs.
        for (int n = 0; n < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the loop already reaped the child, this returns -1 rather than 0, so SIGKILL never
        // goes to a pid that is no longer ours.
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

// Goes from process to page in a fixed order: pipes, fork, a new target, a session attached to it,
// the page's size, and only then url, so that the page is laid out at the wanted size from the
// start.
bool HeadlessChromium::Start(const std::string& profileFolder, const std::string& url, int width, int height,
                             std::string& error) {
    int toBrowser[2], fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) {
        error = "cannot make the DevTools pipes";
        return false;
    }
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profileFolder,
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    const std::string log = profileFolder + "/chromium.log";
    pid_ = fork();
    if (pid_ == 0) {
        // fds 3 and 4 as the pipe wants them; dup2 clears close-on-exec.
        dup2(toBrowser[0], 3);
        dup2(fromBrowser[1], 4);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        // The pointers lead into the strings of args, which must stay unchanged until execvp; the
        // null pointer ends the list.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp("chromium", argv.data());
        // Reached only when execvp failed. _exit leaves out the exit handlers and buffered output
        // copied from the test program.
        _exit(127);
    }
    // The browser's ends must be closed here: while we held a write end of its output, read in
    // Call would never report the end of the stream.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    to_ = toBrowser[1];
    from_ = fromBrowser[0];
    if (pid_ < 0) {
        error = "cannot start chromium";
        return false;
    }
    const json target = Call("Target.createTarget", {{"url", "about:blank"}}, false, error);
    if (!target.contains("targetId")) {
        error = "chromium did not open a page (" + error + "); see " + log;
        return false;
    }
    // With flatten, commands for the page travel over the same pipe and are told apart by a
    // sessionId at the top level of the message.
    const json attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false, error);
    if (!attached.contains("sessionId")) return false;
    session_ = attached["sessionId"];
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, true, error);
    Call("Page.enable", json::object(), true, error);
    const json navigated = Call("Page.navigate", {{"url", url}}, true, error);
    // A failed load still comes back as a successful answer, with errorText in it, so an empty
    // error alone does not prove that the page opened.
    return navigated.is_object() && !navigated.contains("errorText") && error.empty();
}

// Sends one command and reads until the answer with its id arrives, dropping events and late
// answers to earlier calls. A null return means failure with error set; a command without a result
// gives an empty object.
json HeadlessChromium::Call(const std::string& method, const json& params, bool bInPage, std::string& error) {
    error.clear();
    const int id = nextId_++;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (bInPage) message["sessionId"] = session_;
    // The NUL that ends the message is part of text and so of its size, and is sent with it.
    const std::string text = message.dump() + '\0';
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(to_, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            error = "the browser's pipe is closed";
            return nullptr;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        // One read can bring several messages or part of one; whole ones are taken from the front,
        // and the rest stays in pending_ for the next read or the next call.
        for (std::size_t end; (end = pending_.find('\0')) != std::string::npos;) {
            // Without exceptions, bad JSON becomes a discarded value, which is not an object and
            // is skipped below.
            const json answer = json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;  // an event
            if (answer.contains("error")) {
                error = method + ": " + answer["error"].dump();
                return nullptr;
            }
            return answer.value("result", json::object());
        }
        // The 10 seconds cover the whole call, so a stream of events cannot prolong it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{from_, POLLIN, 0};
        // left is tested first because a negative timeout would make poll wait without end.
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
            error = method + ": no answer from the browser";
            return nullptr;
        }
        char buffer[65536];
        const ssize_t n = read(from_, buffer, sizeof buffer);
        if (n <= 0) {
            error = method + ": the browser ended";
            return nullptr;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

json HeadlessChromium::Evaluate(const std::string& expression, std::string& error) {
    const json result = Call("Runtime.evaluate",
                             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true, error);
    if (!result.is_object()) return nullptr;
    if (result.contains("exceptionDetails")) {
        error = "the page threw: " + result["exceptionDetails"].dump();
        return nullptr;
    }
    // An expression that yields undefined has no value in the answer and gives null with error
    // empty; callers tell it from a failure by error.
    return result["result"].value("value", json());
}

// Evaluates at least once, even with a limit of zero. An exception in the page counts as not yet
// true and is tried again, so the expression may touch elements that do not exist yet.
bool HeadlessChromium::WaitFor(const std::string& expression, std::chrono::milliseconds limit, std::string& error) {
    const auto deadline = Clock::now() + limit;
    do {
        // Only the boolean true counts; a truthy value such as 1 or a non-empty string does not.
        if (Evaluate(expression, error) == json(true)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    // An error from the last evaluation is kept, as it says more than the time-out.
    if (error.empty()) error = "still not true after " + std::to_string(limit.count()) + " ms: " + expression;
    return false;
}

bool HeadlessChromium::Screenshot(const std::string& path, std::string& error) {
    const json shot = Call("Page.captureScreenshot", {{"format", "png"}}, true, error);
    if (!shot.contains("data")) return false;
    // The temporary stream is closed at the end of this statement, before the function returns.
    std::ofstream(path, std::ios::binary) << DecodeBase64(shot["data"].get<std::string>());
    return true;
}

}  // namespace drovik::linepagetest
