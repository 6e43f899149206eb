// CRC-32 (the common reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF), used for the first-stage image's header and body checks.
// Pure function; any thread. Never fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drovik::sim {

// CRC-32 of `size` bytes at `data`; `crc` continues an earlier result (0 to start).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace drovik::sim
