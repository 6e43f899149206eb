// unit_record.cpp - see unit_record.h.
#include "station/unit_record.h"

#include <uuid/uuid.h>

namespace drovik::station {

std::string NewRecordId() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

}  // namespace drovik::station
