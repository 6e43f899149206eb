// The line's page, served by drovik-line's server on a real PostgreSQL with
// stations' rows kept by their writers and records on the line: its JSON
// API (figures that match the records, requests refused with a reason, a
// read-only role), and the page in a real browser (headless chromium): the
// tiles change live as a row changes, a station that stops writing goes
// stale at the top, a search finds a module's records, and a station name
// with markup shows as text.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "station/line_db.h"
#include "station/station_health.h"
#include "tests/line_page/headless_chromium.h"
#include "tests/line_page/line_page_fixture.h"
#include "tests/line_page/page_under_test.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace drovik::linepagetest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

const std::string kMarkup = "<b>x</b>";

// Records of the line: line1-station1's A1 always done, its A2 failing
// half the time (no-reply); the station named with markup fails twice (frame-refused).
void InsertRecords() {
    static bool bDone = false;
    if (bDone) return;
    bDone = true;
    std::vector<station::UnitRecord> records;
    auto add = [&](const std::string& stationName, const std::string& position, int nUnit, bool bDoneUnit,
                   const std::string& code, const std::string& day) {
        station::UnitRecord r;
        r.id = station::NewRecordId();
        r.station = stationName;
        r.position = position;
        r.device = "/dev/ttyUSB0";
        r.unit = nUnit;
        r.imagePath = "/srv/images/camera-v2.pmx";
        r.imageBytes = 30000;
        r.imageSha256 = std::string(64, 'a');
        const std::string minute = (nUnit < 10 ? "0" : "") + std::to_string(nUnit);
        r.started = day + "T07:" + minute + ":00.000Z";
        r.ended = day + "T07:" + minute + ":30.000Z";
        r.transferSeconds = 28.5;
        r.result = bDoneUnit ? "done" : "failed";
        r.code = code;
        r.reason = bDoneUnit ? "" : "the module stopped answering <i>mid-block</i>";
        r.version = "1.0.0.1";
        records.push_back(r);
    };
    for (int n = 1; n <= 20; ++n) add("line1-station1", "A1", n, true, "", n <= 10 ? "2026-12-18" : "2026-12-19");
    for (int n = 1; n <= 20; ++n) add("line1-station1", "A2", n, n % 2 == 0, n % 2 == 0 ? "" : "no-reply", "2026-12-19");
    for (int n = 1; n <= 20; ++n) add(kMarkup, "A1", n, n > 2, n > 2 ? "" : "frame-refused", "2026-12-19");
    std::string error;
    const auto station = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
    ASSERT_NE(station, nullptr) << error;
    station::SendOutcome sent;
    ASSERT_TRUE(station->Send(records, sent, [] { return false; }, error)) << error;
    ASSERT_TRUE(sent.conflicts.empty()) << sent.conflicts.front().why;
}

station::StationHealth Health(const std::string& name, const std::string& phaseA1, const std::string& lastResult) {
    station::StationHealth h;
    h.station = name;
    h.host = "pc-" + std::to_string(name.size());
    h.version = "1.0.0.1";
    h.image = "/srv/images/camera-v2.pmx";
    h.forwarder = "connected";
    h.positions.push_back({"A1", phaseA1, "", phaseA1 == "block" ? 40 : 100, "2026-12-19T07:00:00.000Z", false,
                           lastResult, lastResult == "failed" ? "no-reply" : ""});
    h.positions.push_back({"A2", "waiting", "", 0, "2026-12-19T07:00:00.000Z", true, "done", ""});
    return h;
}

class LinePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        InsertRecords();
        for (auto* writer : {&first_, &markup_}) writer->Start();
        first_.Publish(Health("line1-station1", "block", ""));
        markup_.Publish(Health(kMarkup, "waiting", "done"));
        ASSERT_TRUE(test::WaitUntil([&] { return first_.State().nWrites > 0 && markup_.State().nWrites > 0; }));
        std::string error;
        ASSERT_TRUE(page_.Start(error)) << error;
    }

    json Get(const std::string& path, int nStatus = 200) { return page_.Get(path, nStatus); }

    station::StationHealthWriter first_{{g_Cluster->StationUrl(), 300ms, 5}};
    station::StationHealthWriter markup_{{g_Cluster->StationUrl(), 300ms, 5}};
    PageUnderTest page_{{g_ReaderUrl, 2s, 5}};
};

