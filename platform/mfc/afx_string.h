// afx_string.h - CString, the layer's text string.
//
// A CString owns a NUL-terminated run of chars (8-bit text; the program's texts
// are ASCII and anything else passes through as UTF-8). It converts to and
// from const char*, formats printf-style, loads texts from the string table
// (afx_resource.h) and compares byte-wise.
//
// Thread rules: a CString is a value; one object is used by one thread at a
// time, like any std::string. LoadString reads the process-wide string table,
// which any thread may read.
// Failures: LoadString returns FALSE (string left empty) for an unknown or
// empty id; Format of a bad format yields an empty string.
#pragma once

#include "platform/win32/win32.h"

#include <compare>
#include <string>

class CString {
public:
    CString() = default;
    CString(LPCSTR psz) : text_(psz ? psz : "") {}  // NOLINT: converts implicitly by design
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCSTR psz) {
        text_ = psz ? psz : "";
        return *this;
    }

    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    operator LPCSTR() const { return text_.c_str(); }  // NOLINT: the class's purpose

    // printf-style; replaces the content.
    void Format(LPCSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // The text of string resource nID. TRUE when it exists and is not empty.
    BOOL LoadString(UINT nID);

    // <0, 0, >0 as strcmp.
    int Compare(LPCSTR psz) const;

    CString& operator+=(const CString& s) {
        text_ += s.text_;
        return *this;
    }
    CString& operator+=(LPCSTR psz) {
        if (psz) text_ += psz;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, LPCSTR b) { return CString(a) += b; }
    friend CString operator+(LPCSTR a, const CString& b) { return CString(a) += b; }

    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
    friend std::strong_ordering operator<=>(const CString& a, const CString& b) {
        return a.text_ <=> b.text_;
    }
    friend std::strong_ordering operator<=>(const CString& a, LPCSTR b) { return a.Compare(b) <=> 0; }

private:
    std::string text_;
};
