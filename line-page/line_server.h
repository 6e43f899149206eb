// line_server.h - the line's page over HTTP (cpp-httplib): the page itself
// (HTML, CSS and JavaScript built into the program), the stations live as
// server-sent events, and the figures as JSON under /api/v1/.
//
// Principles:
// - It binds to the address given, 127.0.0.1 unless told otherwise; TLS and
//   who may see the page are the plant's reverse proxy's (README).
// - The page builds every text it shows with textContent from JSON, so a
//   station's name or a record's reason is shown as text, never read as
//   markup; the Content-Security-Policy allows only the program's own
//   script and style.
// - A live client holds one of the server's threads (32): the events stream
//   sends the stations' snapshot each time it changes and at least every
//   2 s, which is also how a client that went away is noticed.
//
// Thread rules: Start, Stop and the destructor on the owner's thread; the
// requests run on the server's own threads. Failures: Start returns false
// with a message when the address cannot be bound.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace drovik::linepage {

class LineData;

class LineServer {
public:
    explicit LineServer(LineData& data);
    ~LineServer();  // Stop()
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Binds host:port (port 0: any free one) and serves on a thread of its own.
    bool Start(const std::string& host, int port, std::string& error);
    int Port() const { return port_; }
    void Stop();

private:
    void Routes();

    LineData& data_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};  // ends the live streams
};

}  // namespace drovik::linepage
