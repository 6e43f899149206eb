// older_records_file.h - records files of an earlier schema version, as the
// program of that version left them: built with this program's own
// migration steps up to that version (RecordsStore::MigrationStep, the steps
// that shipped) and a record written with the fields that version has
// (kRecordFields). Tests of reading and migrating older files share it.
//
// Test thread only. Failures come back as SQLite's words, "" when none.
#pragma once

#include <sqlite3.h>

#include <iterator>
#include <string>
#include <vector>

#include "station/records_store.h"
#include "station/unit_record.h"

namespace drovik::stationtest {

// SQL on an open file; "" or SQLite's message.
inline std::string RunSql(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string said = rc == SQLITE_OK ? "" : message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return said;
}

// The file's PRAGMA user_version; -1 when it cannot be read.
inline int UserVersionOf(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    int nVersion = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        nVersion = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return nVersion;
}

// Makes path a records file of schema version nVersion, as the program of
// that version made a new one (its steps in one transaction), holding these
// records written with the fields of that version. "" or what failed.
inline std::string WriteAsVersion(const std::string& path, int nVersion,
                                  const std::vector<station::UnitRecord>& records) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    std::string steps = "PRAGMA journal_mode = WAL;BEGIN IMMEDIATE;";
    for (int n = 0; n < nVersion; ++n) steps += station::RecordsStore::MigrationStep(n);
    std::string failed = RunSql(db, steps + "PRAGMA user_version = " + std::to_string(nVersion) + ";COMMIT");
    std::string columns;
    std::string values;
    for (const station::RecordField& field : station::kRecordFields) {
        if (field.fileVersion > nVersion) continue;
        columns += (columns.empty() ? "" : ", ") + std::string(field.name);
        values += values.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* insert = nullptr;
    if (failed.empty() &&
        sqlite3_prepare_v2(db, ("INSERT INTO records (" + columns + ") VALUES (" + values + ")").c_str(), -1,
                           &insert, nullptr) != SQLITE_OK)
        failed = sqlite3_errmsg(db);
    for (const station::UnitRecord& record : records) {
        if (!failed.empty()) break;
        sqlite3_reset(insert);
        int nIndex = 0;
        // Bound as text: the columns' types take numbers back as numbers.
        for (const station::RecordField& field : station::kRecordFields) {
            if (field.fileVersion > nVersion) continue;
            const std::string text = station::FieldText(record, field);
            sqlite3_bind_text(insert, ++nIndex, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) failed = sqlite3_errmsg(db);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return failed;
}

// The record as a file of version nVersion gives it back: the fields that
// version has, the others at their defaults.
inline station::UnitRecord AsReadFromVersion(const station::UnitRecord& record, int nVersion) {
    station::UnitRecord read;
    for (const station::RecordField& field : station::kRecordFields)
        if (field.fileVersion <= nVersion)
            std::visit([&](auto member) { read.*member = record.*member; }, field.member);
    return read;
}

}  // namespace drovik::stationtest
