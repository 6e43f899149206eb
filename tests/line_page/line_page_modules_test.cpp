// The line's page for modules known by their unit id, on a real PostgreSQL
// of its own: today's first-pass and final yield per station and position
// against a hand-counted table (retries, a retry at another position and on
// another station, a stop, a unit without an id, yesterday's unit left out),
// a module's history by its id (oldest first, every station; an id with
// HTML and SQL metacharacters found as itself and shown as text), and a
// position locked on the line shown with its rule and since when, and gone
// after its release, in the API and in a real browser (headless chromium).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "station/iso_time.h"
#include "station/line_db.h"
#include "station/local_time.h"
#include "station/shift_calendar.h"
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

const std::string kStation1 = "line2-station1";
const std::string kStation2 = "line2-station2";
const std::string kNasty = "CM<b>9</b>'; DROP TABLE drovik_records; --\"&amp;";

// Today's local day as the page counts it.
struct Today {
    std::string date;
    long long nFrom = 0;  // its first moment, seconds since 1970
};

Today LocalToday() {
    station::LocalCalendar calendar;
    const station::CalendarPlace place = calendar.Of(station::IsoTime(station::WallClock::now()));
    return {place.day->date, *station::RecordSeconds(place.day->from)};
}

// The records, minute by minute from an hour into today:
//   1 s1 A1 M1 done        8 s1 A2 M5 failed
//   2 s1 A1 M2 failed      9 s1 A1 M5 done
//   3 s1 A1 M2 done       10 s1 A2 (no id) done
//   4 s1 A1 M3 failed     11 s2 B1 M6 done
//   5 s1 A1 M3 failed     12 s2 B1 M7 failed
//   6 s1 A2 M4 stopped    13 s1 A2 M7 done
//   7 s1 A2 M4 done
// and yesterday: s1 A1 M1 failed, s2 B1 kNasty done.
void InsertRecords(const Today& today) {
    static bool bDone = false;
    if (bDone) return;
    bDone = true;
    std::vector<station::UnitRecord> records;
    int nUnit = 0;
    auto add = [&](const std::string& stationName, const std::string& position, const std::string& unitId,
                   const std::string& result, long long nMinute) {
        station::UnitRecord r;
        r.id = station::NewRecordId();
        r.station = stationName;
        r.position = position;
        r.device = "/dev/ttyUSB0";
        r.unit = ++nUnit;
        r.imagePath = "/srv/images/camera-v3.pmx";
        r.imageBytes = 30000;
        r.imageSha256 = std::string(64, 'b');
        r.started = station::UtcSecondsText(today.nFrom + nMinute * 60 - 30) + ".000Z";
        r.ended = station::UtcSecondsText(today.nFrom + nMinute * 60) + ".000Z";
        r.result = result;
        r.code = result == "failed" ? "no-reply" : result == "stopped" ? "stopped" : "";
        r.reason = result == "done" ? "" : "the module stopped answering";
        r.version = "1.0.0.1";
        r.unitId = unitId;
        records.push_back(r);
    };
    const struct {
        const std::string& station;
        const char* position;
        const char* unitId;
        const char* result;
    } kToday[] = {
        {kStation1, "A1", "M1", "done"},    {kStation1, "A1", "M2", "failed"}, {kStation1, "A1", "M2", "done"},
        {kStation1, "A1", "M3", "failed"},  {kStation1, "A1", "M3", "failed"}, {kStation1, "A2", "M4", "stopped"},
        {kStation1, "A2", "M4", "done"},    {kStation1, "A2", "M5", "failed"}, {kStation1, "A1", "M5", "done"},
        {kStation1, "A2", "", "done"},      {kStation2, "B1", "M6", "done"},   {kStation2, "B1", "M7", "failed"},
        {kStation1, "A2", "M7", "done"},
    };
    long long nMinute = 60;
    for (const auto& r : kToday) add(r.station, r.position, r.unitId, r.result, ++nMinute);
    add(kStation1, "A1", "M1", "failed", -1);
    add(kStation2, "B1", kNasty, "done", -2);
    std::string error;
    const auto station = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
    ASSERT_NE(station, nullptr) << error;
    station::SendOutcome sent;
    ASSERT_TRUE(station->Send(records, sent, [] { return false; }, error)) << error;
    ASSERT_TRUE(sent.conflicts.empty()) << sent.conflicts.front().why;
}