TEST_F(LinePage, TheApiGivesTheLinesFiguresAndRefusesWhatItCannotAnswer) {
    const json yield = Get("/api/v1/yield?by=station,position");
    ASSERT_TRUE(yield.is_object());
    EXPECT_EQ(yield["api"], 1);
    ASSERT_EQ(yield["rows"].size(), 3u);
    const json& a2 = yield["rows"][2];  // by station ("<" before "l"), then position
    EXPECT_EQ(a2["station"], "line1-station1");
    EXPECT_EQ(a2["position"], "A2");
    EXPECT_EQ(a2["units"], 20);
    EXPECT_EQ(a2["failed"], 10);
    EXPECT_DOUBLE_EQ(a2["yield"].get<double>(), 0.5);
    EXPECT_TRUE(a2["first_pass_yield"].is_null());

    const json byDay = Get("/api/v1/yield?by=day&station=line1-station1");
    ASSERT_EQ(byDay["rows"].size(), 2u);
    EXPECT_EQ(byDay["rows"][0]["day"], "2026-12-18");
    EXPECT_EQ(byDay["rows"][0]["units"], 10);

    const json pareto = Get("/api/v1/pareto");
    ASSERT_EQ(pareto["codes"].size(), 2u);
    EXPECT_EQ(pareto["codes"][0]["code"], "no-reply");
    EXPECT_EQ(pareto["codes"][0]["count"], 10);
    EXPECT_DOUBLE_EQ(pareto["codes"][1]["cumulative"].get<double>(), 1.0);

    const json outliers = Get("/api/v1/outliers");
    ASSERT_GE(outliers["positions"].size(), 1u);
    EXPECT_EQ(outliers["positions"][0]["position"], "A2");
    EXPECT_TRUE(outliers["positions"][0]["flagged"]);
    EXPECT_FALSE(outliers["positions"][1]["flagged"]);

    const json perHour = Get("/api/v1/units-per-hour?since=2026-12-18");
    ASSERT_EQ(perHour["hours"].size(), 3u);  // 2026-12-18T07 for one station, 2026-12-19T07 for both
    EXPECT_EQ(perHour["hours"][0]["hour"], "2026-12-18T07:00Z");

    const json history = Get("/api/v1/history?station=line1-station1&position=A2&result=failed&limit=3");
    ASSERT_EQ(history["records"].size(), 3u);
    EXPECT_EQ(history["records"][0]["ended"], "2026-12-19T07:19:30.000Z");
    EXPECT_EQ(history["records"][0]["code"], "no-reply");

    // A value is bound, never pasted into the SQL.
    EXPECT_EQ(Get("/api/v1/history?station=x'%20OR%20'1'='1")["records"].size(), 0u);
    EXPECT_NE(Get("/api/v1/history?since=yesterday", 400)["error"].get<std::string>().find("UTC time"), std::string::npos);
    EXPECT_EQ(Get("/api/v1/history?unit_id=SN1")["records"].size(), 0u);  // these records carry no ids
    EXPECT_EQ(Get("/api/v1/yield?by=station;DROP", 400)["api"], 1);

    const json stations = Get("/api/v1/stations");
    ASSERT_EQ(stations["stations"].size(), 2u);
    EXPECT_EQ(stations["stations"][0]["station"], kMarkup);
    // Locked positions come first among the page's alerts' concerns.
    EXPECT_EQ(stations["alerts"][0]["kind"], "lock");

    // A station refused by the server: at the top, with why.
    station::StationHealth refused = Health("line1-station1", "block", "");
    refused.forwarder = "refused";
    refused.nRecordsWaiting = 4;
    refused.lastError = "the line's database has a newer schema";
    first_.Publish(refused);
    EXPECT_TRUE(test::WaitUntil([&] {
        const json now = Get("/api/v1/stations");
        for (const json& alert : now["alerts"])
            if (alert["kind"] == "forwarder" && alert["station"] == "line1-station1")
                return alert["text"] == "not forwarding (refused), 4 records waiting: the line's database has a newer schema";
        return false;
    }));

    const auto page = page_.Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
}

