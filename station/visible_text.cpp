// visible_text.cpp - see visible_text.h.
#include "station/visible_text.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace drovik::station {

namespace {

// What one character of a label or a name is to a person reading it.
enum class Seen {
    Plain,
    Space,           // U+0020, or U+3000 in CJK text: a space one sees as such
    Control,         // C0 (but line breaks), DEL, C1
    LineBreak,       // LF, VT, FF, CR, NEL, U+2028, U+2029
    Bidi,            // reorders the text around it
    ZeroWidth,       // takes no room at all
    Invisible,       // another format or default-ignorable character
    Noncharacter,    // U+FFFE, U+FDD0..U+FDEF and their like
    LookalikeSpace,  // looks like U+0020 but compares as another character
};

struct Range {
    char32_t first;
    char32_t last;
};

bool In(char32_t c, std::initializer_list<Range> ranges) {
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

Seen SeenAs(char32_t c) {
    if (c == 0x20 || c == 0x3000) return Seen::Space;
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return Seen::LineBreak;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return Seen::Control;
    if (c < 0xA0) return Seen::Plain;
    if (In(c, {{0x061C, 0x061C}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}})) return Seen::Bidi;
    if (In(c, {{0x180E, 0x180E}, {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFEFF, 0xFEFF}})) return Seen::ZeroWidth;
    // The default-ignorable code points and the format characters (Cf) that
    // are left: none of them shows where it stands.
    if (In(c, {{0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x06DD, 0x06DD},
               {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
               {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2061, 0x2065},   {0x206A, 0x206F},
               {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
               {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
               {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}}))
        return Seen::Invisible;
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return Seen::Noncharacter;
    if (In(c, {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}}))
        return Seen::LookalikeSpace;
    return Seen::Plain;
}

// One character of a text: its code point and its bytes, or one byte that
// is no UTF-8 (overlong, a surrogate, above U+10FFFF, cut short).
struct Character {
    char32_t code = 0;
    std::size_t at = 0;
    std::size_t size = 1;
    bool bValid = false;
};

std::vector<Character> Decoded(const std::string& text) {
    std::vector<Character> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        Character c;
        c.at = i;
        std::size_t n = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            n = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            n = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            n = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            n = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        bool bValid = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; bValid && k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            bValid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        bValid = bValid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (bValid) {
            c.code = code;
            c.size = n;
            c.bValid = true;
        } else {
            c.code = lead;
        }
        characters.push_back(c);
        i += c.size;
    }
    return characters;
}

std::string Hex(char32_t code, int nDigits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", nDigits, static_cast<unsigned>(code));
    return text;
}

std::string CodeName(char32_t code) { return "U+" + Hex(code, 4); }

// Why text cannot be a label or a name; "" when it can. what names it in the
// advice ("label", "station name"); nMax is its limit in characters, 0 for none.
std::string Problem(const std::string& text, const std::string& what, std::size_t nMax, bool bOneLine) {
    const std::string advice = "; write the " + what + " in plain, visible text";
    if (text.empty()) return "is empty; give a " + what;
    const std::vector<Character> characters = Decoded(text);
    bool bAllSpaces = true;
    for (const Character& c : characters) {
        const std::string shown = Escaped(text.substr(c.at, c.size));
        if (!c.bValid)
            return "is not valid UTF-8 (byte " + std::to_string(c.at + 1) + ", " + shown + ", begins no character)" +
                   advice;
        const std::string code = CodeName(c.code);
        switch (SeenAs(c.code)) {
            case Seen::Plain:
                bAllSpaces = false;
                break;
            case Seen::Space:
                break;
            case Seen::LineBreak:
                if (bOneLine)
                    return "spans more than one line (a line break, " + shown + "); a " + what + " is one line";
                return "holds a line break (" + shown + ")" + advice;
            case Seen::Control:
                return "holds a control character (" + shown + ")" + advice;
            case Seen::Bidi:
                return "holds " + code + ", a bidirectional control that reorders the text around it on screen" +
                       advice;
            case Seen::ZeroWidth:
                return "holds " + code + ", a zero-width character that nobody sees" + advice;
            case Seen::Invisible:
                return "holds " + code + ", an invisible format character" + advice;
            case Seen::Noncharacter:
                return "holds " + code + ", which is no character" + advice;
            case Seen::LookalikeSpace:
                return "holds " + code + ", a space that looks like a plain one but is another character; use a "
                                         "plain space";
        }
    }
    if (bAllSpaces) return "is only spaces; give a " + what + " one can read";
    if (SeenAs(characters.front().code) == Seen::Space || SeenAs(characters.back().code) == Seen::Space)
        return "begins or ends with a space, which nobody sees; remove it";
    if (nMax != 0 && characters.size() > nMax)
        return "is " + std::to_string(characters.size()) + " characters long; a " + what + " has at most " +
               std::to_string(nMax);
    return "";
}

}  // namespace

std::string LabelProblem(const std::string& label) { return Problem(label, "label", kMaxLabelCharacters, false); }

std::string UnseenTextProblem(const std::string& text) { return Problem(text, "label", 0, false); }

std::string StationNameProblem(const std::string& name) {
    return Problem(name, "station name", kMaxStationNameCharacters, true);
}

bool HoldsControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
    }
    return false;
}

std::string Escaped(const std::string& text) {
    std::string shown;
    for (const Character& c : Decoded(text)) {
        if (!c.bValid || c.code < 0x20 || c.code == 0x7F) {
            shown += "\\x" + Hex(c.code, 2);
        } else if (c.code >= 0x80 && c.code <= 0x9F) {
            shown += "\\xC2\\x" + Hex(c.code, 2);
        } else if (const Seen seen = SeenAs(c.code); seen == Seen::Plain || seen == Seen::Space) {
            shown += text.substr(c.at, c.size);
        } else {
            shown += "<" + CodeName(c.code) + ">";
        }
    }
    return shown;
}

}  // namespace drovik::station
