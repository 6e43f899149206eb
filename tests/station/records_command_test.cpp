// drovik-cli records and yield, run in-process on a records file written
// through the store: the JSON and CSV keys and values, CSV quoting read back
// by an RFC 4180 reader, the table, the filters, the usage errors, and the
// yield's tables, document, flag and help; and files of every earlier schema
// version, as the program of that version wrote them, read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cli/cli.h"
#include "cli/records_command.h"
#include "cli/text_table.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "tests/station/older_records_file.h"
#include "tests/station/station_test_support.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_time_zone.h"

namespace drovik::stationtest {
namespace {

using station::UnitRecord;

// What one run of the command leaves behind. nExitCode is -1 when CliAsOrdinaryUser could not get
// a result from its child, and err then says why, so a test's EXPECT on the exit code fails with
// the cause beside it.
struct CliRun {
    int nExitCode;
    std::string out;
    std::string err;
};

// Calls RunCli inside the test process, with string streams in place of the terminal, so that both
// outputs can be compared exactly. argv[0] is the program's name, as main would get it; the other
// pointers point into args, which must outlive the call.
CliRun Cli(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"drovik-cli"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    cli::StopSource stop;
    const int nExitCode = cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, stop);
    return {nExitCode, out.str(), err.str()};
}

// Cli in a child process that is the user nobody for good (when run as
// root; else the user running the tests), so that file permissions apply.
CliRun CliAsOrdinaryUser(const std::vector<std::string>& args) {
    // The child's only way to hand its result back: it has its own copy of the memory, so strings
    // it fills are not seen by the parent.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, "", "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        constexpr uid_t kNobody = 65534;
        // The groups go first: once the user is no longer root, the process may not change its
        // group. Real, effective and saved ids are all set, so nothing in the child can become
        // root again, and the files' permission bits then decide what it may open.
        if (geteuid() == 0 && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
            _exit(120);
        const CliRun run = Cli(args);
        // Three parts with a NUL between them: exit code, out, err. For exit code 2, no output and
        // the message "bad", the bytes are 2, NUL, NUL, bad. The parent splits at the first two
        // NULs, so out must hold none, while err may.
        const std::string message = std::to_string(run.nExitCode) + '\0' + run.out + '\0' + run.err;
        // write may take only part of a long message, as a pipe holds a limited amount, so the
        // loop goes on from the byte after the last one taken.
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t n = write(pipeFds[1], message.data() + done, message.size() - done);
            if (n <= 0) _exit(121);
            done += static_cast<std::size_t>(n);
        }
        // _exit, not exit or return: the child is a copy of the running test program, and must not
        // run its exit handlers, flush its copied buffers or go on with the remaining tests.
        _exit(0);
    }
    // The parent gives up its own write end before reading. read returns 0 only when no process
    // holds that end open, so the loop below would otherwise wait for ever.
    close(pipeFds[1]);
    std::string message;
    char buffer[4096];
    // The pipe is emptied before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it to end.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // When the message has no NUL at all, outAt is npos and outAt + 1 wraps to 0; the second
    // search then finds nothing either, so the check of errAt below covers both separators.
    const std::size_t outAt = message.find('\0');
    const std::size_t errAt = message.find('\0', outAt + 1);
    // The number reported is waitpid's raw status, not the exit code: on Linux a child that left
    // with _exit(120) gives 120 * 256 = 30720.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || errAt == std::string::npos)
        return {-1, "", "the child ended with status " + std::to_string(status)};
    return {std::stoi(message.substr(0, outAt)), message.substr(outAt + 1, errAt - outAt - 1),
            message.substr(errAt + 1)};
}

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" gives two lines and an
// empty text none, which lets tests count records by lines. A carriage return before the line feed
// stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An RFC 4180 reader: rows of fields; false when the text breaks the rules.
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>& rows) {
    // row and field hold what has been read of the current row and field; both move into rows as
    // separators come. On a false return, rows keeps the rows completed before the fault.
    std::vector<std::string> row;
    std::string field;
    bool bQuoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bQuoted) {
            // Inside quotes a comma, a carriage return and a line feed are data, so a quoted
            // reason that spans two lines stays one field.
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // Two quotes inside a quoted field stand for one. The second is skipped, or the
                // next turn of the loop would take it for the end of the field.
                field += '"';
                ++i;
            } else {
                bQuoted = false;
            }
        } else if (c == '"' && field.empty()) {
            // A quote opens a quoted field only at the field's start; one in the middle of
            // unquoted text reaches the branch that returns false.
            bQuoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A string that has been moved from holds unspecified text, so it is cleared before
            // the next field is gathered in it.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            // Steps over the line feed of the pair, which would otherwise be met alone on the next
            // turn and refused.
            ++i;
        } else if (c == '"' || c == '\r' || c == '\n') {
            return false;
        } else {
            field += c;
        }
    }
    // The last row must end in CRLF too: "a,b" without it leaves "a" in row and "b" in field, and
    // the text is refused, as is one whose last quote never closes. An empty text is accepted with
    // no rows.
    return !bQuoted && field.empty() && row.empty();
}

// The keys of a record in their exact order, shared by the JSON and CSV tests. Both compare the
// order as well as the names, so a new field must be added here at the place where the output has
// it.
const std::vector<std::string> kKeys = {"id",       "station",    "position",    "device",       "by_path",
                                        "unit",     "image_path", "image_bytes", "image_sha256", "started",
                                        "detected", "ended",      "waiting_s",   "transfer_s",   "result",
                                        "code",     "reason",     "resends",     "version",      "run_id",
                                        // a unit's identity
                                        "unit_id",  "attempt",    "rework",      "previous_image_sha256",
                                        "line_check", "operator"};