TEST_F(LinePage, InABrowserTheTilesChangeLiveAStationGoesStaleAndMarkupIsText) {
    test::TempFolder profile("drovik-chromium");
    HeadlessChromium browser;
    std::string error;
    ASSERT_TRUE(browser.Start(profile.Path(), "http://127.0.0.1:" + std::to_string(page_.Port()) + "/", 1280, 1100,
                              error))
        << error;
    const std::string tileA1 =
        "(name => { const p = [...document.querySelectorAll('.station')].find(s => s.dataset.station === name);"
        " const t = p && p.querySelector('.tile[data-position=\"A1\"]'); return t ? t.textContent : ''; })";
    ASSERT_TRUE(browser.WaitFor(tileA1 + "('line1-station1').includes('block')", 5s, error)) << error;
    ASSERT_TRUE(browser.WaitFor(tileA1 + "('" + kMarkup + "').includes('waiting')", 5s, error)) << error;

    // Markup from a station is shown as text.
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('.station h3')].map(h => h.textContent).join('|')", error),
              kMarkup + "|line1-station1")
        << error;
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#stations b, #history i').length", error), 0) << error;

    // A row changes: the tile follows without a reload.
    first_.Publish(Health("line1-station1", "ended", "failed"));
    EXPECT_TRUE(browser.WaitFor(tileA1 + "('line1-station1').includes('failed no-reply')", 3s, error)) << error;
    EXPECT_EQ(browser.Evaluate("document.querySelector('.tile.failed') !== null", error), true);

    // A search: the failed units of one position.
    const std::string search =
        "(() => { const f = document.getElementById('history-form');"
        " f.elements.station.value = 'line1-station1'; f.elements.position.value = 'A2';"
        " f.elements.result.value = 'failed'; f.requestSubmit(); return true; })()";
    ASSERT_EQ(browser.Evaluate(search, error), true) << error;
    EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#history tbody tr').length === 10", 3s, error)) << error;
    EXPECT_EQ(browser.Evaluate("document.querySelector('#history tbody tr').textContent.includes('<i>mid-block</i>')",
                               error),
              true);
    // The figures: today's first (the records are of other days), then all
    // time once Since is cleared: the Pareto as SVG bars.
    EXPECT_EQ(browser.Evaluate("document.getElementById('figures-form').elements.since.value === "
                               "new Date().toISOString().slice(0, 10)",
                               error),
              true)
        << error;
    ASSERT_EQ(browser.Evaluate("(() => { const f = document.getElementById('figures-form');"
                               " f.elements.since.value = ''; f.requestSubmit(); return true; })()",
                               error),
              true)
        << error;
    EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#pareto svg rect').length === 2", 3s, error)) << error;

    // A station that stops writing goes stale, at the top of the page.
    markup_.Stop(0ms);
    EXPECT_TRUE(browser.WaitFor("[...document.querySelectorAll('#alerts li.stale')].some(l => l.textContent.startsWith("
                                "'" + kMarkup + ": not heard from'))",
                                6s, error))
        << error;
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('.station.stale').length", error), 1);

    const char* keep = std::getenv("DROVIK_LINE_PAGE_SCREENSHOT");
    const std::string shot = keep != nullptr ? keep : profile.Join("line-page.png");
    ASSERT_TRUE(browser.Screenshot(shot, error)) << error;
    std::ifstream png(shot, std::ios::binary);
    const std::string head(std::istreambuf_iterator<char>(png), {});
    EXPECT_EQ(head.substr(1, 3), "PNG");
}

// The program: serves until SIGTERM, and refuses a password in the URL
// without showing it.
TEST(DrovikLine, ServesUntilTerminatedAndRefusesAPasswordInTheUrl) {
    ASSERT_NE(g_Cluster, nullptr);
    test::TempFolder folder("drovik-line");
    auto readAll = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    test::ChildProcess refused;
    std::string error;
    ASSERT_TRUE(refused.Start({DROVIK_LINE_PROGRAM, "serve", "--line-db",
                               "postgresql://drovik_page:hunter22@127.0.0.1/drovik"},
                              folder.Join("refused"), false, &error));
    EXPECT_EQ(refused.WaitForExit(5s), 2);
    const std::string message = readAll(folder.Join("refused"));
    EXPECT_NE(message.find("carries a password"), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter22"), std::string::npos) << message;

    const std::string errors = folder.Join("stderr");
    test::ChildProcess program;
    const int nPort = ServeOnAnyPort(program, DROVIK_LINE_PROGRAM, {"--line-db", g_ReaderUrl}, errors);
    ASSERT_NE(nPort, 0);
    httplib::Client client("127.0.0.1", nPort);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<title>Drovik: the line</title>"), std::string::npos);
    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(5s), 0);
    EXPECT_EQ(readAll(errors), "");
}

}  // namespace
}  // namespace drovik::linepagetest
