// unit_record.h - what the station keeps of one unit: which module position,
// which image, when, for how long, how it ended. One record per unit, written
// to the records file (records_store.h) the moment the unit ends, and sent on
// to the line's database (line_db.h).
//
// kRecordFields is the one list of a record's fields: the records file, the
// line's database (their tables, inserts and selects) and the JSON and CSV
// outputs all follow it. A new field is a member here, one line at the end of
// kRecordFields (with the schema versions that add it) and the migration
// steps of those versions in records_store.cpp and line_db.cpp. A field that
// has shipped is never renamed, retyped or dropped: older files and servers
// are read by the names they have, and a column they lack leaves the field at
// its default.
//
// Plain data; any thread. NewRecordId never fails (libuuid falls back on its
// own generator when the kernel's random source is unavailable); ParseField
// takes any text (what is not a number reads as 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace drovik::station {

struct UnitRecord {
    std::string id;        // UUID v4, lower-case, 36 characters
    std::string station;   // station name
    std::string position;  // the position's label
    std::string device;    // the device path
    std::string byPath;    // the /dev/serial/by-path link, "" when none
    int unit = 0;          // the unit's count on its position: 1, 2, ...
    std::string imagePath;
    std::uint64_t imageBytes = 0;
    std::string imageSha256;  // lower-case hex
    std::string started;      // UTC ISO 8601 with milliseconds: "2026-12-16T07:12:01.340Z"
    std::string detected;     // "" when no module answered
    std::string ended;
    double waitingSeconds = 0;
    double transferSeconds = 0;
    std::string result;  // done, failed, incomplete, stopped, port-error, no-module (never renamed)
    std::string code;    // "" when done
    std::string reason;  // "" when done
    int resends = 0;
    std::string version;  // the tool's version
    std::string runId;    // the run that made it: UUID v4 like id, one per run ("" in older files)
    // A unit's identity (unit ids scanned): the module's serial number ("" when
    // unit ids are off or none was scanned), the n-th unit of this id (0
    // without one), whether its scan allowed a rework, the image the module
    // held before when this unit updated it, what the line said of the id's
    // history ("" without an id or a line, "consulted", "line not
    // consulted"), and who ran the station (identifies, does not authenticate).
    std::string unitId;
    int attempt = 0;
    int rework = 0;
    std::string previousImageSha256;
    std::string lineCheck;
    std::string operatorName;
};

// How the outputs write a field.
enum class FieldForm {
    Plain,    // as it is: text as text, a number as a number
    Seconds,  // a duration: to the millisecond in JSON and CSV, as "26 min 48 s" in the table
    Digest,   // a SHA-256 in hex: in full in JSON and CSV, its first 12 digits in the table
};

using RecordMember = std::variant<std::string UnitRecord::*, int UnitRecord::*, std::uint64_t UnitRecord::*,
                                  double UnitRecord::*>;

struct RecordField {
    const char* name;          // the column in both databases, the key in JSON and CSV
    RecordMember member;       // where the record holds it
    const char* sqliteType;    // the column's type and constraints in the records file
    const char* postgresType;  // ... and in the line's database
    int fileVersion;           // the records file's schema version that added it
    int serverVersion;         // the line database's schema version that added it
    FieldForm form;
};

// Every field, in the order of the JSON keys and the CSV columns. A field
// added after version 1 needs a default in its types (ALTER TABLE adds it to
// the rows already there): "TEXT NOT NULL DEFAULT ''".
inline constexpr RecordField kRecordFields[] = {
    {"id", &UnitRecord::id, "TEXT NOT NULL UNIQUE", "uuid PRIMARY KEY", 1, 1, FieldForm::Plain},
    {"station", &UnitRecord::station, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"position", &UnitRecord::position, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"device", &UnitRecord::device, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"by_path", &UnitRecord::byPath, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"unit", &UnitRecord::unit, "INTEGER NOT NULL", "integer NOT NULL", 1, 1, FieldForm::Plain},
    {"image_path", &UnitRecord::imagePath, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"image_bytes", &UnitRecord::imageBytes, "INTEGER NOT NULL", "bigint NOT NULL", 1, 1, FieldForm::Plain},
    {"image_sha256", &UnitRecord::imageSha256, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Digest},
    {"started", &UnitRecord::started, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"detected", &UnitRecord::detected, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"ended", &UnitRecord::ended, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"waiting_s", &UnitRecord::waitingSeconds, "REAL NOT NULL", "double precision NOT NULL", 1, 1,
     FieldForm::Seconds},
    {"transfer_s", &UnitRecord::transferSeconds, "REAL NOT NULL", "double precision NOT NULL", 1, 1,
     FieldForm::Seconds},
    {"result", &UnitRecord::result, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"code", &UnitRecord::code, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"reason", &UnitRecord::reason, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    {"resends", &UnitRecord::resends, "INTEGER NOT NULL", "integer NOT NULL", 1, 1, FieldForm::Plain},
    {"version", &UnitRecord::version, "TEXT NOT NULL", "text NOT NULL", 1, 1, FieldForm::Plain},
    // The run that made the record (file version 3, server version 4).
    {"run_id", &UnitRecord::runId, "TEXT NOT NULL DEFAULT ''", "text NOT NULL DEFAULT ''", 3, 4, FieldForm::Plain},
    // A unit's identity: file version 4, server version 5.
    {"unit_id", &UnitRecord::unitId, "TEXT NOT NULL DEFAULT ''", "text NOT NULL DEFAULT ''", 4, 5, FieldForm::Plain},
    {"attempt", &UnitRecord::attempt, "INTEGER NOT NULL DEFAULT 0", "integer NOT NULL DEFAULT 0", 4, 5,
     FieldForm::Plain},
    {"rework", &UnitRecord::rework, "INTEGER NOT NULL DEFAULT 0", "integer NOT NULL DEFAULT 0", 4, 5,
     FieldForm::Plain},
    {"previous_image_sha256", &UnitRecord::previousImageSha256, "TEXT NOT NULL DEFAULT ''",
     "text NOT NULL DEFAULT ''", 4, 5, FieldForm::Digest},
    {"line_check", &UnitRecord::lineCheck, "TEXT NOT NULL DEFAULT ''", "text NOT NULL DEFAULT ''", 4, 5,
     FieldForm::Plain},
    {"operator", &UnitRecord::operatorName, "TEXT NOT NULL DEFAULT ''", "text NOT NULL DEFAULT ''", 4, 5,
     FieldForm::Plain},
};

// The field of this name; nullptr for a column that is no field.
const RecordField* FieldNamed(std::string_view name);

// The field's value as text (integers in decimal, a real in the shortest form
// that reads back exactly), and the value from such text.
std::string FieldText(const UnitRecord& record, const RecordField& field);
void ParseField(UnitRecord& record, const RecordField& field, const char* text);

// A fresh random UUID (version 4), lower-case, 36 characters.
std::string NewRecordId();

}  // namespace drovik::station
