// line_server.cpp - see line_server.h.
#include "line-page/line_server.h"

#include <httplib.h>

#include <chrono>
#include <functional>

#include "line-page/line_data.h"

// The page's files, built into the program (cmake/Embed.cmake).
extern const unsigned char line_page_index_html[];
extern const unsigned long line_page_index_html_size;
extern const unsigned char line_page_css[];
extern const unsigned long line_page_css_size;
extern const unsigned char line_page_js[];
extern const unsigned long line_page_js_size;

namespace drovik::linepage {

namespace {

using nlohmann::json;

// Set as the server's defaults, so the page and the API answers carry the same policy. Script,
// style and connections are allowed from this server only, so inline script or style added to the
// page would not run.
const httplib::Headers kHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

// The size comes separately because an extern array of unknown length has no sizeof here.
std::string Text(const unsigned char* bytes, unsigned long size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Text that is not valid UTF-8 would make dump() throw; the replace handler puts U+FFFD in its
// place and the answer still goes out.
void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

using Figure = bool (LineData::*)(const Params&, json&, std::string&, bool&);

}  // namespace

LineServer::LineServer(LineData& data) : data_(data), server_(std::make_unique<httplib::Server>()) {
    // A live client holds a thread for as long as it watches.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_default_headers(kHeaders);
    Routes();
}

LineServer::~LineServer() { Stop(); }

void LineServer::Routes() {
    // Each handler owns its body, but type is kept as a bare pointer, so pass only string
    // literals.
    auto file = [this](const char* path, std::string body, const char* type) {
        server_->Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type);
        });
    };
    file("/", Text(line_page_index_html, line_page_index_html_size), "text/html; charset=utf-8");
    file("/line.css", Text(line_page_css, line_page_css_size), "text/css; charset=utf-8");
    file("/line.js", Text(line_page_js, line_page_js_size), "text/javascript; charset=utf-8");

    server_->Get("/api/v1/stations", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(data_.Snapshot().first, "application/json");
    });
    server_->Get("/api/v1/events", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // The provider runs after this handler has returned, so the last number sent lives on the
        // heap. Starting at -1, below the first snapshot number 0, gives a new client the current
        // snapshot without waiting for a change.
        auto seen = std::make_shared<long long>(-1);
        // Called again and again while the stream is open. With 7 seen, a wait that ends still at
        // 7 sends the comment line ": quiet", which browsers ignore; if the number is 9 by then,
        // only snapshot 9 is sent and 8 is skipped.
        res.set_chunked_content_provider("text/event-stream", [this, seen](std::size_t, httplib::DataSink& sink) {
            const auto [text, number] = data_.WaitForSnapshot(*seen, std::chrono::seconds(2));
            // Tested after the wait, since a stop may be what ended it.
            if (stopping_ || data_.Stopping()) {
                sink.done();
                return true;
            }
            // The snapshot is one line of JSON: one data line of the event.
            const std::string event =
                number > *seen ? "event: stations\ndata: " + text + "\n\n" : std::string(": quiet\n\n");
            *seen = number;
            // A failed write returns false, which ends the stream and frees its thread; the quiet
            // lines make a departed client show even when no snapshot changes.
            return sink.write(event.data(), event.size());
        });
    });
    const std::pair<const char*, Figure> figures[] = {
        {"/api/v1/yield", &LineData::Yield},
        {"/api/v1/pareto", &LineData::Pareto},
        {"/api/v1/units-per-hour", &LineData::UnitsPerHour},
        {"/api/v1/outliers", &LineData::Outliers},
        {"/api/v1/history", &LineData::History},
        {"/api/v1/today", &LineData::Today},
    };
    // The member pointer is copied into each handler, as the table is gone once Routes() returns.
    for (const auto& [path, figure] : figures)
        server_->Get(path, [this, figure = figure](const httplib::Request& req, httplib::Response& res) {
            json out;
            std::string error;
            bool bBadRequest = false;
            const Params params(req.params.begin(), req.params.end());
            if ((data_.*figure)(params, out, error, bBadRequest)) SendJson(res, 200, out);
            else SendJson(res, bBadRequest ? 400 : 503, {{"api", 1}, {"error", error}});
        });
    server_->Get("/api/v1", [](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200,
                 {{"api", 1},
                  {"endpoints",
                   {"/api/v1/stations", "/api/v1/events", "/api/v1/yield", "/api/v1/pareto", "/api/v1/units-per-hour",
                    "/api/v1/outliers", "/api/v1/history", "/api/v1/today"}}});
    });
}

bool LineServer::Start(const std::string& host, int port, std::string& error) {
    // Binding happens on the caller's thread so a taken port can be reported here. Port 0 lets the
    // system choose, and port_ then holds the chosen one.
    port_ = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
    if (port_ <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port) +
                ": the address is not this machine's or the port is taken; give another with --listen HOST:PORT";
        port_ = 0;
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void LineServer::Stop() {
    // Nothing to do if Start() never succeeded or Stop() already ran, so the destructor may follow
    // an explicit Stop().
    if (!thread_.joinable()) return;
    // Set before the join, which waits for open streams: each sees the flag when its wait of at
    // most two seconds ends.
    stopping_ = true;
    server_->stop();
    thread_.join();
}

}  // namespace drovik::linepage
