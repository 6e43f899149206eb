// The built-in first stage the tool sends to the module: its layout, how it is
// generated, and how the simulated module recognises it.
//
// Layout (all numbers little-endian), 35216 bytes in all:
//   0  "VKLD"                 magic
//   4  u16 format version     1
//   6  u16 header size        32
//   8  u32 image length       35216
//  12  u32 load address       where the boot monitor places the first stage
//  16  u32 entry offset       where it jumps to, from the start of the image
//  20  u32 body CRC-32        of bytes 32 .. length-1
//  24  u32 build number
//  28  u32 header CRC-32      of bytes 0 .. 27
//  32  body: the identity strings of the first stage, then deterministic
//      pseudo-random "code" from a fixed seed.
// The module needs no copy of the file: the header and the two CRCs tell the
// right first stage from a wrong or damaged one.
//
// Pure functions; any thread. Failures are reported in the returned value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drovik::sim {

inline constexpr size_t kLoaderImageSize = 35216;
inline constexpr size_t kLoaderHeaderSize = 32;
inline constexpr uint16_t kLoaderFormatVersion = 1;
inline constexpr uint32_t kLoaderLoadAddress = 0x20000000u;
inline constexpr uint32_t kLoaderEntryOffset = 0x00000040u;
inline constexpr uint32_t kLoaderBuildNumber = 0x00000301u;

// The first stage, byte for byte the same on every call and every machine.
std::vector<uint8_t> MakeLoaderImage();

struct LoaderCheck {
    bool ok = false;
    std::string reason;  // empty when ok, else what is wrong ("bad magic", ...)
};

// Checks header and CRCs of the first `size` bytes at `data` (which may be
// longer than the image, e.g. padded to whole frames).
LoaderCheck CheckLoaderImage(const uint8_t* data, size_t size);

}  // namespace drovik::sim