// Gives each test a new folder with a records file of three records, and keeps the same records in
// memory to compare with. records_ is in order of time, oldest first, while the command prints
// newest first; the tests turn the index round for that.
class RecordsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.Path("records.sqlite");
        records_ = {MakeRecord("A1", 1, "done", "2026-12-15T10:00:00.000Z"),
                    MakeRecord("A2", 1, "failed", "2026-12-16T07:12:01.340Z"),
                    MakeRecord("A1", 2, "no-module", "2026-12-16T08:00:00.000Z")};
        // One reason with all that CSV must quote (a comma, quotes, a line break) and with control
        // characters that the table must not let through.
        records_[1].reason = "refused, \"twice\"\r\nthen gave up";
        // A terminal's clear-screen sequence, to show that the table cannot be made to act on the
        // terminal. It also puts this record in a station of its own, which the filter by station
        // name and the yield's count of stations rely on.
        records_[1].station = "line2\x1b[2J";
        records_[1].transferSeconds = 41.2345678;
        Write(records_);
    }

    // Appends to the file at path_, so a test can call it again to add records to those of SetUp.
    // The store is closed on return. A failed ASSERT leaves only this function: from SetUp it also
    // keeps the test body from running, but from a test body the test goes on.
    void Write(const std::vector<UnitRecord>& records) {
        std::string error;
        const std::unique_ptr<station::RecordsStore> store = station::RecordsStore::Open(path_, error);
        ASSERT_TRUE(store) << error;
        for (const UnitRecord& record : records) ASSERT_TRUE(store->Append(record, error)) << error;
    }

    // The times given and the days counted are local: these tests read them
    // in UTC.
    test::ScopedTimeZone zone_{"UTC0"};
    TempFolder folder_;
    std::string path_;
    std::vector<UnitRecord> records_;
};