// A lock or a release of kStation1's A2 sent to the line as a station sends it.
void SendPositionEvent(const std::string& event) {
    station::PositionEvent e;
    e.id = station::NewRecordId();
    e.time = station::IsoTime(station::WallClock::now());
    e.station = kStation1;
    e.position = "A2";
    e.event = event;
    if (event == station::kPositionLocked) e.rule = "3 failures in a row";
    else {
        e.by = "technician";
        e.reason = "cable replaced";
    }
    std::string error;
    const auto station = station::LineDatabase::Connect(g_Cluster->StationUrl(), 10, {}, error);
    ASSERT_NE(station, nullptr) << error;
    station::SendOutcome sent;
    ASSERT_TRUE(station->SendPositionEvents({e}, sent, [] { return false; }, error)) << error;
    ASSERT_EQ(sent.sent.size(), 1u);
}

class ModulesPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_Cluster, nullptr) << "the test server did not start";
        today_ = LocalToday();
        InsertRecords(today_);
        writer_.Start();
        station::StationHealth h;
        h.station = kStation1;
        h.host = "pc-1";
        h.version = "1.0.0.1";
        h.image = "/srv/images/camera-v3.pmx";
        h.forwarder = "connected";
        for (const char* label : {"A1", "A2"})
            h.positions.push_back({label, "waiting", "", 0, "2026-12-19T07:00:00.000Z", false, "done", ""});
        writer_.Publish(h);
        ASSERT_TRUE(test::WaitUntil([&] { return writer_.State().nWrites > 0; }));
        std::string error;
        ASSERT_TRUE(page_.Start(error)) << error;
    }

    json Get(const std::string& path, int nStatus = 200) { return page_.Get(path, nStatus); }

    static json Row(const json& rows, const std::string& stationName, const std::string& position) {
        for (const json& r : rows)
            if (r["station"] == stationName && r["position"] == position) return r;
        return nullptr;
    }

    Today today_;
    station::StationHealthWriter writer_{{g_Cluster->StationUrl(), 300ms, 5}};
    // One shift a day from midnight: the current shift is the day.
    PageUnderTest page_{{g_ReaderUrl, 5s, 5, {0}}};
};

