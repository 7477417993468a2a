// A thin UTF-8 string in the manner of the classic CString: the text type of the system's
// interfaces. It stays a type of its own (not an alias of std::string) because the byte
// stream writes it in the stream's charset while a std::string is written as raw bytes.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

// Owns its text in a single std::string. Lengths and indexes count bytes, so "é" has length 2. The
// constructors, assignments, operators and comparisons taking a const char* treat null as an empty
// text.
class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    // Takes exactly len bytes, zero bytes included, so s must have that many; len of 0 or less
    // gives an empty string.
    CString(const char* s, int len) : m_s(s ? std::string(s, len > 0 ? size_t(len) : 0) : std::string()) {}
    CString(const std::string& s) : m_s(s) {}
    CString(std::string&& s) : m_s(std::move(s)) {}
    // Explicit, so a view is copied into a CString only where the code asks for it.
    explicit CString(std::string_view s) : m_s(s) {}
    // The character comes first: CString('0', 3) is "000".
    CString(char c, int count) : m_s(count > 0 ? size_t(count) : 0, c) {}

    int GetLength() const { return int(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // The pointer belongs to this object and is good only until the text changes or the object
    // goes away.
    const char* GetString() const { return m_s.c_str(); }
    // This conversion does not happen for arguments passed through "...", so printf-style calls
    // need GetString.
    operator const char*() const { return m_s.c_str(); }
    // Gives the full text even with zero bytes inside, where a reader of GetString stops at the
    // first one.
    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }
    std::string_view view() const { return m_s; }

    // at() throws std::out_of_range for a bad index. A negative one becomes a huge size_t and
    // throws too.
    char GetAt(int i) const { return m_s.at(size_t(i)); }
    void SetAt(int i, char c) { m_s.at(size_t(i)) = c; }

    CString& operator=(const char* s) { m_s = s ? s : ""; return *this; }
    CString& operator=(const std::string& s) { m_s = s; return *this; }
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    // Null appends nothing.
    CString& operator+=(const char* s) { if (s) m_s += s; return *this; }
    CString& operator+=(char c) { m_s += c; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_s != b.m_s; }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    // Orders by byte value, without regard to language or case.
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    // printf-style formatting; any length (the caller applies its own limits)
    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The caller starts and ends ap; its value is not usable after the call.
    void FormatV(const char* fmt, va_list ap);
    void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A static function has no hidden this argument, so the format is argument 1 here and 2 in the
    // member functions above.
    static CString Formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(char c, int start = 0) const;
    int Find(const char* s, int start = 0) const;
    int ReverseFind(char c) const;
    int Replace(char from, char to);
    int Replace(const char* from, const char* to);
    int Remove(char c);
    int Insert(int index, const char* s);
    int Delete(int index, int count = 1);
    CString& Trim();
    CString& Trim(const char* chars);
    // By default blanks, tabs and line ends are cut; chars is a set of single bytes, not a prefix.
    CString& TrimLeft(const char* chars = " \t\r\n");
    CString& TrimRight(const char* chars = " \t\r\n");
    CString& MakeUpper();
    CString& MakeLower();
    int Compare(const char* s) const;
    int CompareNoCase(const char* s) const;

private:
    std::string m_s;
};
