// FrameFormat.h - the bytes of a frame and of the module's reply to it.
//
// A frame is an address line ("%08X\r", 9 bytes), 2048 data bytes and a
// checksum line ("%04X\r", 5 bytes; the XOR of the data, so always "00xx").
// The module answers every frame with a 13-byte reply: bytes 0-7 echo the
// address digits, byte 8 is the status ("0" = accepted), 9-12 are not looked at.
//
// CReplyGatherer collects the reads of one reply into a 128-byte area and
// judges it on its first 13 bytes, whichever reads delivered them; it never
// writes beyond its area, whatever the reads bring. A reply to an earlier
// frame (one that came after the reply limit, or the answer to a resend that
// such a late reply had already settled) can be told and dropped, so it does
// not fail the frames after it. Pure, single-threaded.
#pragma once

#include <cstdint>

constexpr int kFrameSize = 2048;
constexpr int kAddressLineLength = 9;
constexpr int kChecksumLineLength = 5;
constexpr int kReplyLength = 13;
constexpr int kReplyAreaSize = 128;
constexpr int kReplyReadSize = 32;  // the most one read of a reply asks for
// No frame: no address line ever carries it (frames lie at multiples of 2048).
constexpr std::uint32_t kNoFrame = 0xFFFFFFFFu;

// The XOR of the frame's 2048 bytes.
std::uint8_t FrameChecksum(const std::uint8_t* pFrame);

// "%08X\r" into pszLine (at least 10 bytes); "%04X\r" into pszLine (at least 6).
void FormatAddressLine(char* pszLine, std::uint32_t dwAddress);
void FormatChecksumLine(char* pszLine, std::uint32_t dwChecksum);

// The count of frames for a byte count, a remainder counting as one more.
constexpr int FrameCount(long long nBytes) { return static_cast<int>((nBytes + kFrameSize - 1) / kFrameSize); }
// A byte count raised to whole frames (0 stays 0).
constexpr long long WholeFrames(long long nBytes) { return FrameCount(nBytes) * static_cast<long long>(kFrameSize); }

class CReplyGatherer {
public:
    CReplyGatherer() { Reset(); }

    // Clears the area and the count for a new reply.
    void Reset();
    // Appends one read's bytes (at most the space left in the area is kept)
    // and returns true once at least 13 bytes have been gathered.
    bool Add(const std::uint8_t* pBytes, int nCount);
    int Count() const { return m_nCount; }
    // Space left for the next read, at most 32.
    int NextReadSize() const;
    // True when the first 8 gathered bytes are the address line's digits and
    // byte 8 is "0". Bytes gathered beyond 13 (noise that followed the reply in
    // the same burst) do not matter; bytes ahead of the reply make it fail, so
    // a reply behind stray bytes costs one resend of its frame.
    bool Accepts(const char* pszAddressLine) const;
    // True when the first 8 gathered bytes are the address line's digits,
    // whatever the status byte says.
    bool NamesAddress(const char* pszAddressLine) const;
    // True when the first 13 gathered bytes are a stale reply: they name a
    // frame sent before dwCurrent in this call (addresses 0, 0x800, ... below
    // it) or dwPreviousLast (the previous call's last frame; kNoFrame: none),
    // and not dwCurrent. Noise and a reply to a later frame are not stale.
    bool StartsWithStaleReply(std::uint32_t dwCurrent, std::uint32_t dwPreviousLast) const;
    // Drops the first 13 gathered bytes and keeps what followed them.
    void DropReply();
    const std::uint8_t* Bytes() const { return m_Reply; }

private:
    std::uint8_t m_Reply[kReplyAreaSize];
    int m_nCount;
};
