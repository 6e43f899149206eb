// LineRecognizer.h - recognises one fixed word ended by a carriage return in
// the module's byte stream, without parsing lines.
//
// State k means the first k characters of the word have arrived in order,
// possibly with ignored bytes between them. The word's first character sets
// the state to 1 from any state; its k-th character moves k-1 to k and drops
// any other state to 0; a carriage return in the final state recognises the
// line and in any other state drops to 0; every other byte (line feed, other
// case, digits not in the word, bytes 128 to 255) leaves the state unchanged.
// The words' characters are all different, so every byte has one transition.
// Pure and single-threaded; Feed never fails.
#pragma once

class CLineRecognizer {
public:
    explicit CLineRecognizer(const char* pszWord);

    // Feeds one received byte; true when it completed the line (the caller
    // then stops feeding).
    bool Feed(char c);

    int State() const { return m_nState; }

private:
    const char* m_pszWord;
    int m_nLength;
    int m_nState = 0;
};

// The three lines of the module.
inline constexpr const char kResetWord[] = "ROM-DN";    // the boot monitor's announcement
inline constexpr const char kSyncWord[] = "synch";      // the first stage's announcement
inline constexpr const char kIdentityWord[] = "VORKA01";  // the first stage's identity line
