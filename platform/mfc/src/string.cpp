// string.cpp - CString's formatting, loading and comparing.
#include "platform/mfc/afx_string.h"

#include "platform/mfc/afx_resource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// vsnprintf into a std::string of the exact length; "" for a bad format.
std::string FormatV(const char* format, va_list args) {
    if (format == nullptr) return {};
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses a copy because vsnprintf consumes its va_list and the
    // second pass needs the arguments again.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string out(static_cast<size_t>(length), '\0');
    // The extra byte is for the terminator, which lands on the string's own: "abc" has length 3
    // and 4 bytes are written.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

void CString::Format(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // The result is built apart from text_, so an argument may point into this string's old text.
    text_ = FormatV(pszFormat, args);
    va_end(args);
}

BOOL CString::LoadString(UINT nID) {
    std::string text;
    if (!AfxFindString(nID, text)) {
        text_.clear();
        return FALSE;
    }
    text_ = std::move(text);
    // A string that is found but empty also returns FALSE.
    return text_.empty() ? FALSE : TRUE;
}

int CString::Compare(LPCSTR psz) const { return std::strcmp(text_.c_str(), psz ? psz : ""); }