TEST_F(ModulesPage, TodaysFirstPassAndFinalYieldMatchAHandCountedTable) {
    const json today = Get("/api/v1/today?day=" + today_.date);
    ASSERT_TRUE(today.is_object());
    EXPECT_EQ(today["day"], today_.date);
    // station, position: units, done, failed, stopped, ids, first pass, final (shares of ids).
    const struct {
        const std::string& station;
        const char* position;
        int nUnits, nDone, nFailed, nStopped, nIds;
        double firstPass, finalYield;
    } kExpected[] = {
        {kStation1, "", 10, 6, 4, 1, 6, 3.0 / 6, 5.0 / 6},
        {kStation1, "A1", 6, 3, 3, 0, 4, 2.0 / 4, 3.0 / 4},
        {kStation1, "A2", 4, 3, 1, 1, 3, 2.0 / 3, 2.0 / 3},
        {kStation2, "", 2, 1, 1, 0, 2, 1.0 / 2, 1.0 / 2},
        {kStation2, "B1", 2, 1, 1, 0, 2, 1.0 / 2, 1.0 / 2},
    };
    ASSERT_EQ(today["rows"].size(), std::size(kExpected)) << today.dump();
    for (const auto& e : kExpected) {
        const json r = Row(today["rows"], e.station, e.position);
        ASSERT_TRUE(r.is_object()) << e.station << " " << e.position;
        EXPECT_EQ(r["units"], e.nUnits) << e.station << " " << e.position;
        EXPECT_EQ(r["done"], e.nDone) << e.station << " " << e.position;
        EXPECT_EQ(r["failed"], e.nFailed) << e.station << " " << e.position;
        EXPECT_EQ(r["stopped"], e.nStopped) << e.station << " " << e.position;
        EXPECT_EQ(r["ids"], e.nIds) << e.station << " " << e.position;
        EXPECT_DOUBLE_EQ(r["first_pass_yield"].get<double>(), e.firstPass) << e.station << " " << e.position;
        EXPECT_DOUBLE_EQ(r["final_yield"].get<double>(), e.finalYield) << e.station << " " << e.position;
    }
    // The day asked for is the only period: no shift of another day.
    EXPECT_TRUE(today["shift"].is_null());
    // Today without a day: with the site's shifts, the current one as well.
    const json now = Get("/api/v1/today");
    ASSERT_TRUE(now["shift"].is_object());
    EXPECT_EQ(now["shift"]["rows"], now["rows"]);
    EXPECT_EQ(Get("/api/v1/today?day=yesterday", 400)["api"], 1);
}

TEST_F(ModulesPage, AModulesHistoryIsEveryAttemptOldestFirstOnEveryStation) {
    const json m7 = Get("/api/v1/history?unit_id=M7");
    ASSERT_EQ(m7["records"].size(), 2u);
    EXPECT_EQ(m7["order"], "oldest first");
    EXPECT_EQ(m7["records"][0]["station"], kStation2);
    EXPECT_EQ(m7["records"][0]["result"], "failed");
    EXPECT_EQ(m7["records"][1]["station"], kStation1);
    EXPECT_EQ(m7["records"][1]["result"], "done");
    EXPECT_EQ(Get("/api/v1/history?unit_id=M*")["records"].size(), 13u);  // a prefix: every M id, yesterday's too

    // An id of markup and SQL is bound and found as itself, and nothing else.
    httplib::Params query = {{"unit_id", kNasty}};
    const auto answer = page_.Client().Get("/api/v1/history", query, {});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const json nasty = json::parse(answer->body);
    ASSERT_EQ(nasty["records"].size(), 1u);
    EXPECT_EQ(nasty["records"][0]["unit_id"], kNasty);
    EXPECT_EQ(Get("/api/v1/history?unit_id=x'%20OR%20'1'='1")["records"].size(), 0u);
}

