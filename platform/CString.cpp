/*
 * Implements the formatting, searching and editing methods of CString on top of one std::string.
 * The printf-style methods all pass through FormatV. Positions and counts are bytes, not
 * characters, so a cut can fall inside a multi-byte UTF-8 character. Arguments out of range are
 * mostly clamped or give an empty result or -1 instead of throwing.
 */
#include "platform/CString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

void CString::FormatV(const char* fmt, va_list ap) {
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt ? fmt : "", ap);
    if (n < 0) {
        m_s.clear();
    } else if (size_t(n) < sizeof small) {
        m_s.assign(small, size_t(n));
    } else {
        // n excludes the terminator. A result of 600 bytes does not fit the 512-byte buffer: the
        // string grows to 601, is formatted again and is cut back to 600.
        m_s.resize(size_t(n) + 1);
        vsnprintf(m_s.data(), m_s.size(), fmt, ap2);
        m_s.resize(size_t(n));
    }
    va_end(ap2);
}

void CString::Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    FormatV(fmt, ap);
    va_end(ap);
}

void CString::AppendFormat(const char* fmt, ...) {
    // Formatted into a temporary first, so an argument may point into this string's own text.
    CString t;
    va_list ap;
    va_start(ap, fmt);
    t.FormatV(fmt, ap);
    va_end(ap);
    m_s += t.m_s;
}

CString CString::Formatted(const char* fmt, ...) {
    CString t;
    va_list ap;
    va_start(ap, fmt);
    t.FormatV(fmt, ap);
    va_end(ap);
    return t;
}

CString CString::Left(int n) const {
    if (n <= 0) return CString();
    // substr stops at the end of the text, so an n beyond the length returns it whole.
    return CString(m_s.substr(0, size_t(n)));
}

CString CString::Right(int n) const {
    if (n <= 0) return CString();
    if (size_t(n) >= m_s.size()) return *this;
    return CString(m_s.substr(m_s.size() - size_t(n)));
}

CString CString::Mid(int first) const {
    if (first < 0) first = 0;
    if (size_t(first) >= m_s.size()) return CString();
    return CString(m_s.substr(size_t(first)));
}

CString CString::Mid(int first, int count) const {
    // A negative start becomes 0 without shortening count: Mid(-2, 3) of "abcde" is "abc".
    if (first < 0) first = 0;
    if (count <= 0 || size_t(first) >= m_s.size()) return CString();
    return CString(m_s.substr(size_t(first), size_t(count)));
}

int CString::Find(char c, int start) const {
    if (start < 0) start = 0;
    auto p = m_s.find(c, size_t(start));
    return p == std::string::npos ? -1 : int(p);
}

int CString::Find(const char* s, int start) const {
    // A negative start finds nothing here, while the search for a single character treats it as 0.
    if (!s || start < 0) return -1;
    auto p = m_s.find(s, size_t(start));
    return p == std::string::npos ? -1 : int(p);
}

int CString::ReverseFind(char c) const {
    auto p = m_s.rfind(c);
    return p == std::string::npos ? -1 : int(p);
}

int CString::Replace(char from, char to) {
    int n = 0;
    for (auto& c : m_s)
        if (c == from) { c = to; ++n; }
    return n;
}

int CString::Replace(const char* from, const char* to) {
    if (!from || !*from) return 0;
    std::string f(from), t(to ? to : "");
    int n = 0;
    size_t pos = 0;
    while ((pos = m_s.find(f, pos)) != std::string::npos) {
        m_s.replace(pos, f.size(), t);
        // Continues behind the inserted text, so a replacement that contains the search text
        // cannot loop forever. Replacing "a" by "aa" in "aba" gives "aabaa" and returns 2.
        pos += t.size();
        ++n;
    }
    return n;
}

int CString::Remove(char c) {
    auto before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return int(before - m_s.size());
}

int CString::Insert(int index, const char* s) {
    if (index < 0) index = 0;
    // An index past the end appends.
    if (size_t(index) > m_s.size()) index = int(m_s.size());
    m_s.insert(size_t(index), s ? s : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    // An index outside the text changes nothing; a count past the end deletes up to the end.
    if (index >= 0 && count > 0 && size_t(index) < m_s.size()) m_s.erase(size_t(index), size_t(count));
    return GetLength();
}

CString& CString::Trim() { return TrimLeft().TrimRight(); }
CString& CString::Trim(const char* chars) { return TrimLeft(chars).TrimRight(chars); }

CString& CString::TrimLeft(const char* chars) {
    auto p = m_s.find_first_not_of(chars);
    // No other character found means the text is empty or consists only of characters to trim.
    if (p == std::string::npos) m_s.clear();
    else m_s.erase(0, p);
    return *this;
}

CString& CString::TrimRight(const char* chars) {
    auto p = m_s.find_last_not_of(chars);
    if (p == std::string::npos) m_s.clear();
    else m_s.erase(p + 1);
    return *this;
}

CString& CString::MakeUpper() {
    // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast. Conversion goes byte by byte.
    for (auto& c : m_s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : m_s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

// Null compares like an empty text.
int CString::Compare(const char* s) const { return std::strcmp(m_s.c_str(), s ? s : ""); }
int CString::CompareNoCase(const char* s) const { return strcasecmp(m_s.c_str(), s ? s : ""); }
