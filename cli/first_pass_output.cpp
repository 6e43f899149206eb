// first_pass_output.cpp - see first_pass_output.h.
#include "cli/first_pass_output.h"

#include <cstdio>

#include "cli/text_table.h"

namespace drovik::cli {

namespace {

using station::IdYield;
using station::IdYieldRow;

// Turns a fraction into percent text with one decimal, so 0.985 prints as "98.5 %". A ratio that
// does not exist prints as "-", which keeps it apart from a real "0.0 %".
std::string Share(const std::optional<double>& share) {
    if (!share) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *share * 100.0);
    return text;
}

// The three yield tables and the shift table share these seven columns; just the title and the
// first heading differ. The values pushed for a row must stay in the order of the headings below,
// because position alone ties a number to its column.
void Table(const char* title, const char* keyTitle, const std::vector<IdYieldRow>& rows, std::ostream& out) {
    out << '\n' << title << '\n';
    std::vector<std::vector<std::string>> cells;
    for (const IdYieldRow& row : rows)
        cells.push_back({row.key, std::to_string(row.yield.ids), std::to_string(row.yield.firstPass),
                         Share(row.yield.FirstPass()), std::to_string(row.yield.finalDone), Share(row.yield.Final()),
                         std::to_string(row.yield.stopped)});
    WriteTextTable({{keyTitle},
                    {"IDS", true},
                    {"FIRST", true},
                    {"FPY", true},
                    {"FINAL", true},
                    {"FINAL YIELD", true},
                    {"STOPPED", true}},
                   cells, out);
}

// An empty key leaves the "key" member out; FirstPassJson uses that for the total, which belongs
// to no row.
nlohmann::ordered_json YieldJson(const std::string& key, const IdYield& yield) {
    nlohmann::ordered_json json;
    if (!key.empty()) json["key"] = key;
    json["ids"] = yield.ids;
    json["first_pass"] = yield.firstPass;
    json["final_done"] = yield.finalDone;
    // The JSON holds the raw fraction (0.985, not 98.5), and null where the tables show "-", so
    // the member is present either way.
    json["first_pass_yield"] = yield.FirstPass() ? nlohmann::ordered_json(*yield.FirstPass()) : nullptr;
    json["final_yield"] = yield.Final() ? nlohmann::ordered_json(*yield.Final()) : nullptr;
    json["stopped"] = yield.stopped;
    return json;
}

nlohmann::ordered_json RowsJson(const std::vector<IdYieldRow>& rows) {
    // Starting from array() makes an empty list come out as []; a default-made json value would be
    // null.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const IdYieldRow& row : rows) json.push_back(YieldJson(row.key, row.yield));
    return json;
}

}  // namespace

void WriteFirstPassTables(const station::FirstPassReport& report, std::ostream& out) {
    out << "\nModules (units with ids): first-pass yield " << Share(report.total.FirstPass()) << ", final yield "
        << Share(report.total.Final()) << " of " << report.total.ids << " ids tried\n";
    Table("Modules per position", "STATION POSITION", report.positions, out);
    Table("Modules per image", "IMAGE", report.images, out);
    Table(("Modules per day (local time: " + report.zones + ")").c_str(), "DAY", report.days, out);
    // Without shifts the table is dropped altogether, while FirstPassJson still writes "shifts" as
    // an empty array.
    if (!report.shifts.empty()) Table("Modules per shift (local time)", "SHIFT", report.shifts, out);
}

nlohmann::ordered_json FirstPassJson(const station::FirstPassReport& report) {
    return {{"positions", RowsJson(report.positions)},
            {"images", RowsJson(report.images)},
            {"days", RowsJson(report.days)},
            {"shifts", RowsJson(report.shifts)},
            {"total", YieldJson("", report.total)}};
}

}  // namespace drovik::cli