TEST_F(RecordsCommand, JsonLinesHoldEveryKeyNewestFirst) {
    const CliRun run = Cli({"records", "--records", path_, "--json"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // ordered_json keeps the keys as they stand in the line; plain json sorts them by name,
        // which would hide a change of order.
        const auto json = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> keys;
        for (const auto& item : json.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, kKeys);
        const UnitRecord& r = records_[2 - i];
        EXPECT_EQ(json["id"], r.id);
        EXPECT_EQ(json["by_path"], r.byPath);
        EXPECT_EQ(json["unit"], r.unit);
        EXPECT_EQ(json["image_bytes"], r.imageBytes);
        EXPECT_EQ(json["detected"], r.detected);
        EXPECT_EQ(json["waiting_s"], 3.25);
        EXPECT_EQ(json["result"], r.result);
        EXPECT_EQ(json["reason"], r.reason);
    }
    // The middle line is records_[1], the one with the awkward values. Its values are looked up by
    // name here, so plain json will do.
    const auto failed = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(failed["transfer_s"], 41.235) << "to the millisecond";
    EXPECT_EQ(failed["station"], "line2\x1b[2J") << "data as it is, JSON escapes it";
    EXPECT_NE(lines[1].find("\\u001b"), std::string::npos);
}

TEST_F(RecordsCommand, CsvReadsBackAsTheJson) {
    const CliRun run = Cli({"records", "--records", path_, "--csv"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    std::string header;
    for (const std::string& key : kKeys) header += (header.empty() ? "" : ",") + key;
    // The two extra characters are the CRLF that ends the header, so the comparison also shows
    // that no column follows the last key.
    EXPECT_EQ(run.out.substr(0, header.size() + 2), header + "\r\n");
    EXPECT_NE(run.out.find(",\"refused, \"\"twice\"\"\r\nthen gave up\","), std::string::npos) << run.out;

    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsv(run.out, rows)) << run.out;
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Row 0 is the header and the records come newest first, so row 1 is compared with
        // records_[2] and row 3 with records_[0].
        const nlohmann::ordered_json json = cli::RecordJson(records_[3 - i]);
        ASSERT_EQ(rows[i].size(), kKeys.size());
        std::size_t k = 0;
        // k walks the row's cells in step with the JSON keys. Text is compared without JSON's
        // quotes and escapes, numbers as JSON writes them, so both forms must round and print a
        // number alike.
        for (const auto& item : json.items())
            EXPECT_EQ(rows[i][k++],
                      item.value().is_string() ? item.value().get<std::string>() : item.value().dump())
                << item.key();
    }
}

TEST(Csv, FieldsAreQuotedAsTheRfcSays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"\"", "\"\"\"\""},
        {" spaces kept ", " spaces kept "},
        {"semi;colon", "semi;colon"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(cli::CsvField(text), field) << text;
}

// A table written as its rows come: sized by its titles and first rows,
// exactly as the whole table would be when it has no more; a later, wider
// cell widens its column from its row on, and nothing is cut.
TEST(TextTable, ALongTableIsSizedByItsFirstRowsAndWidensAfter) {
    // The true on the second column sets it to the right. With the widest cells "abcdef" and "22"
    // the widths are 6 and 2 with two spaces between, so the title line is NAME, two spaces to
    // fill, two between the columns, then N behind one space.
    const std::vector<cli::TextColumn> columns = {{"NAME"}, {"N", true}};
    const std::vector<std::vector<std::string>> rows = {{"ab", "1"}, {"abcdef", "22"}, {"x", "3"}};
    std::ostringstream whole;
    cli::WriteTextTable(columns, rows, whole);
    EXPECT_EQ(whole.str(), "NAME     N\nab       1\nabcdef  22\nx        3\n");
    std::ostringstream held;
    // The last argument is how many rows are held back to size the columns. All three rows fit in
    // it here, so the result must equal the table written in one go.
    cli::TextTableWriter all(columns, held, 3);
    all.Add(rows[0]);
    all.Add(rows[1]);
    EXPECT_EQ(held.str(), "") << "held until sized";
    all.Add(rows[2]);
    all.Finish();
    EXPECT_EQ(held.str(), whole.str());
    std::ostringstream streamed;
    // With one row held, the widths start at 4 and 1, from NAME and N. The row with "abcdef" and
    // "22" widens them to 6 and 2, and the last row keeps those widths, while the lines already
    // written stay narrow.
    cli::TextTableWriter first(columns, streamed, 1);
    first.Add(rows[0]);
    EXPECT_EQ(streamed.str(), "NAME  N\nab    1\n") << "written once its first row is in";
    first.Add(rows[1]);
    first.Add(rows[2]);
    first.Finish();
    EXPECT_EQ(streamed.str(), "NAME  N\nab    1\nabcdef  22\nx        3\n");
}

TEST_F(RecordsCommand, TheTableHasALinePerRecordAndNoControlCharacters) {
    const CliRun run = Cli({"records", "--records", path_});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // A title and three records. The line break inside one reason would make this five lines if it
    // were printed as it is; each of its two characters becomes a question mark instead.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].substr(0, 5), "ENDED");
    for (const char* column : {"STATION", "POSITION", "UNIT", "RESULT", "WAITING", "TRANSFER", "RESENDS",
                               "IMAGE", "CODE", "REASON"})
        EXPECT_NE(lines[0].find(column), std::string::npos) << column;
    EXPECT_EQ(lines[1].substr(0, 24), "2026-12-16T08:00:00.000Z");
    EXPECT_NE(lines[2].find("line2?[2J"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("refused, \"twice\"??then gave up"), std::string::npos) << lines[2];
    // The space after the twelfth digit matters: without it the check would also pass if the whole
    // hash were printed.
    EXPECT_NE(lines[2].find("9f86d081884c "), std::string::npos) << "the image's SHA-256, shortened";
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// The keys of records --events --json and --csv, in their order: scripts
// rely on them as on the records' keys.
const std::vector<std::string> kEventKeys = {"id",   "time",        "station", "position",
                                             "event", "rule", "released_by", "reason"};

// Position events: their own JSON Lines and CSV, oldest first, with the
// filters of times and places; a section after the table of units, left out
// under a filter of units alone; the units' JSON and CSV hold units only.
TEST_F(RecordsCommand, PositionEventsHaveTheirOwnOutputsAndASectionAfterTheUnits) {
    // The event log opens the same file as the records, so one --records path serves both outputs.
    // It stays open while the commands below read, as a running station's would.
    std::string error;
    const auto log = station::PositionEventLog::Open(path_, error);
    ASSERT_TRUE(log) << error;
    std::vector<station::PositionEvent> events(2);
    // The events are appended with no id; the check for 36 characters below, the length of a UUID
    // in text, shows that one is given to each of them on the way in.
    events[0] = {0, "", "2026-12-16T07:30:00.000Z", "line2", "A2", "locked", "3 failures in a row", "", ""};
    events[1] = {0, "", "2026-12-16T09:00:00.000Z", "line2", "A2", "released", "", "Tech \"K\"", "cable, replaced"};
    for (const station::PositionEvent& event : events) ASSERT_TRUE(log->Append(event, error)) << error;

    const CliRun json = Cli({"records", "--records", path_, "--events", "--json"});
    ASSERT_EQ(json.nExitCode, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::ordered_json event = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> keys;
        for (const auto& item : event.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, kEventKeys);
        EXPECT_EQ(event["time"], events[i].time) << "oldest first";
        EXPECT_EQ(event["event"], events[i].event);
        EXPECT_EQ(event["rule"], events[i].rule);
        EXPECT_EQ(event["released_by"], events[i].by);
        EXPECT_EQ(event["reason"], events[i].reason);
        EXPECT_EQ(event["id"].get<std::string>().size(), 36u);
    }
    const CliRun csv = Cli({"records", "--records", path_, "--events", "--csv"});
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ReadCsv(csv.out, rows)) << csv.out;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kEventKeys);
    // Columns 6 and 7 are released_by and reason in kEventKeys. One holds quotes and the other a
    // comma, so both must have been quoted to come back whole.
    EXPECT_EQ(rows[2][6], "Tech \"K\"");
    EXPECT_EQ(rows[2][7], "cable, replaced");

    // An hour alone as --since means its start: the lock at 07:30 falls out and the release at
    // 09:00 stays.
    const CliRun since = Cli({"records", "--records", path_, "--events", "--json", "--since", "2026-12-16T08"});
    EXPECT_EQ(Lines(since.out).size(), 1u) << since.out;
    const CliRun other = Cli({"records", "--records", path_, "--events", "--position", "A1"});
    EXPECT_EQ(other.out, "No position events in " + path_ + " pass the filters.\n");
    EXPECT_EQ(Cli({"records", "--records", path_, "--events", "--result", "done"}).nExitCode, 2)
        << "events have no result";

    const CliRun table = Cli({"records", "--records", path_});
    ASSERT_EQ(table.nExitCode, 0) << table.err;
    const std::vector<std::string> shown = Lines(table.out);
    // The units' title line and three records, an empty line, the section's heading, its own title
    // line and two events: nine lines, with the heading at index 5.
    ASSERT_EQ(shown.size(), 4u + 1u + 1u + 1u + 2u) << table.out;
    EXPECT_EQ(shown[5], "Position events (locked, released), oldest first:");
    EXPECT_EQ(shown[6].substr(0, 4), "TIME");
    EXPECT_NE(shown[7].find("3 failures in a row"), std::string::npos) << shown[7];
    EXPECT_NE(shown[8].find("cable, replaced"), std::string::npos) << shown[8];
    EXPECT_EQ(Cli({"records", "--records", path_, "--result", "done"}).out.find("Position events"), std::string::npos);
    EXPECT_EQ(Lines(Cli({"records", "--records", path_, "--json"}).out).size(), 3u) << "units only";
}

TEST_F(RecordsCommand, FiltersAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int nExitCode;
        std::size_t nLines;   // JSON lines on out
        const char* errSaid;  // "" for none
    };
    // The counts follow from the three records. --until with a bare day takes that whole day, so
    // the record of 10:00 on the 15th passes. --since 07:30 with A1 leaves only the unit of 08:00,
    // as A1's other unit is a day older. An image can be given by the start of its hash, in
    // capitals too, or by its path.
    const std::vector<Case> cases = {
        {{"--result", "failed"}, 0, 1, ""},
        {{"--position", "A1"}, 0, 2, ""},
        {{"--since", "2026-12-16"}, 0, 2, ""},
        {{"--until", "2026-12-15"}, 0, 1, ""},
        {{"--since", "2026-12-16T07:30", "--position", "A1"}, 0, 1, ""},
        {{"--station-name", "line2-station3"}, 0, 2, ""},
        {{"--image", "9F86D0"}, 0, 3, ""},
        {{"--image", "/srv/images/camera-v2.pmx"}, 0, 3, ""},
        {{"--image", "ffff"}, 0, 0, ""},
        // A usage error under --json is also one "error" line.
        {{"--since", "yesterday"}, 2, 1, "is not a time; give a local time"},
        {{"--result", "passed"}, 2, 1, "--result"},
        {{"--csv"}, 2, 1, "--csv"},
    };
    for (const Case& c : cases) {
        // --json is in every run, so the case that adds --csv asks for two forms at once, which is
        // its usage error.
        std::vector<std::string> args = {"records", "--records", path_, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Cli(args);
        const std::string what = c.args.front() + " " + c.args.back();
        EXPECT_EQ(run.nExitCode, c.nExitCode) << what << ": " << run.err;
        EXPECT_EQ(Lines(run.out).size(), c.nLines) << what;
        if (*c.errSaid != '\0') {
            EXPECT_NE(run.err.find(c.errSaid), std::string::npos) << what << ": " << run.err;
        } else {
            EXPECT_EQ(run.err, "") << what;
        }
    }
    // A filter that nothing passes is no failure: the exit code is 0, and without --json a
    // sentence says so in place of an empty table.
    const CliRun none = Cli({"records", "--records", path_, "--result", "stopped"});
    EXPECT_EQ(none.nExitCode, 0);
    EXPECT_EQ(none.out, "No records in " + path_ + " pass the filters.\n");
}

// A time that does not exist is refused by records and yield, --since and
// --until alike, with exit 2 and what does not exist; the last moments that
// do exist are taken.
TEST_F(RecordsCommand, ImpossibleTimesAreRefused) {
    // Where several parts are wrong, the first one is named: 2026-13-45 is refused for its month,
    // not its day. The last case shows that a leap second is not taken either.
    const std::vector<std::pair<const char*, const char*>> impossible = {
        {"2026-13-45", "there is no month 13"},
        {"2026-00-10", "there is no month 00"},
        {"2026-02-30", "2026-02 has no day 30 (it has 28 days)"},
        {"2025-02-29", "2025-02 has no day 29"},
        {"2026-04-31", "2026-04 has no day 31"},
        {"2026-12-00", "2026-12 has no day 00 (it has 31 days)"},
        {"2026-12-19T25:00", "there is no hour 25 (hours go from 00 to 23)"},
        {"2026-12-19 24", "there is no hour 24"},
        {"2026-12-19T23:60", "there is no minute 60"},
        {"2026-12-19T23:59:60Z", "there is no second 60"},
    };
    for (const char* command : {"records", "yield"}) {
        for (const char* option : {"--since", "--until"}) {
            for (const auto& [time, said] : impossible) {
                const CliRun run = Cli({command, "--records", path_, option, time});
                const std::string what = std::string(command) + " " + option + " " + time;
                EXPECT_EQ(run.nExitCode, 2) << what;
                EXPECT_EQ(run.out, "") << what;
                EXPECT_NE(run.err.find(std::string("\"") + time + "\" is not a time: " + said),
                          std::string::npos)
                    << what << ": " << run.err;
            }
            // Both leap days are real: 2024 divides by 4, and 2000 divides by 400, which makes it
            // a leap year although it is a century. Only the exit code is checked, since some of
            // these bounds let no record through and that still gives 0.
            for (const char* time : {"2024-02-29", "2000-02-29T23:59:59.999Z", "2026-12-31 23:59", "2026-02-28"}) {
                const CliRun run = Cli({command, "--records", path_, option, time});
                EXPECT_EQ(run.nExitCode, 0) << command << " " << option << " " << time << ": " << run.err;
            }
        }
    }
    // The store refuses them too, whoever asks.
    std::string error;
    const std::unique_ptr<station::RecordsStore> store = station::RecordsStore::OpenForReading(path_, error);
    ASSERT_TRUE(store) << error;
    station::RecordFilter filter;
    filter.until = "2026-02-30";
    // An empty result alone would look like a filter that nothing passes; the text in error is
    // what tells a refused filter from that, so a caller must look at both.
    EXPECT_TRUE(store->Query(filter, error).empty());
    EXPECT_NE(error.find("2026-02-30"), std::string::npos) << error;
}

TEST_F(RecordsCommand, AFileThatCannotBeReadIsAUsageError) {
    // The file needs content of its own: SQLite takes a file of no bytes for a new, empty
    // database, which would be the third case and not this one.
    std::ofstream(folder_.Path("text.sqlite")) << std::string(2000, 'x');
    // What a station's file is left as when its -wal went before its table
    // reached the file: a database with nothing in it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.Path("no-table.sqlite").c_str(), &db), SQLITE_OK);
    // Opening alone writes nothing to the disk. Making a table and dropping it leaves a file with
    // a valid SQLite header and no table in it.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); DROP TABLE t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::vector<std::pair<std::string, const char*>> cases = {
        {folder_.Path("missing.sqlite"), "there is no records file"},
        {folder_.Path("text.sqlite"), "not an SQLite database"},
        {folder_.Path("no-table.sqlite"), "holds no records table, so it is damaged or not a records file"},
    };
    for (const auto& [path, said] : cases) {
        for (const char* command : {"records", "yield"}) {
            const CliRun run = Cli({command, "--records", path});
            EXPECT_EQ(run.nExitCode, 2) << command << " " << path;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        }
    }
    // SQLite's plain open creates a missing file, so a mistyped path could leave an empty database
    // behind; this shows that reading does not.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path("missing.sqlite")));
}

