// The records file on real SQLite files in fresh temporary folders: every
// field back as written, newest first, each filter; files refused and left
// as they are (newer schema, not a database, another program's database, a
// folder this user may not write, a full disk); an older file migrated; two
// processes writing one file; a process killed right after its record was
// committed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "station/position_events.h"
#include "station/records_store.h"
#include "station/unit_records.h"
#include "tests/station/older_records_file.h"
#include "tests/station/station_test_support.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/pty_pair.h"

namespace drovik::stationtest {
namespace {

namespace fs = std::filesystem;
using station::RecordFilter;
using station::RecordsStore;
using station::UnitRecord;

// A filter with these fields set.
using Field = std::string RecordFilter::*;
// Pointers to members of RecordFilter, so that a test can list the fields it limits as pairs and
// Filter() can assign through them without a setter per field.
const Field kSince = &RecordFilter::since;
const Field kUntil = &RecordFilter::until;
const Field kStation = &RecordFilter::station;
const Field kPosition = &RecordFilter::position;
const Field kImage = &RecordFilter::image;
const Field kResult = &RecordFilter::result;

// The pairs are applied in order, so a field given twice keeps its last value. A field not listed
// stays as RecordFilter constructs it, which must mean "no limit": the "since a day" case sets one
// field and expects records of several stations, positions and results.
RecordFilter Filter(std::initializer_list<std::pair<Field, std::string>> fields) {
    RecordFilter filter;
    for (const auto& [field, value] : fields) filter.*field = value;
    return filter;
}

// SQL run on the file by another hand than the store's.
void Sql(const std::string& path, const std::string& sql) {
    // sqlite3_open creates a missing file, and the cases that build another program's database at
    // a fresh path depend on that.
    sqlite3* db = nullptr;
    // ASSERT_EQ returns from this helper, not from the test that called it: a failed open is
    // reported, but the caller runs on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs the statements of the string one after the other and stops at the first
    // that fails, so a caller may pass several separated by semicolons.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // The message is allocated by SQLite and so has to be freed by it. It stays null on success,
    // and sqlite3_free takes null.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Gives the first column of the first row. The -1 stands when the statement cannot be prepared,
// for example because the table is missing, or gives no row, so such a failure is not mistaken for
// a count of 0. Opened read-only, it does not create the file it is asked about.
int IntOf(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    // The statement has to go before the connection: sqlite3_close refuses with SQLITE_BUSY while
    // one is still open and would leak the connection.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// Null comes back after a failure that is already reported, but the EXPECT does not stop the test,
// so a caller that goes on to use the store asserts the pointer first. A successful open must also
// leave the error text empty.
std::unique_ptr<RecordsStore> OpenOrFail(const std::string& path) {
    std::string error;
    std::unique_ptr<RecordsStore> store = RecordsStore::Open(path, error);
    EXPECT_TRUE(store) << error;
    EXPECT_EQ(error, "");
    return store;
}

// Reads through a connection of its own, opened for reading, so it shows what is committed to the
// file and not what a writing store sees from inside. A failure gives an empty list as well, but
// with a test failure recorded beside it.
std::vector<UnitRecord> All(const std::string& path) {
    std::string error;
    const std::unique_ptr<RecordsStore> store = RecordsStore::OpenForReading(path, error);
    if (!store) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<UnitRecord> records = store->Query({}, error);
    EXPECT_EQ(error, "");
    return records;
}

// The status a forked child ended with: its exit code, or 128 + its signal.
int WaitFor(pid_t pid) {
    int status = 0;
    // The -1 cannot be mistaken for an expected status. Without WUNTRACED waitpid reports ended
    // children alone, so a child that did not exit was killed by a signal: SIGKILL is 9 and gives
    // 128 + 9 = 137.
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RecordsStore, EveryFieldComesBackNewestFirst) {
    TempFolder folder;
    const std::string path = folder.Path("deep/er/records.sqlite");  // the folders are made
    const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
    ASSERT_TRUE(store);

    UnitRecord odd = MakeRecord("A2", 7, "failed", "2026-12-16T07:12:01.340Z");
    // Letters outside ASCII, quotes and a line break here, and SQL in the reason below, would
    // damage a statement pasted together from text. They have to come back unchanged.
    odd.station = "Ligne «2», \"poste\" 3\nsecond line";
    odd.byPath = "";
    odd.detected = "";
    odd.imageBytes = 5'000'000'123ULL;  // above 32 bits
    odd.waitingSeconds = 0.001;
    odd.transferSeconds = 1234.567;
    odd.reason = "it's; DROP TABLE records; --";
    // The times go against the order of appending on purpose: the last one appended holds the
    // earliest time, 2026-12-15, and still has to be read first.
    std::vector<UnitRecord> written = {MakeRecord("A1", 1, "done", "2026-12-16T07:10:00.000Z"), odd,
                                       MakeRecord("A1", 2, "no-module", "2026-12-15T23:59:59.999Z")};
    std::string error;
    for (const UnitRecord& record : written) {
        ASSERT_TRUE(store->Append(record, error)) << error;
        EXPECT_EQ(error, "");
    }
    // Newest first: the order of appending, not of the times they hold.
    const std::vector<UnitRecord> read = store->Query({}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(read.size(), 3u);
    // The last written is the first read, so read[0] is compared with written[2] and read[2] with
    // written[0].
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(Fields(read[i]), Fields(written[2 - i])) << i;
    EXPECT_EQ(All(path).size(), 3u) << "another connection reads them too";

    // The same record again, refused for its id; the message has to name the file. The count of 3
    // further down shows that neither this append nor the one without an id left a row behind.
    EXPECT_FALSE(store->Append(odd, error)) << "an id is unique";
    EXPECT_NE(error.find(path), std::string::npos) << error;
    UnitRecord noId = odd;
    noId.id = "";
    EXPECT_FALSE(store->Append(noId, error));
    EXPECT_NE(error.find("without an id"), std::string::npos) << error;
    EXPECT_EQ(store->Query({}, error).size(), 3u);

    const std::string id = station::NewRecordId();
    // The text form of a UUID is 32 hex digits and 4 hyphens, 36 characters. The version digit
    // follows two groups and two hyphens, at index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_NE(id, station::NewRecordId());
}

TEST(RecordsStore, EachFilterPicksItsRecords) {
    TempFolder folder;
    const std::unique_ptr<RecordsStore> store = OpenOrFail(folder.Path("records.sqlite"));
    ASSERT_TRUE(store);
    // Appended in this order; read back newest (last) first.
    std::vector<UnitRecord> records = {
        MakeRecord("A1", 1, "done", "2026-12-15T23:59:59.999Z"),         // 0
        MakeRecord("A2", 1, "failed", "2026-12-16T00:00:00.000Z"),       // 1
        MakeRecord("A1", 2, "done", "2026-12-16T07:12:01.340Z"),         // 2
        MakeRecord("A10", 1, "port-error", "2026-12-16T23:59:59.999Z"),  // 3
        MakeRecord("A2", 2, "done", "2026-12-17T00:00:00.000Z"),         // 4
    };
    // One record gets a station of its own; the others keep the one MakeRecord gives, which the
    // "all at once" case names as line2-station3.
    records[4].station = "line2-station4";
    // 4 + 60 characters make the 64 hex digits of a SHA-256. The prefix is lower case here while
    // its filter says 00AA, so the case of the digits must not matter.
    records[3].imageSha256 = "00aa" + std::string(60, 'b');
    records[3].imagePath = "/srv/images/camera-v3.pmx";
    std::string error;
    for (const UnitRecord& record : records) ASSERT_TRUE(store->Append(record, error)) << error;

    // The store and its five records are shared by the cases, which is possible because a query
    // changes nothing in the file.
    struct Case {
        const char* what;
        RecordFilter filter;
        std::vector<int> expected;  // indexes into records, in the order read
    };
    // Both bounds include their own moment, and a short one stands for its whole span. Until
    // 2026-12-16 keeps record 3 at 23:59:59.999 and drops record 4, one millisecond later. Since
    // 07:12:01.341 drops record 2 at .340. Until 07:11Z drops record 2 at 07:12. Record 3 at A10
    // is there to show that the position A1 does not match as a prefix.
    const std::vector<Case> cases = {
        {"none", {}, {4, 3, 2, 1, 0}},
        {"since a day", Filter({{kSince, "2026-12-16"}}), {4, 3, 2, 1}},
        {"since a time", Filter({{kSince, "2026-12-16T07:12:01.340Z"}}), {4, 3, 2}},
        {"since a time with a space", Filter({{kSince, "2026-12-16 07:12:01.341"}}), {4, 3}},
        {"until a day is to its end", Filter({{kUntil, "2026-12-16"}}), {3, 2, 1, 0}},
        {"until an hour", Filter({{kUntil, "2026-12-16T07"}}), {2, 1, 0}},
        {"until a minute", Filter({{kUntil, "2026-12-16T07:11Z"}}), {1, 0}},
        {"one day", Filter({{kSince, "2026-12-16"}, {kUntil, "2026-12-16"}}), {3, 2, 1}},
        {"a month", Filter({{kSince, "2026-12"}}), {4, 3, 2, 1, 0}},
        {"a later year", Filter({{kSince, "2027"}}), {}},
        {"station", Filter({{kStation, "line2-station4"}}), {4}},
        {"position", Filter({{kPosition, "A1"}}), {2, 0}},
        {"position is exact", Filter({{kPosition, "A"}}), {}},
        {"image by SHA-256 prefix", Filter({{kImage, "00AA"}}), {3}},
        {"image by full SHA-256", Filter({{kImage, records[0].imageSha256}}), {4, 2, 1, 0}},
        {"image by path", Filter({{kImage, "/srv/images/camera-v3.pmx"}}), {3}},
        {"image matches no part of a path", Filter({{kImage, "camera-v3.pmx"}}), {}},
        {"result", Filter({{kResult, "done"}}), {4, 2, 0}},
        {"result and position", Filter({{kPosition, "A2"}, {kResult, "failed"}}), {1}},
        {"all at once",
         Filter({{kSince, "2026-12-16"},
                 {kUntil, "2026-12-16"},
                 {kStation, "line2-station3"},
                 {kPosition, "A1"},
                 {kImage, "9f86"},
                 {kResult, "done"}}),
         {2}},
        {"a quote is only a value", Filter({{kStation, "x' OR '1'='1"}}), {}},
        {"a wildcard is only a value", Filter({{kImage, "%"}}), {}},
    };
    for (const Case& c : cases) {
        const std::vector<UnitRecord> read = store->Query(c.filter, error);
        EXPECT_EQ(error, "") << c.what;
        std::vector<int> found;
        // Turns the records read back into their indexes by id, in the order they came, so that
        // one comparison checks both the choice and the order, and a failure prints short numbers.
        for (const UnitRecord& r : read) {
            for (std::size_t i = 0; i < records.size(); ++i)
                if (r.id == records[i].id) found.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(found, c.expected) << c.what;
    }

    // A malformed bound gives an empty list just as a filter without matches does, so a caller has
    // to look at the error to tell them apart; it quotes the bad value. The list covers a word, a
    // missing digit, another order of the date, and a fourth digit after the seconds where three
    // are the limit.
    for (const char* bad :
         {"yesterday", "2026-1", "2026-12-16T7", "16.12.2026", "2026-12-16T07:12:01.3401"}) {
        EXPECT_TRUE(store->Query(Filter({{kSince, bad}}), error).empty());
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // A bound may stop after the year, month, day, hour, minute, second or a part of the fraction,
    // may have a space for the T, and may end in Z.
    for (const char* good : {"2026", "2026-12", "2026-12-16", "2026-12-16T07", "2026-12-16 07:12",
                             "2026-12-16T07:12:01", "2026-12-16T07:12:01.3", "2026-12-16T07:12:01.340Z"})
        EXPECT_TRUE(station::IsTimeBound(good)) << good;
}

// A file of a newer version is refused for writing and for reading, and
// left byte for byte as it was.
TEST(RecordsStore, ANewerSchemaIsRefusedAndLeftAsItIs) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    {
        // The store lives in a block of its own so that it is closed before the version is
        // changed. On the last close SQLite copies the log into the file, so the bytes taken below
        // hold everything.
        const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
        ASSERT_TRUE(store);
        std::string error;
        ASSERT_TRUE(store->Append(MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z"), error)) << error;
    }
    // One above the version this code knows is the smallest that must count as newer.
    Sql(path, "PRAGMA user_version = " + std::to_string(RecordsStore::kSchemaVersion + 1));
    // Taken after the change of version, so that whatever differs later was written by the two
    // refused opens.
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());

    std::string error;
    EXPECT_FALSE(RecordsStore::Open(path, error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    EXPECT_FALSE(RecordsStore::OpenForReading(path, error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(FileBytes(path), before);
    // No -wal at all is accepted, and so is an empty one; bytes in it would mean that a refused
    // open had begun a write.
    EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0)
        << "nothing written beside it";
}

TEST(RecordsStore, AFileThatIsNoRecordsFileIsRefusedAndLeftAsItIs) {
    // The text in said is looked for in the error of Open; the error of OpenForReading has to name
    // the path and no more than that.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* said;
    };
    // The last two cases give the file away in different ways: one by a table the store does not
    // know, the other by a foreign application_id with no table at all.
    const std::vector<Case> cases = {
        {"text",
         [](const std::string& p) { std::ofstream(p) << std::string(3000, 'x') << "\nnot a database\n"; },
         "not an SQLite database"},
        {"an SQLite header and nothing behind it",
         [](const std::string& p) {
             // The explicit length of 16 keeps the zero byte that ends SQLite's header string;
             // without it the string would stop before that byte. With the 4080 bytes of 0xff the
             // file is 4096 bytes long, so it begins like a database and fails on what follows.
             std::ofstream(p, std::ios::binary)
                 << std::string("SQLite format 3\0", 16) << std::string(4080, '\xff');
         },
         "records file"},
        {"another program's database", [](const std::string& p) { Sql(p, "CREATE TABLE parts (name TEXT)"); },
         "another program's"},
        {"another program's id", [](const std::string& p) { Sql(p, "PRAGMA application_id = 42; VACUUM"); },
         "another program's"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.Path("records.sqlite");
        c.make(path);
        const std::string before = FileBytes(path);
        std::string error;
        EXPECT_FALSE(RecordsStore::Open(path, error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_FALSE(RecordsStore::OpenForReading(path, error)) << c.what;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // Compared after both opens, so neither the writing nor the reading one may have touched
        // the file before it refused it.
        EXPECT_EQ(FileBytes(path), before) << c.what;
    }
}

TEST(RecordsStore, ReadingNeverCreatesAFile) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    std::string error;
    // SQLite's plain open would create the missing file. A reader has to say that nothing is
    // there, and the check of the path below shows that it left nothing behind.
    EXPECT_FALSE(RecordsStore::OpenForReading(path, error));
    EXPECT_NE(error.find("there is no records file " + path), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path));

    // An empty file holds no records, and reading does not make it a
    // records file.
    std::ofstream(path).close();
    // SQLite takes a file of 0 bytes for an empty database, so this open succeeds. The same reader
    // stays open to the end of the test.
    const std::unique_ptr<RecordsStore> store = RecordsStore::OpenForReading(path, error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->Query({}, error).empty());
    EXPECT_EQ(error, "");
    // Still 0 bytes after an open and a query: even a header written by the reader would show
    // here.
    EXPECT_EQ(fs::file_size(path), 0u);

    // A station begins to write it: the reader finds its records.
    {
        const std::unique_ptr<RecordsStore> writer = OpenOrFail(path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->Append(MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z"), error)) << error;
    }
    // The reader was opened when the file had no table. To find the record it has to look at the
    // file again with this query and must not keep its first finding.
    EXPECT_EQ(store->Query({}, error).size(), 1u) << error;
}

// An empty file and an SQLite file of version 0 are brought to this
// version, and take records.
TEST(RecordsStore, AnOlderFileIsMigrated) {
    // Creating a table and dropping it again makes SQLite write a real file with a header and no
    // tables, its user_version still 0. The other case has no header at all.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"empty file", [](const std::string& p) { std::ofstream(p).close(); }},
        {"version 0", [](const std::string& p) { Sql(p, "CREATE TABLE t (x); DROP TABLE t"); }},
    };
    for (const auto& [what, make] : cases) {
        TempFolder folder;
        const std::string path = folder.Path("records.sqlite");
        make(path);
        // Checks the starting point: the file of 0 bytes reads as version 0 too, so both cases
        // enter the migration at the same place.
        ASSERT_EQ(IntOf(path, "PRAGMA user_version"), 0) << what;
        {
            const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
            ASSERT_TRUE(store) << what;
            std::string error;
            EXPECT_TRUE(store->Append(MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z"), error))
                << error;
        }
        EXPECT_EQ(IntOf(path, "PRAGMA user_version"), RecordsStore::kSchemaVersion) << what;
        // The same number as the 1146246731 that a later test writes in decimal. The migration has
        // to set it, or the file would not be marked as a records file.
        EXPECT_EQ(IntOf(path, "PRAGMA application_id"), 0x4452564B) << what;
        EXPECT_EQ(IntOf(path, "SELECT count(*) FROM records"), 1) << what;
        // Opened again, nothing more to do.
        EXPECT_TRUE(OpenOrFail(path)) << what;
        EXPECT_EQ(All(path).size(), 1u) << what;
    }
}

// The line forwarder's side: a file of version 1 (before the mark) gets
// every record unsent; Unsent hands them out oldest first, in batches;
// MarkSent takes them out for good, also across a reopening.
TEST(RecordsStore, WhatIsUnsentComesOldestFirstUntilMarkedSent) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    // This first record enters through the older file, the other three through Append, so the
    // order below spans migrated and new rows.
    std::vector<UnitRecord> written = {MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z")};
    std::string error;
    // A file of version 1, as an earlier drovik left it.
    ASSERT_EQ(WriteAsVersion(path, 1, written), "");
    const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->CountUnsent(error), 1) << error;
    for (int unit = 2; unit <= 4; ++unit) {
        // Unit 2 gets 07:12:00.000Z, a little before unit 1 with 07:12:01.340Z, although it is
        // appended after it. "Oldest first" below is therefore the order of appending and not of
        // the times.
        written.push_back(MakeRecord("A1", unit, "done", "2026-12-16T07:1" + std::to_string(unit) + ":00.000Z"));
        ASSERT_TRUE(store->Append(written.back(), error)) << error;
    }
    // Four are unsent and three are asked for, so this shows that the limit holds and that the
    // batch starts at the oldest.
    const std::vector<UnitRecord> first = store->Unsent(3, error);
    ASSERT_EQ(first.size(), 3u) << error;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i].id, written[i].id) << "oldest first";
    EXPECT_EQ(first[1].ended, written[1].ended);
    // An id the file does not hold is passed over without an error, and the others of the same
    // call are still marked: 4 - 3 leaves 1.
    ASSERT_TRUE(store->MarkSent({first[0].id, first[1].id, first[2].id, "no-such-id"}, error)) << error;
    EXPECT_EQ(store->CountUnsent(error), 1);
    // A second connection while the first store is still open: the marks have to be in the file,
    // not in the memory of the store that set them.
    const std::unique_ptr<RecordsStore> again = OpenOrFail(path);
    ASSERT_TRUE(again);
    const std::vector<UnitRecord> rest = again->Unsent(10, error);
    ASSERT_EQ(rest.size(), 1u) << error;
    EXPECT_EQ(rest[0].id, written[3].id);
    EXPECT_EQ(again->Query({}, error).size(), 4u) << "marked records stay in the file";
}

// Position events, as records: a file of version 5 (events without ids)
// gives each event a UUID of its own when migrated, every one unsent; they
// come oldest first until marked sent or as conflicts; ForEachPositionEvent
// takes the filter's times, station and position, and a file older than the
// events has none.
TEST(RecordsStore, PositionEventsGetIdsAndComeUnsentUntilMarked) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    // WriteAsVersion gives back an empty text when it succeeded.
    ASSERT_EQ(WriteAsVersion(path, 5, {}), "");
    // These rows go in by plain SQL, before the store opens the file, because they must be there
    // without ids when the migration runs.
    Sql(path,
        "INSERT INTO position_events (time, station, position, event, rule) VALUES"
        " ('2026-12-16T07:00:00.000Z', 's1', 'A1', 'locked', '3 failures in a row'),"
        " ('2026-12-16T08:00:00.000Z', 's1', 'A2', 'locked', '3 failures in a row')");
    const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
    ASSERT_TRUE(store);
    std::string error;
    // The log writes to the same file as the store, which then has to hand out the log's event
    // together with the two migrated ones.
    const auto events = station::PositionEventLog::Open(path, error);
    ASSERT_TRUE(events) << error;
    // No id is set on this event, so the UUID checked below has to come from the append.
    station::PositionEvent release;
    release.time = "2026-12-16T09:00:00.000Z";
    release.station = "s1";
    release.position = "A1";
    release.event = station::kPositionReleased;
    release.by = "Tech K.";
    release.reason = "cable replaced";
    ASSERT_TRUE(events->Append(release, error)) << error;

    const std::vector<station::PositionEvent> unsent = store->UnsentPositionEvents(10, error);
    ASSERT_EQ(unsent.size(), 3u) << error;
    // The pattern of a random UUID: the third group starts with the version 4, the fourth with 8,
    // 9, a or b for the variant.
    const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (const station::PositionEvent& event : unsent) {
        EXPECT_TRUE(std::regex_match(event.id, kUuid)) << event.id;
        ids.insert(event.id);
    }
    // A set keeps equal ids once. Had the migration made one UUID and given it to both old rows, 2
    // would remain instead of 3.
    EXPECT_EQ(ids.size(), 3u) << "each event its own id";
    EXPECT_EQ(unsent[0].position, "A1");
    EXPECT_EQ(unsent[2].by, "Tech K.");
    EXPECT_EQ(unsent[2].reason, "cable replaced");
    EXPECT_EQ(store->UnsentPositionEvents(1, error).size(), 1u);

    // Sent and conflict are two marks with the same effect on this list: 3 events less one of each
    // leave the release. An unknown id is passed over here as well.
    ASSERT_TRUE(store->MarkPositionEventsSent({unsent[0].id, "no-such-id"}, error)) << error;
    ASSERT_TRUE(store->MarkPositionEventConflicts({unsent[1].id}, error)) << error;
    // The store opened here lives until the end of the statement, long enough for the query; the
    // events are kept in the vector.
    const std::vector<station::PositionEvent> rest = OpenOrFail(path)->UnsentPositionEvents(10, error);
    ASSERT_EQ(rest.size(), 1u) << error;
    EXPECT_EQ(rest[0].id, unsent[2].id);
    EXPECT_EQ(IntOf(path, "SELECT count(*) FROM records"), 0) << "events are no records";

    const std::unique_ptr<RecordsStore> reader = RecordsStore::OpenForReading(path, error);
    ASSERT_TRUE(reader) << error;
    // Events are expected oldest first, the reverse of Query. A bound of 08 covers the whole hour:
    // since it, the events of 08:00 and 09:00 remain; until it, those of 07:00 and 08:00.
    const std::vector<std::pair<RecordFilter, std::vector<std::string>>> cases = {
        {{}, {"A1 locked", "A2 locked", "A1 released"}},
        {Filter({{kPosition, "A1"}}), {"A1 locked", "A1 released"}},
        {Filter({{kSince, "2026-12-16T08"}}), {"A2 locked", "A1 released"}},
        {Filter({{kUntil, "2026-12-16T08"}}), {"A1 locked", "A2 locked"}},
        {Filter({{kStation, "s2"}}), {}},
    };
    for (const auto& [filter, expected] : cases) {
        std::vector<std::string> seen;
        // True means that the walk went through, not that something was found: the station s2 has
        // no events and must still give true with an empty list.
        ASSERT_TRUE(reader->ForEachPositionEvent(
            filter, [&](const station::PositionEvent& e) { seen.push_back(e.position + " " + e.event); }, error))
            << error;
        EXPECT_EQ(seen, expected) << filter.position << filter.since << filter.until << filter.station;
    }

    // Read, never migrated: a file of version 5 has its events without ids,
    // one of version 4 none.
    const std::vector<std::pair<int, std::vector<std::string>>> older = {{5, {"A1 locked "}}, {4, {}}};
    // The expected "A1 locked " ends in a space because the id joined after it is empty. The
    // reader has to cope with the missing id column of version 5 and with a version 4 file that
    // has no events to give.
    for (const auto& [nVersion, expected] : older) {
        const std::string olderPath = folder.Path("version" + std::to_string(nVersion) + ".sqlite");
        ASSERT_EQ(WriteAsVersion(olderPath, nVersion, {}), "");
        if (nVersion == 5)
            Sql(olderPath, "INSERT INTO position_events (time, station, position, event) VALUES"
                           " ('2026-12-16T07:00:00.000Z', 's1', 'A1', 'locked')");
        const std::unique_ptr<RecordsStore> olderReader = RecordsStore::OpenForReading(olderPath, error);
        ASSERT_TRUE(olderReader) << error;
        std::vector<std::string> seen;
        EXPECT_TRUE(olderReader->ForEachPositionEvent(
            {}, [&](const station::PositionEvent& e) { seen.push_back(e.position + " " + e.event + " " + e.id); },
            error))
            << error;
        EXPECT_EQ(seen, expected) << nVersion;
        EXPECT_EQ(UserVersionOf(olderPath), nVersion) << "left as it is";
    }
}

// As an ordinary user (the tests run as root): a folder that user may not
// write or create in, and a file that user may only read.
TEST(RecordsStore, AFolderThisUserMayNotWriteIsRefused) {
    TempFolder folder;
    // The temporary folder is opened to others as well, because a user needs the execute right on
    // each folder of a path. Without it the cases would fail here and not at the folder they are
    // about.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const std::string readOnly = folder.Path("read-only");
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string existing = readOnly + "/records.sqlite";
    {
        // Made before the switch to the ordinary user, who could not create it in this folder. The
        // block closes the store, so the bytes compared later are those of a finished file.
        const std::unique_ptr<RecordsStore> store = OpenOrFail(existing);
        ASSERT_TRUE(store);
        std::string error;
        ASSERT_TRUE(store->Append(MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z"), error)) << error;
    }
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    const std::string before = FileBytes(existing);

    struct Case {
        std::string path;
        const char* said;
    };
    const std::vector<Case> cases = {
        {readOnly + "/new.sqlite", "cannot open the records file"},
        {readOnly + "/sub/new.sqlite", "cannot create the folder"},
        {existing, "records file"},
    };
    // The folders, the file and their rights have to be ready by now, since the opens below must
    // run without the rights of root.
    test::OrdinaryUser user;
    ASSERT_TRUE(user.Ok());
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(RecordsStore::Open(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(readOnly + "/new.sqlite"));
    // The ordinary user can make this comparison because others may read the file and enter its
    // folder.
    EXPECT_EQ(FileBytes(existing), before);
}

// A small tmpfs filled up: Open refuses to start on it, Append says why it
// cannot write, the records written before stay, and once there is room
// again the store goes on.
class RecordsOnASmallDisk : public ::testing::Test {
protected:
    // Mounting needs root, so the tests are skipped where it is refused. The flag is set after the
    // mount has succeeded, because TearDown runs after a skip too and must not unmount a folder
    // that is no mount.
    void SetUp() override {
        disk_ = folder_.Path("disk");
        fs::create_directory(disk_);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=2m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            // umount fails with EBUSY while a file on the disk is open. The stores are local to
            // the test body and so are closed before this runs, and folder_, as a member, is
            // removed after it.
            EXPECT_EQ(umount(disk_.c_str()), 0) << std::strerror(errno);
        }
    }

    // Fills the disk but for nLeft bytes.
    void Fill(const std::string& path, std::uintmax_t nLeft) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Ends when no more than nLeft bytes are available or when a write fails, whichever comes
        // first. With nLeft at 0 it writes until nothing more fits. Blocks are whole, so it may
        // stop up to 4095 bytes below a limit that is not a multiple of 4096.
        while (fs::space(disk_).available > nLeft && write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

    TempFolder folder_;
    std::string disk_;
    bool mounted_ = false;
};

TEST_F(RecordsOnASmallDisk, AFullDiskIsSaidAndTheRecordsBeforeStay) {
    const std::string path = disk_ + "/records.sqlite";
    std::unique_ptr<RecordsStore> store = OpenOrFail(path);
    ASSERT_TRUE(store);
    std::string error;
    std::vector<UnitRecord> kept;
    for (int n = 1; n <= 5; ++n) {
        kept.push_back(MakeRecord("A1", n, "done", "2026-12-16T07:12:01.340Z"));
        ASSERT_TRUE(store->Append(kept.back(), error)) << error;
    }

    Fill(disk_ + "/filler", 0);
    UnitRecord refused = MakeRecord("A1", 6, "done", "2026-12-16T07:13:01.340Z");
    bool bRefused = false;
    // The log's last page may still hold a record or two.
    for (int n = 0; n < 50 && !bRefused; ++n) {
        // A new id for each try: with a used one the append would be refused as a duplicate and
        // not for the full disk.
        refused.id = station::NewRecordId();
        if (store->Append(refused, error))
            kept.push_back(refused);
        else
            bRefused = true;
    }
    ASSERT_TRUE(bRefused) << "a full disk takes no record";
    EXPECT_NE(error.find("full"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("free space"), std::string::npos) << error;

    // The store that has just refused a record must still answer queries on the same connection.
    const std::vector<UnitRecord> read = store->Query({}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(read.size(), kept.size());
    // kept is in the order of appending and the query gives the newest first, so index i is
    // compared with the one as far from the end: of 5 records, read[0] with kept[4].
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(read[i].id, kept[kept.size() - 1 - i].id);
    EXPECT_EQ(All(path).size(), kept.size()) << "another reader finds the same";

    EXPECT_FALSE(RecordsStore::Open(disk_ + "/other.sqlite", error))
        << "a shift does not start on a full disk";
    EXPECT_NE(error.find("KiB free"), std::string::npos) << error;
    // The refusal has to come before a file is made, or an empty records file would stay behind.
    EXPECT_FALSE(fs::exists(disk_ + "/other.sqlite"));

    fs::remove(disk_ + "/filler");
    refused.id = station::NewRecordId();
    // The same store, not a new one: a failed append must not leave it stuck in the error or in an
    // open transaction.
    EXPECT_TRUE(store->Append(refused, error)) << "room again: " << error;
    // Closed first, so that the last count shows what the file holds without a writer.
    store.reset();
    EXPECT_EQ(All(path).size(), kept.size() + 1);
}

// Two processes, 200 records each, on one file at once: all 400 there, each
// process's in its own order.
TEST(RecordsStore, TwoProcessesWriteOneFile) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    // Makes the file and closes it again at once. SQLite forbids carrying an open connection
    // across a fork, so each child opens its own after it.
    ASSERT_TRUE(OpenOrFail(path));
    constexpr int kEach = 200;
    std::vector<pid_t> children;
    for (const char* position : {"A1", "B1"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports by its exit code: a failed assertion in it would be recorded in its
        // own copy of the test and be lost to the parent.
        if (pid == 0) {
            std::string error;
            std::unique_ptr<RecordsStore> store = RecordsStore::Open(path, error);
            // A failed open counts as one failure, and the loop below is then skipped by its test
            // of store.
            int nFailed = store ? 0 : 1;
            for (int n = 1; store && n <= kEach; ++n)
                nFailed +=
                    store->Append(MakeRecord(position, n, "done", "2026-12-16T07:12:01.340Z"), error) ? 0 : 1;
            // _exit runs no destructors, so the store has to be closed by hand. _exit is used
            // because a normal exit would also run the handlers and flush the buffers copied from
            // the parent.
            store.reset();
            _exit(nFailed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(WaitFor(pid), 0);

    const std::vector<UnitRecord> read = All(path);
    EXPECT_EQ(read.size(), 2u * kEach);
    std::set<std::string> ids;
    // The two processes may interleave in whatever way, so the units are counted per position.
    // Reading starts at the newest: each position has to show 200, 199 and so on down to 1.
    std::map<std::string, int> next = {{"A1", kEach}, {"B1", kEach}};
    for (const UnitRecord& record : read) {
        ids.insert(record.id);
        EXPECT_EQ(record.unit, next[record.position]--) << record.position;
    }
    // A set drops repeats, so 400 here shows that the two processes made no id twice.
    EXPECT_EQ(ids.size(), 2u * kEach);
}

// One store shared by threads: its calls are serialized.
TEST(RecordsStore, ThreadsShareOneStore) {
    TempFolder folder;
    const std::unique_ptr<RecordsStore> store = OpenOrFail(folder.Path("records.sqlite"));
    ASSERT_TRUE(store);
    std::vector<std::thread> threads;
    std::atomic<int> nFailed{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The error text
        // is local to the thread, and failures go to an atomic counter that is checked after the
        // join.
        threads.emplace_back([&, t] {
            std::string error;
            for (int n = 1; n <= 25; ++n) {
                if (!store->Append(MakeRecord("A" + std::to_string(t), n, "done", "2026-12-16T07:12:01.340Z"),
                                   error))
                    ++nFailed;
                // Each thread asks for its own position, A0 to A3, so after n appends it must find
                // exactly n, whatever the others have written by then.
                if (store->Query(Filter({{kPosition, "A" + std::to_string(t)}}), error).size() !=
                    static_cast<std::size_t>(n))
                    ++nFailed;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nFailed, 0);
    std::string error;
    EXPECT_EQ(store->Query({}, error).size(), 100u);
}

// A process killed at once after Append returned: its records are there and
// the file opens cleanly.
TEST(RecordsStore, ARecordSurvivesSigkillRightAfterAppend) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    const std::vector<UnitRecord> written = {MakeRecord("A1", 1, "done", "2026-12-16T07:12:01.340Z"),
                                             MakeRecord("A1", 2, "failed", "2026-12-16T07:14:01.340Z"),
                                             MakeRecord("A1", 3, "done", "2026-12-16T07:16:01.340Z")};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string error;
        std::unique_ptr<RecordsStore> store = RecordsStore::Open(path, error);
        // Codes tell the cases apart: 1 is a failed open or append, and 2 further down is reached
        // if the signal did not end the process. The parent expects 137.
        for (const UnitRecord& record : written)
            if (!store || !store->Append(record, error)) _exit(1);
        // SIGKILL cannot be caught, so no destructor runs and SQLite does not close the file.
        raise(SIGKILL);
        _exit(2);
    }
    EXPECT_EQ(WaitFor(pid), 128 + SIGKILL);
    // SQLite removes the -wal on the last clean close. That it is still there proves that the
    // child was really cut off.
    EXPECT_TRUE(fs::exists(path + "-wal")) << "killed before it could tidy up";

    const std::vector<UnitRecord> read = All(path);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(Fields(read[i]), Fields(written[2 - i]));
    EXPECT_TRUE(OpenOrFail(path)) << "and it opens for writing";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    // integrity_check gives a single row "ok" when it finds nothing wrong, and the list of
    // problems otherwise, so the first row is enough.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    // The text belongs to the statement and is gone once that is finalized, so it is compared
    // before.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// The begun-unit trace, as a station killed mid-unit leaves it: a begun row
// is no record (no query, no forwarder sees it) until the station's next
// start records it, once, under its own id; a unit that ends replaces its
// begun row in one transaction; another station's rows stay as they are.
TEST(RecordsStore, ABegunUnitIsRecordedAtTheNextStartOnceUnlessItEnded) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    UnitRecord ended = MakeRecord("A1", 1, "incomplete", "2026-12-16T07:00:03.250Z");
    UnitRecord cut = MakeRecord("A2", 1, "incomplete", "2026-12-16T07:00:03.250Z");
    UnitRecord other = MakeRecord("A1", 1, "incomplete", "2026-12-16T07:00:03.250Z");
    other.station = "line2-station4";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string error;
        std::unique_ptr<RecordsStore> store = RecordsStore::Open(path, error);
        if (!store || !store->Begin(ended, error) || !store->Begin(cut, error) || !store->Begin(other, error))
            _exit(1);
        // The copy keeps the id of ended, and by that id the append finds the begun row it has to
        // replace.
        UnitRecord done = ended;
        done.result = "done";
        if (!store->Append(done, error)) _exit(1);
        raise(SIGKILL);
        _exit(2);
    }
    EXPECT_EQ(WaitFor(pid), 128 + SIGKILL);

    std::string error;
    {
        const auto reader = RecordsStore::OpenForReading(path, error);
        ASSERT_TRUE(reader) << error;
        ASSERT_EQ(reader->Query({}, error).size(), 1u) << "a begun row is no record";
        // Of the three begun units one is left for this station: ended was replaced by its record,
        // and other belongs to line2-station4.
        const std::vector<UnitRecord> begun = reader->Begun("line2-station3", error);
        ASSERT_EQ(begun.size(), 1u) << error;
        EXPECT_EQ(Fields(begun[0]), Fields(cut));
    }
    const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
    ASSERT_TRUE(store);
    // Only the finished unit counts; the two begun rows must not reach the forwarder yet.
    EXPECT_EQ(store->CountUnsent(error), 1);
    std::vector<UnitRecord> recorded;
    ASSERT_TRUE(store->RecordBegun("line2-station3", recorded, error)) << error;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(Fields(recorded[0]), Fields(cut));
    // Called with the vector that still holds the unit of the first call, so the method has to
    // empty it itself when there is nothing to record.
    ASSERT_TRUE(store->RecordBegun("line2-station3", recorded, error)) << error;
    EXPECT_TRUE(recorded.empty()) << "once";
    const std::vector<UnitRecord> all = All(path);
    ASSERT_EQ(all.size(), 2u);
    // The interrupted unit comes first because its record was made at this start, after the child
    // had appended the finished one. Both units carry the same time, so the time does not decide.
    EXPECT_EQ(all[0].id, cut.id);
    EXPECT_EQ(all[1].id, ended.id);
    EXPECT_EQ(all[1].result, "done");
    EXPECT_EQ(store->CountUnsent(error), 2) << "the forwarder sends it as any record";
    EXPECT_EQ(store->Begun("line2-station4", error).size(), 1u) << "another station's unit is left";
}

// Two processes started under one station name on one file (a mistake): the
// second start takes the first's unit in progress for an interrupted one;
// the first still keeps its unit's record when it ends, under an id of its
// own, and the station goes on.
TEST(RecordsStore, AUnitWhoseTraceASecondStartTookKeepsItsRecord) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    const std::unique_ptr<RecordsStore> first = OpenOrFail(path);
    ASSERT_TRUE(first);
    station::Image image;
    image.path = "/srv/images/camera-v2.pmx";
    // The sink writes through the first store under the same station name that the second start
    // will use, and that name is what makes the two collide.
    station::UnitRecords sink(*first, "line2-station3", image, {}, station::NewRecordId());
    station::UnitOutcome unit;
    unit.label = "A1";
    unit.unit = 1;
    unit.started = station::WallClock::now();
    unit.detected = unit.started;
    std::string error;
    ASSERT_TRUE(sink.Begin(unit, error)) << error;

    const std::unique_ptr<RecordsStore> second = OpenOrFail(path);
    std::vector<UnitRecord> recorded;
    // Turns the first process's begun row into a record under the id the sink had given it, so the
    // id is taken when the unit ends.
    ASSERT_TRUE(second->RecordBegun("line2-station3", recorded, error)) << error;
    ASSERT_EQ(recorded.size(), 1u);

    unit.ended = station::WallClock::now();
    // The begun row is gone and its id is in use. Keep has to succeed all the same, by giving the
    // record a new id.
    ASSERT_TRUE(sink.Keep(unit, error)) << error;
    const std::vector<UnitRecord> all = All(path);
    ASSERT_EQ(all.size(), 2u);
    // No result is set on the unit in this test; "done" is what Keep makes of the outcome as it
    // stands. It comes first because it was recorded after the interrupted one.
    EXPECT_EQ(all[0].result, "done");
    EXPECT_NE(all[0].id, recorded[0].id);
    EXPECT_EQ(all[1].code, station::kInterruptedCode);
}

// The file a station writes, or its log, deleted or replaced under it: the
// next record is refused with the reason, and so is every later one; when
// the file itself is still there, the records committed until then were
// saved into it, so a reader afterwards finds them (never "no records").
TEST(RecordsStore, AFileOrLogDeletedOrReplacedWhileWritingIsARecordsFailure) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> act;
        std::size_t nKeptAfter;  // records a reader finds at the path afterwards; -1: no records file there
    };
    // Puts a valid SQLite database without a records table at the same path, so looking whether a
    // file exists there is not enough to notice the change.
    const auto replace = [](const std::string& p) {
        fs::remove(p);
        fs::remove(p + "-wal");
        fs::remove(p + "-shm");
        Sql(p, "CREATE TABLE t (x); DROP TABLE t");
    };
    const std::vector<Case> cases = {
        {"the -wal deleted", [](const std::string& p) { fs::remove(p + "-wal"); }, 2},
        {"the -shm deleted", [](const std::string& p) { fs::remove(p + "-shm"); }, 2},
        {"the file and its log deleted",
         [](const std::string& p) {
             fs::remove(p);
             fs::remove(p + "-wal");
             fs::remove(p + "-shm");
         },
         static_cast<std::size_t>(-1)},
        {"the file replaced", replace, static_cast<std::size_t>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.Path("records.sqlite");
        const std::unique_ptr<RecordsStore> store = OpenOrFail(path);
        ASSERT_TRUE(store);
        std::string error;
        for (int n = 1; n <= 2; ++n)
            ASSERT_TRUE(store->Append(MakeRecord("A1", n, "done", "2026-12-16T07:12:01.340Z"), error)) << error;
        // Holds before the file is touched, so the refusals below are the work of act.
        EXPECT_TRUE(store->StillOnDisk(error)) << error;
        c.act(path);
        for (int n = 3; n <= 4; ++n) {
            // On Linux a deleted file can still be written through an open descriptor, so the
            // write by itself would seem to succeed into a file nobody can find again. The store
            // has to compare with what is at the path.
            EXPECT_FALSE(store->Append(MakeRecord("A1", n, "done", "2026-12-16T07:12:01.340Z"), error));
            EXPECT_NE(error.find("the records file " + path + " was deleted or replaced while the station ran"),
                      std::string::npos)
                << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        EXPECT_FALSE(store->StillOnDisk(error));
        // Kept aside because the next open writes to the same error text.
        const std::string refusal = error;
        const std::unique_ptr<RecordsStore> reader = RecordsStore::OpenForReading(path, error);
        if (c.nKeptAfter == static_cast<std::size_t>(-1)) {
            EXPECT_FALSE(reader) << "what is at the path now is no records file";
            // The first message belongs to the deleted file, the second to the replaced one, which
            // is a database without the records table.
            EXPECT_TRUE(error.find("there is no records file") != std::string::npos ||
                        error.find("damaged or not a records file") != std::string::npos)
                << error;
            continue;
        }
        ASSERT_TRUE(reader) << error;
        const std::vector<UnitRecord> kept = reader->Query({}, error);
        // Units 1 and 2 were appended before the deletion, 3 and 4 were refused, so 2 remain.
        EXPECT_EQ(kept.size(), c.nKeptAfter) << error;
        EXPECT_NE(refusal.find("the records kept until now were saved into the file"), std::string::npos)
            << refusal;
    }
}

// A database without the records table, as a station's file is left when
// its -wal was deleted before the table reached the file: damaged or not a
// records file, never a file without records. A 0-byte file still holds none.
TEST(RecordsStore, ADatabaseWithoutTheRecordsTableIsNoRecordsFile) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    // The decimal number is 0x4452564B, the id the store itself sets, and the version is not a
    // newer one. Both checks therefore pass, and the missing table is left as the sole ground for
    // the refusal.
    Sql(path, "PRAGMA application_id = 1146246731; PRAGMA user_version = 2; CREATE TABLE t (x); DROP TABLE t");
    std::string error;
    EXPECT_FALSE(RecordsStore::OpenForReading(path, error));
    EXPECT_NE(error.find("the file " + path + " holds no records table, so it is damaged or not a records file"),
              std::string::npos)
        << error;
}

// The -wal deleted after the last record and the station killed before its
// next one, so that nothing noticed: every record committed is in the file.
TEST(RecordsStore, ALogDeletedAndAKillBeforeTheNextRecordLoseNothing) {
    TempFolder folder;
    const std::string path = folder.Path("records.sqlite");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string error;
        std::unique_ptr<RecordsStore> store = RecordsStore::Open(path, error);
        for (int n = 1; n <= 3; ++n)
            if (!store || !store->Append(MakeRecord("A1", n, "done", "2026-12-16T07:12:01.340Z"), error)) _exit(1);
        // fs::remove gives false when there was nothing to remove. The child then ends with 2, so
        // the test cannot pass without a log having been deleted.
        if (!fs::remove(path + "-wal")) _exit(2);
        raise(SIGKILL);
        _exit(3);
    }
    EXPECT_EQ(WaitFor(pid), 128 + SIGKILL);
    // With the log gone, the three records can come from the main file alone, so they must have
    // reached it before the kill.
    EXPECT_EQ(All(path).size(), 3u);
}

TEST(RecordsStore, TheDefaultFileFollowsTheStateFolder) {
    struct Case {
        const char* state;  // nullptr: unset
        const char* home;
        const char* expected;
    };
    // The state folder is used when it is an absolute path. Unset, empty and relative all fall
    // back to .local/state under the home folder, and without a home folder either the path is
    // empty.
    const std::vector<Case> cases = {
        {"/var/lib/line2", "/home/op", "/var/lib/line2/drovik/records.sqlite"},
        {nullptr, "/home/op", "/home/op/.local/state/drovik/records.sqlite"},
        {"relative/state", "/home/op", "/home/op/.local/state/drovik/records.sqlite"},
        {"", "/home/op", "/home/op/.local/state/drovik/records.sqlite"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Both variables are set anew for each case, so the environment the tests are run in has
        // no part in the result.
        test::ScopedEnv state("XDG_STATE_HOME", c.state);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(station::DefaultRecordsPath(), c.expected) << (c.state ? c.state : "(unset)");
    }
}

}  // namespace
}  // namespace drovik::stationtest
