// ProtocolLimits.h - the numbers of the conversation with the module, in one
// place: the code, the tests and the benchmarks all take them from here.
//
// Texts that name one of them spell it out ("after four attempts"); a
// static_assert beside such a text ties it to its constant. Constants only.
#pragma once

#include <cstdint>

// A frame goes out at most this many times before it is given up.
constexpr int kFrameAttempts = 4;
// A reply that has not come this long after the checksum line counts as a
// failed attempt. A frame takes about 0.4 s on the wire at 57600 baud, and an
// adapter may still hold all of it when the flush returns.
constexpr std::uint32_t kReplyLimitMs = 3000;

// The pauses of a download.
constexpr std::uint32_t kPauseBeforeFirstStageMs = 200;  // after the reset answer
constexpr std::uint32_t kPauseBeforeImageMs = 100;       // after the start-block line
constexpr std::uint32_t kPauseAfterProgMs = 5000;        // the module programs the block meanwhile

// The start block the worker sets before every attempt.
constexpr std::uint8_t kStartBlock = 4;

// The most image bytes the block table carries from the start block: 59 blocks
// of 65536 and 7 of 8192 (table entries 5 to 70).
constexpr long long kImageCapacity = 59LL * 65536 + 7LL * 8192;
static_assert(kImageCapacity == 3923968);

// The longest the download window waits for its worker after a Cancel before
// it ends the worker by force; a stopped command-line unit gets the same.
constexpr std::uint32_t kWorkerEndLimitMs = 3000;
