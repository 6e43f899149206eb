// page_under_test.h - the line's page as its tests run it: its data read
// from the line with the settings given, its server on a port of its own on
// 127.0.0.1, and a client of its API.
//
// Thread rules: the test's thread. Failures: Start says why; GoogleTest
// reports a wrong answer of the API (GetJson).
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "line-page/line_data.h"
#include "line-page/line_server.h"
#include "tests/line_page/line_page_fixture.h"

namespace drovik::linepagetest {

class PageUnderTest {
public:
    explicit PageUnderTest(linepage::LineDataSettings settings) : data_(std::move(settings)) {}
    ~PageUnderTest() {
        server_.Stop();
        data_.Stop();
    }

    bool Start(std::string& error) {
        if (!data_.Start(error) || !server_.Start("127.0.0.1", 0, error)) return false;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
        return true;
    }
    int Port() const { return server_.Port(); }
    httplib::Client& Client() { return *client_; }
    // GET path of the API: its JSON, the status and the type checked.
    nlohmann::json Get(const std::string& path, int nStatus = 200) { return GetJson(*client_, path, nStatus); }

private:
    linepage::LineData data_;
    linepage::LineServer server_{data_};
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace drovik::linepagetest