TEST_F(ModulesPage, InABrowserTodaysFiguresASearchedModuleAndALockThatGoesAfterItsRelease) {
    test::TempFolder profile("drovik-chromium-modules");
    HeadlessChromium browser;
    std::string error;
    ASSERT_TRUE(browser.Start(profile.Path(), "http://127.0.0.1:" + std::to_string(page_.Port()) + "/", 1280, 1100,
                              error))
        << error;
    // Today's table: A1 of the first station, its first-pass and final yield.
    const std::string a1 = "document.querySelector('#today tr[data-station=\"" + kStation1 +
                           "\"][data-position=\"A1\"]')";
    ASSERT_TRUE(browser.WaitFor(a1 + " !== null", 5s, error)) << error;
    EXPECT_EQ(browser.Evaluate("[..." + a1 + ".cells].slice(-3).map(c => c.textContent).join('|')", error),
              "4|50.0 %|75.0 %")
        << error;
    EXPECT_TRUE(browser.WaitFor("[...document.querySelectorAll('.station .today')].some(t => "
                                "t.textContent.includes('6 modules, first pass 50.0 %, final 83.3 %'))",
                                5s, error))
        << error;

    // A search by an id of markup and SQL: its record, the id shown as text.
    const std::string search = "(id => { const f = document.getElementById('history-form');"
                               " f.elements.unit_id.value = id; f.requestSubmit(); return true; })(" +
                               json(kNasty).dump() + ")";
    ASSERT_EQ(browser.Evaluate(search, error), true) << error;
    EXPECT_TRUE(browser.WaitFor("document.querySelectorAll('#history tbody tr').length === 1", 3s, error)) << error;
    EXPECT_EQ(browser.Evaluate("document.querySelector('#history tbody tr').cells[4].textContent", error), kNasty);
    EXPECT_EQ(browser.Evaluate("document.getElementById('history-summary').textContent", error),
              kNasty + ": 1 attempt, oldest first, on " + kStation2);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#history b').length", error), 0);

    // A lock on the line: the tile and the alerts say it, with its rule.
    const std::string tileA2 = "(() => { const t = document.querySelector('.station[data-station=\"" + kStation1 +
                               "\"] .tile[data-position=\"A2\"]'); return t; })()";
    SendPositionEvent(station::kPositionLocked);
    EXPECT_TRUE(browser.WaitFor(tileA2 + ".classList.contains('locked') && " + tileA2 +
                                    ".textContent.includes('LOCKED since') && " + tileA2 +
                                    ".textContent.includes('3 failures in a row')",
                                5s, error))
        << error;
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('#alerts li.lock')].some(l => "
                               "l.textContent.includes('A2 locked since') && l.textContent.includes('3 failures'))",
                               error),
              true);
    const json locks = Get("/api/v1/stations")["locks"];
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0]["position"], "A2");
    EXPECT_EQ(locks[0]["rule"], "3 failures in a row");

    // Released: gone from the tile, the alerts and the API.
    SendPositionEvent(station::kPositionReleased);
    EXPECT_TRUE(browser.WaitFor("!" + tileA2 + ".classList.contains('locked') && "
                                "document.querySelectorAll('#alerts li.lock').length === 0",
                                5s, error))
        << error;
    EXPECT_EQ(Get("/api/v1/stations")["locks"].size(), 0u);
}

// The program: the station file's shifts give today's figures the current
// shift; a station file it cannot read is a usage error that says why.
TEST(DrovikLineShifts, TheStationFilesShiftsGiveTheCurrentShiftAndABadFileIsRefused) {
    ASSERT_NE(g_Cluster, nullptr);
    test::TempFolder folder("drovik-line-shifts");
    const std::string good = folder.Join("station.toml"), bad = folder.Join("bad.toml");
    std::ofstream(good) << "shifts = [\"06:00\", \"18:00\"]\n";
    std::ofstream(bad) << "shifts = [\"25:00\"]\n";
    std::string error;
    test::ChildProcess refused;
    ASSERT_TRUE(refused.Start({DROVIK_LINE_PROGRAM, "serve", "--line-db", g_ReaderUrl, "--station", bad},
                              folder.Join("refused"), false, &error))
        << error;
    EXPECT_EQ(refused.WaitForExit(5s), 2);
    std::ifstream said(folder.Join("refused"));
    const std::string message(std::istreambuf_iterator<char>(said), {});
    EXPECT_NE(message.find("25:00"), std::string::npos) << message;

    test::ChildProcess program;
    const int nPort =
        ServeOnAnyPort(program, DROVIK_LINE_PROGRAM, {"--line-db", g_ReaderUrl, "--station", good}, folder.Join("stderr"));
    ASSERT_NE(nPort, 0);
    httplib::Client client("127.0.0.1", nPort);
    const json today = GetJson(client, "/api/v1/today");
    ASSERT_TRUE(today["shift"].is_object()) << today.dump();
    const std::string hours = today["shift"]["hours"];
    EXPECT_TRUE(hours.rfind("06:00", 0) == 0 || hours.rfind("18:00", 0) == 0) << hours;
    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(5s), 0);
}

}  // namespace
}  // namespace drovik::linepagetest
