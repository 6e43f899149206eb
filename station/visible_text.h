// visible_text.h - what a position's label and a station's name may hold:
// text a person sees as it is stored and tells apart from other text, since
// it is how the operator finds a position on the fixture and how the line
// tells stations apart in the records. Both are refused, before any port is
// touched, when they are
//   - not valid UTF-8 (a stray byte, an overlong form, a surrogate);
//   - holding a control character (C0, DEL, C1: an escape sequence or a
//     carriage return rewrites what a terminal shows);
//   - holding a bidirectional control (U+202A..U+202E overrides and
//     embeddings, U+2066..U+2069 isolates, U+200E, U+200F, U+061C: they
//     reorder the text around them on screen);
//   - holding a zero-width or other invisible character (U+200B..U+200D,
//     U+2060, U+FEFF, the soft hyphen, variation selectors, tags and the
//     other default-ignorable and format characters), a noncharacter, or a
//     space that looks like the plain one but is another (U+00A0, U+2000..
//     U+200A, U+202F, U+205F, U+1680): two names that look the same must be
//     the same;
//   - empty, only spaces, or beginning or ending with a space;
//   - longer than kMaxLabelCharacters (a label) or kMaxStationNameCharacters
//     (a station name, whose limit is the longest host name, the default
//     name), counted in characters.
// A station name is also refused when it spans more than one line. Ordinary
// letters of any script ("Prüfplatz-3", "工位1") are plain text.
//
// Pure; any thread. The ...Problem functions never fail: they return why
// the text is refused, or "".
#pragma once

#include <cstddef>
#include <string>

namespace drovik::station {

// A label names one position of a fixture ("A1", "Prüfplatz-3") and is shown
// in every line, tile and log name about it. 48 characters of up to 4 bytes
// each keep a log's name (a "_" a byte, a hash, ".log") within the 255 bytes
// a file name may have.
constexpr std::size_t kMaxLabelCharacters = 48;
// A station name goes into every record ("line2-station3").
constexpr std::size_t kMaxStationNameCharacters = 64;

// Why label cannot be a position's label, as the rest of a sentence that
// begins with the label ("holds U+200B (a zero-width character), which
// nobody sees"); "" when it can.
std::string LabelProblem(const std::string& label);

// LabelProblem without the length limit: for a device path that stands as
// its own label, which the file system bounds.
std::string UnseenTextProblem(const std::string& text);

// Why name cannot be a station's name, as LabelProblem says it; "" when it can.
std::string StationNameProblem(const std::string& name);

// Whether text holds a C0 or C1 control character or DEL (valid UTF-8 or not).
bool HoldsControl(const std::string& text);

// text fit to be quoted in a message: controls as \xNN (a C1 control as
// both its bytes, \xC2\x9B), bytes that are no UTF-8 as \xNN, every other
// character the rules above refuse as <U+202E>; the rest as it is.
std::string Escaped(const std::string& text);

}  // namespace drovik::station
