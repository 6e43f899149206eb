// unit_record.cpp - see unit_record.h.
#include "station/unit_record.h"

#include <uuid/uuid.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <type_traits>

namespace drovik::station {

// Converts a record's fields to and from text as kRecordFields describes them, and makes record
// ids. FieldNamed finds an entry in that static table; FieldText and ParseField visit the entry's
// member pointer, whose type picks the conversion.
const RecordField* FieldNamed(std::string_view name) {
    for (const RecordField& field : kRecordFields)
        if (name == field.name) return &field;
    return nullptr;
}

std::string FieldText(const UnitRecord& record, const RecordField& field) {
    return std::visit(
        [&](auto member) -> std::string {
            // The decay below strips the reference and const; without it no is_same test would
            // match.
            const auto& value = record.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<T, double>) {
                std::array<char, 64> buffer{};
                // to_chars writes no terminator, so the string ends at result.ptr. The shortest
                // form of a double fits easily in 64 characters.
                const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
                return std::string(buffer.data(), result.ptr);
            } else {
                return std::to_string(value);
            }
        },
        field.member);
}

// Text must not be null. Numbers stop at the first character that does not fit: "12abc" reads as
// 12.
void ParseField(UnitRecord& record, const RecordField& field, const char* text) {
    std::visit(
        [&](auto member) {
            auto& value = record.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>)
                value = text;
            else if constexpr (std::is_same_v<T, double>)
                value = std::strtod(text, nullptr);
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                value = std::strtoull(text, nullptr, 10);
            else
                value = std::atoi(text);
        },
        field.member);
}

std::string NewRecordId() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

}  // namespace drovik::station