// As an ordinary user, files this user may only read in a folder this user
// may not write: a file alone is read as it is on disk, and says so; a copy
// with its -wal and -shm is read with them; a -wal without its -shm cannot
// be read there, and the message says what to do. The folder is left as it
// was.
TEST_F(RecordsCommand, AFileInAFolderThisUserMayNotWriteCanBeRead) {
    namespace fs = std::filesystem;
    const std::string readOnly = folder_.Path("read-only");
    fs::create_directory(readOnly);
    // A station still writing while a reader holds the log back: the log
    // holds every record, the file none.
    std::string error;
    // live must stay open until the copies are made: when the last connection closes, SQLite moves
    // the log into the file and removes the -wal, and there would be nothing to copy.
    const std::unique_ptr<station::RecordsStore> live = station::RecordsStore::Open(folder_.Path("live.sqlite"), error);
    ASSERT_TRUE(live) << error;
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.Path("live.sqlite").c_str(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read. It has to come before the
    // appends, so that the reader holds the state without them and their pages stay in the log.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const UnitRecord& record : records_) ASSERT_TRUE(live->Append(record, error)) << error;
    const std::vector<std::pair<std::string, std::string>> copies = {
        {path_, "alone.sqlite"},
        {folder_.Path("live.sqlite"), "logged.sqlite"},
        {folder_.Path("live.sqlite") + "-wal", "logged.sqlite-wal"},
        {folder_.Path("live.sqlite") + "-shm", "logged.sqlite-shm"},
        {folder_.Path("live.sqlite"), "log-only.sqlite"},
        {folder_.Path("live.sqlite") + "-wal", "log-only.sqlite-wal"},
    };
    // Copied and made read-only while the folder can still be written. alone.sqlite comes from the
    // fixture's file, whose store is closed, so that file holds its records without a log.
    for (const auto& [from, to] : copies) {
        fs::copy_file(from, readOnly + "/" + to);
        fs::permissions(readOnly + "/" + to, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    sqlite3_close(reader);
    const auto readAndExecute = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The child may run as another user, who must be able to pass through the outer folder to
    // reach the inner one. The owner keeps the right to write here.
    fs::permissions(folder_.Path(), readAndExecute | fs::perms::owner_write);
    // Without write permission on the folder SQLite cannot create a -wal or -shm beside the file,
    // which is the condition under test. It comes after the copying, which needs that right.
    fs::permissions(readOnly, readAndExecute);
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(readOnly)) before.insert(entry.path().filename());

    struct Case {
        std::string name;
        int nExitCode;
        std::size_t nLines;
        const char* errSaid;  // "" for nothing said
    };
    // The first case succeeds and still says something on err: the note that the file is read
    // without a lock. The last one fails instead of returning no records, since the file without
    // its log would look empty.
    const std::vector<Case> cases = {
        {"alone.sqlite", 0, 3, "so the records file is read as it is on disk, without taking a lock"},
        {"logged.sqlite", 0, 3, ""},
        {"log-only.sqlite", 2, 0, "-wal holds records that SQLite reads only through a -shm file"},
    };
    for (const Case& c : cases) {
        const std::string path = readOnly + "/" + c.name;
        const CliRun run = CliAsOrdinaryUser({"records", "--records", path, "--json"});
        EXPECT_EQ(run.nExitCode, c.nExitCode) << c.name << ": " << run.err;
        EXPECT_EQ(Lines(run.out).size(), c.nLines) << c.name << ": " << run.out;
        if (*c.errSaid == '\0')
            EXPECT_EQ(run.err, "") << c.name;
        else
            EXPECT_NE(run.err.find(c.errSaid), std::string::npos) << c.name << ": " << run.err;
        // SQLite's own words about writing to a read-only database must not open the message, as a
        // user who only asked to read could make nothing of them.
        EXPECT_NE(run.err.find("attempt to write"), 0u) << run.err;
        const CliRun yield = CliAsOrdinaryUser({"yield", "--records", path, "--json"});
        EXPECT_EQ(yield.nExitCode, c.nExitCode) << c.name << ": " << yield.err;
    }
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(readOnly)) after.insert(entry.path().filename());
    EXPECT_EQ(after, before);
    // Deleting a file needs write permission on its folder, so it is given back before the
    // temporary folder is cleared away.
    fs::permissions(readOnly, readAndExecute | fs::perms::owner_write);
}

TEST_F(RecordsCommand, TheDefaultFileIsInTheStateFolder) {
    const std::string state = folder_.Path("state");
    std::filesystem::create_directories(state + "/drovik");
    std::filesystem::copy_file(path_, state + "/drovik/records.sqlite");
    // Points the state folder at the test's own, so the run without --records finds the copy made
    // above and not a records file of the user running the tests.
    const test::ScopedEnv stateHome("XDG_STATE_HOME", state.c_str());
    const CliRun run = Cli({"records", "--json"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 3u);
}

// Every schema version up to this one: a file of that version reads back,
// without being migrated, with the fields it has as written and those it
// lacks at their defaults, through records (each form) and yield; opened for
// writing, it is migrated and keeps its record.
TEST(OlderRecordsFile, EveryEarlierSchemaVersionReadsBack) {
    // The current version is included: there is nothing to migrate then, and the same checks must
    // hold.
    for (int nVersion = 1; nVersion <= station::RecordsStore::kSchemaVersion; ++nVersion) {
        const std::string what = "version " + std::to_string(nVersion);
        TempFolder folder;
        const std::string path = folder.Path("records.sqlite");
        UnitRecord written = MakeRecord("A3", 4, "done", "2026-12-16T07:12:01.340Z");
        // Values that a careless conversion would lose: one millisecond, the smallest step the
        // output shows, and a size above 4,294,967,295, which does not fit in 32 bits.
        written.waitingSeconds = 0.001;
        written.imageBytes = 5'000'000'123ULL;
        ASSERT_EQ(WriteAsVersion(path, nVersion, {written}), "") << what;
        const UnitRecord expected = AsReadFromVersion(written, nVersion);

        std::string error;
        // This reader is opened before the migration and kept to the end, so that its second query
        // meets a file whose schema another connection has changed in the meantime.
        const std::unique_ptr<station::RecordsStore> store =
            station::RecordsStore::OpenForReading(path, error);
        ASSERT_TRUE(store) << what << ": " << error;
        const std::vector<UnitRecord> read = store->Query({}, error);
        EXPECT_EQ(error, "") << what;
        ASSERT_EQ(read.size(), 1u) << what;
        EXPECT_EQ(Fields(read[0]), Fields(expected)) << what;

        const CliRun json = Cli({"records", "--records", path, "--json"});
        EXPECT_EQ(json.nExitCode, 0) << what << ": " << json.err;
        // The whole line is compared, so a field that the old file lacks must appear with its
        // default and not be left out.
        EXPECT_EQ(json.out, cli::RecordJson(expected).dump() + "\n") << what;
        // Either form gives two lines: the CSV header or the table's title line, then the one
        // record.
        for (const char* form : {"--csv", "--position=A3"}) {
            const CliRun run = Cli({"records", "--records", path, form});
            EXPECT_EQ(run.nExitCode, 0) << what << " " << form << ": " << run.err;
            EXPECT_EQ(Lines(run.out).size(), 2u) << what << " " << form << ": " << run.out;
        }
        const CliRun yield = Cli({"yield", "--records", path, "--json"});
        ASSERT_EQ(yield.nExitCode, 0) << what << ": " << yield.err;
        const auto total = nlohmann::json::parse(yield.out)["total"];
        EXPECT_EQ(total["units"], 1) << what;
        EXPECT_EQ(total["done"], 1) << what;
        EXPECT_EQ(UserVersionOf(path), nVersion) << what << ": reading never migrates";

        // The store returned here is closed at the end of the statement, so the file is migrated
        // and released before its version is read again.
        EXPECT_TRUE(station::RecordsStore::Open(path, error)) << what << ": " << error;
        EXPECT_EQ(UserVersionOf(path), station::RecordsStore::kSchemaVersion) << what;
        const std::vector<UnitRecord> migrated = store->Query({}, error);
        ASSERT_EQ(migrated.size(), 1u) << what << ": " << error;
        EXPECT_EQ(Fields(migrated[0]), Fields(expected)) << what << ": read after another migrated it";
    }
}

// Adds a station with one bad position to the three records of the base fixture. A1 fails 10 of 50
// units, A2, A3 and A4 one of 50 each, so A1 alone should be flagged. Change these numbers and the
// totals in the tests below change with them.
class YieldCommand : public RecordsCommand {
protected:
    void SetUp() override {
        RecordsCommand::SetUp();
        std::vector<UnitRecord> more;
        for (const char* label : {"A1", "A2", "A3", "A4"}) {
            const bool bWorn = std::string(label) == "A1";
            for (int n = 1; n <= 50; ++n) {
                const bool bFailed = n <= (bWorn ? 10 : 1);
                // Odd units end on the 17th and even ones on the 18th, so that the table of days
                // has more than one of them to count.
                more.push_back(MakeRecord(label, n, bFailed ? "failed" : "done",
                                          n % 2 ? "2026-12-17T09:00:00.000Z" : "2026-12-18T09:00:00.000Z"));
            }
        }
        Write(more);
    }
};

TEST_F(YieldCommand, TablesAndTheFlag) {
    const CliRun run = Cli({"yield", "--records", path_, "--since", "2026-12-17"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> flagged;
    for (const std::string& line : lines)
        if (line.find("FLAGGED") != std::string::npos) flagged.push_back(line);
    // The --since of the 17th leaves out the base fixture's three records, so A1 has exactly its
    // 50 units here: 40 done, 10 failed, 80.0 %.
    ASSERT_EQ(flagged.size(), 1u) << run.out;
    EXPECT_EQ(flagged[0].substr(0, 18), "line2-station3  A1") << flagged[0];
    EXPECT_NE(flagged[0].find("  40      10  80.0 %"), std::string::npos) << flagged[0];
    for (const char* title : {"Per position", "Per image", "Per day (local time: UTC)", "Per station"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), title), lines.end()) << title;
    EXPECT_NE(run.out.find("2026-12-18  "), std::string::npos);
    EXPECT_NE(
        run.out.find("A1 of line2-station3 fails more often than the station's other positions (10 of 50"),
        std::string::npos)
        << run.out;
}

TEST_F(YieldCommand, OneJsonDocument) {
    const CliRun run = Cli({"yield", "--records", path_, "--json"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["rules"]["min_units"], 10);
    EXPECT_EQ(json["rules"]["alpha"], 0.01);
    // Positions are counted per station: A2 of the base fixture's odd station is a row of its own,
    // beside the A2 of line2-station3.
    ASSERT_EQ(json["positions"].size(), 5u) << "A1 to A4 of one station and A2 of the other";
    int nFlagged = 0;
    for (const auto& position : json["positions"]) {
        if (position["flagged"] == true) {
            ++nFlagged;
            EXPECT_EQ(position["position"], "A1");
            // The limit of 1 % is divided by the station's four positions, so A1 must come in
            // under 0.0025.
            EXPECT_LT(position["p"].get<double>(), 0.01 / 4);
            // 50 units of this fixture and A1's two of the base one. Its unit without a module
            // counts as a failure, which makes 41 done and 11 failed.
            EXPECT_EQ(position["units"], 52);
        }
    }
    EXPECT_EQ(nFlagged, 1);
    // 200 units and the base fixture's three. Done are 40 + 3 * 49 + 1 = 188; the other 15 failed.
    EXPECT_EQ(json["total"]["units"], 203);
    EXPECT_EQ(json["total"]["done"], 188);
    EXPECT_EQ(json["days"].size(), 4u);
    EXPECT_EQ(json["days"][0]["day"], "2026-12-15");
    EXPECT_EQ(json["images"].size(), 1u);
    EXPECT_EQ(json["stations"].size(), 2u);
}

// CSV: a row per count of every table, its table first; the same counts as
// the JSON document.
TEST_F(YieldCommand, CsvHoldsEveryCountOfTheJson) {
    const CliRun csv = Cli({"yield", "--records", path_, "--csv"});
    EXPECT_EQ(csv.nExitCode, 0) << csv.err;
    const auto json = nlohmann::json::parse(Cli({"yield", "--records", path_, "--json"}).out);
    std::vector<std::string> rows;
    std::istringstream in(csv.out);
    for (std::string row; std::getline(in, row);) {
        // getline takes away the line feed only, so the carriage return must still be there; it is
        // cut off before the row is kept.
        ASSERT_FALSE(row.empty() || row.back() != '\r') << "CRLF line ends: " << row;
        rows.push_back(row.substr(0, row.size() - 1));
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              "table,station,position,image_sha256,image_path,day,done,failed,units,yield,stopped,p,flagged,shift");
    // The header, a row for each entry of the four tables, and the total. No shifts are given
    // here, so no shift rows come in.
    EXPECT_EQ(rows.size(), 1 + json["positions"].size() + json["images"].size() + json["days"].size() +
                               json["stations"].size() + 1);
    // Six commas pass over the five columns a total has no value for, and the row begins
    // total,,,,,,188,15,203 and a comma.
    const std::string total = "total,,,,,," + std::to_string(json["total"]["done"].get<int>()) + "," +
                              std::to_string(json["total"]["failed"].get<int>()) + "," +
                              std::to_string(json["total"]["units"].get<int>()) + ",";
    EXPECT_EQ(rows.back().rfind(total, 0), 0u) << rows.back();
    int nFlagged = 0;
    for (const std::string& row : rows)
        if (row.size() > 6 && row.substr(row.size() - 6) == ",true,") {
            ++nFlagged;
            EXPECT_EQ(row.rfind("position,line2-station3,A1,,,,41,11,52,", 0), 0u) << row;
        }
    EXPECT_EQ(nFlagged, 1);
    EXPECT_EQ(Cli({"yield", "--records", path_, "--csv", "--json"}).nExitCode, 2);
}

// --station FILE reads the records file a station file names (or, with
// --line, its line_db); what it cannot read from is refused with the reason.
TEST_F(YieldCommand, AStationFileNamesTheRecordsToRead) {
    const std::string stationFile = folder_.Path("station.toml");
    // The records path is relative, and the file lies beside the station file, so the runs below
    // show that it is looked for from the station file's folder.
    std::ofstream(stationFile) << "name = \"s\"\nrecords = \"records.sqlite\"\n";
    for (const char* command : {"records", "yield"}) {
        SCOPED_TRACE(command);
        const CliRun byFile = Cli({command, "--station", stationFile, "--json"});
        EXPECT_EQ(byFile.nExitCode, 0) << byFile.err;
        // The output must be the same to the byte, whichever way the records file was named.
        EXPECT_EQ(byFile.out, Cli({command, "--records", path_, "--json"}).out);
        EXPECT_EQ(Cli({command, "--station", stationFile, "--records", path_}).nExitCode, 2) << "one source";
        const CliRun noLine = Cli({command, "--station", stationFile, "--line"});
        EXPECT_EQ(noLine.nExitCode, 2);
        EXPECT_NE(noLine.err.find("names no line_db"), std::string::npos) << noLine.err;
    }
    const std::string none = folder_.Path("none.toml");
    std::ofstream(none) << "records = false\n";
    const CliRun refused = Cli({"records", "--station", none});
    EXPECT_EQ(refused.nExitCode, 2);
    EXPECT_NE(refused.err.find("keeps no records"), std::string::npos) << refused.err;
}

// With a station file that names the site's shifts, yield counts per local
// day and per shift, each saying its zone; the night shift holds the units
// after midnight; stopped and interrupted units count apart; a lock's time
// comes from the position events in the records file; --since is local
// unless it says Z.
TEST_F(YieldCommand, ShiftsAndLocksInLocalTime) {
    // Takes the place of the fixture's UTC for this test. In December local time is one hour ahead
    // of the records' times.
    const test::ScopedTimeZone zone(test::kCentralEurope);
    std::vector<UnitRecord> night = {MakeRecord("A1", 1, "done", "2026-12-19T21:30:00.000Z"),     // 22:30
                                     MakeRecord("A1", 2, "failed", "2026-12-19T23:30:00.000Z"),   // 00:30
                                     MakeRecord("A1", 3, "incomplete", "2026-12-20T04:00:00.000Z"),
                                     MakeRecord("A2", 1, "done", "2026-12-20T05:00:00.000Z")};  // 06:00
    // The code marks a unit that was cut off; it is to be counted as stopped and not held against
    // the module.
    night[2].code = "interrupted";
    Write(night);
    std::string error;
    {
        // The inner block closes the log before the command reads the file.
        const std::unique_ptr<station::PositionEventLog> events = station::PositionEventLog::Open(path_, error);
        ASSERT_TRUE(events) << error;
        // Locked at 01:00 and released at 02:30: 90 minutes, which the JSON gives as 5400 seconds
        // and the table as 1:30:00. The same object is changed and appended again for the release.
        station::PositionEvent event{0, "", "2026-12-20T01:00:00.000Z", "line2-station3", "A2", station::kPositionLocked,
                                     "3 failures in a row", "", ""};
        ASSERT_TRUE(events->Append(event, error)) << error;
        event.time = "2026-12-20T02:30:00.000Z";
        event.event = station::kPositionReleased;
        event.by = "Ines";
        event.reason = "new cable";
        ASSERT_TRUE(events->Append(event, error)) << error;
    }
    const std::string stationFile = folder_.Path("station.toml");
    // The starts are given out of order on purpose: the shift from 22:00 must still end at 06:00,
    // the next start round the clock.
    std::ofstream(stationFile) << "name = \"line2-station3\"\nrecords = \"records.sqlite\"\n"
                               << "shifts = [\"22:00\", \"06:00\", \"14:00\"]\n";

    // Both bounds are local: from 21:00 UTC on the 19th to the end of the 20th, 22:59:59.999 UTC.
    // The older records of the fixtures stay out.
    const CliRun run = Cli({"yield", "--station", stationFile, "--since", "2026-12-19T22:00", "--until", "2026-12-20", "--json"});
    ASSERT_EQ(run.nExitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    // The night of the 19th with three units and the morning of the 20th with one. The shift from
    // 14:00 had no unit and gets no row.
    ASSERT_EQ(json["shifts"].size(), 2u) << json["shifts"].dump();
    const auto& shift = json["shifts"][0];
    EXPECT_EQ(shift["day"], "2026-12-19");
    EXPECT_EQ(shift["start"], "22:00");
    EXPECT_EQ(shift["end"], "06:00");
    EXPECT_EQ(shift["zone"], "CET");
    EXPECT_EQ(shift["from"], "2026-12-19T21:00:00Z");
    EXPECT_EQ(shift["to"], "2026-12-20T05:00:00Z");
    EXPECT_EQ(shift["done"], 1);
    EXPECT_EQ(shift["failed"], 1);
    EXPECT_EQ(shift["stopped"], 1) << "interrupted is no module failure";
    EXPECT_EQ(json["shifts"][1]["start"], "06:00");
    ASSERT_EQ(json["days"].size(), 2u);
    EXPECT_EQ(json["days"][1]["day"], "2026-12-20");
    EXPECT_EQ(json["days"][1]["zone"], "CET");
    EXPECT_EQ(json["days"][1]["from"], "2026-12-19T23:00:00Z");
    EXPECT_EQ(json["total"]["stopped"], 1);
    ASSERT_EQ(json["locked"].size(), 1u);
    EXPECT_EQ(json["locked"][0]["position"], "A2");
    EXPECT_EQ(json["locked"][0]["locked_seconds"], 5400.0);
    EXPECT_EQ(json["locked"][0]["locked_at_end"], false);

    const CliRun table = Cli({"yield", "--station", stationFile, "--since", "2026-12-19T22:00", "--until", "2026-12-20"});
    EXPECT_EQ(table.nExitCode, 0) << table.err;
    for (const char* said : {"Per day (local time: CET)", "Per shift (local time)", "2026-12-19 22:00-06:00 CET",
                             "2026-12-20 06:00-14:00 CET", "Locked positions (in the period)", "1:30:00"})
        EXPECT_NE(table.out.find(said), std::string::npos) << said << "\n" << table.out;

    const CliRun csv =
        Cli({"yield", "--station", stationFile, "--since", "2026-12-19T22:00", "--until", "2026-12-20", "--csv"});
    // One done and one failed make 2 units and a yield of 0.5; the stopped unit has its own column
    // and is not among the 2. The columns p and flagged stay empty for a shift.
    EXPECT_NE(csv.out.find("\r\nshift,,,,,2026-12-19,1,1,2,0.5,1,,,22:00-06:00 CET\r\n"), std::string::npos)
        << csv.out;

    const auto utc = nlohmann::json::parse(
        Cli({"yield", "--station", stationFile, "--since", "2026-12-19T22:00Z", "--json"}).out);
    // Read as local time, the same bound would be 21:00 UTC, the unit of 21:30 UTC would pass too,
    // and the count would be 2.
    EXPECT_EQ(utc["total"]["done"], 1) << "22:00 UTC is after the unit done at 22:30 CET";

    for (const auto& [shifts, said] : std::vector<std::pair<const char*, const char*>>{
             {"[\"25:00\"]", "'25:00' is no time of day"},
             {"[\"06:00\", \"06:00\"]", "06:00 is given twice"},
             {"\"06:00\"", "as a list"}}) {
        // Opening for output empties the file, so each case replaces the one before, and the
        // stream is closed at the end of the statement, before the command reads it.
        std::ofstream(stationFile) << "records = \"records.sqlite\"\nshifts = " << shifts << "\n";
        const CliRun wrong = Cli({"yield", "--station", stationFile});
        EXPECT_EQ(wrong.nExitCode, 2) << shifts;
        EXPECT_NE(wrong.err.find("key 'shifts': "), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find(said), std::string::npos) << wrong.err;
    }
}

TEST_F(YieldCommand, HelpSaysHowItDecides) {
    const CliRun run = Cli({"yield", "--help"});
    EXPECT_EQ(run.nExitCode, 0);
    // The help is held to the rules that the other tests show at work: the least number of units,
    // the limit and its division by the positions, and which units are left out of the yield.
    for (const char* said :
         {"Fisher's exact test, one-sided", "at least 10 units", "1 % divided by the number", "Bonferroni",
          "stopped", "incomplete", "local date", "shifts", "first pass", "locked", "--since", "--records"})
        EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
    EXPECT_EQ(run.out.find("--result"), std::string::npos) << "the flag needs every position and result";
    const CliRun records = Cli({"records", "--help"});
    EXPECT_NE(records.out.find("sqlite3 FILE \".backup copy\""), std::string::npos) << records.out;
}

}  // namespace
}  // namespace drovik::stationtest
