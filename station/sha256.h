// sha256.h - the SHA-256 of a run of bytes, as 64 lower-case hexadecimal
// digits (the distribution's libcrypto does the work). Any thread; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drovik::station {

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace drovik::station
