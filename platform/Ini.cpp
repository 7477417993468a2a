/*
 * Parses INI text into a list of lines, each keeping its raw text beside the name and value cut
 * from it, and writes the raw texts back. Lookups scan that list in file order, with names
 * compared by IEquals, so edits only have to replace, insert or erase lines. The profile functions
 * at the end build a CIniFile for one call: a read loads the file and looks up one value, and a
 * write loads, sets and saves while holding ProfileFileLock. Nothing is cached between calls, so
 * each one sees the file as it is on disk.
 */
#include "platform/Ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"

namespace {

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Only A to Z are folded, whatever the locale; bytes of UTF-8 sequences must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool HasBreakOrNul(std::string_view s) {
    // The length 3 is given because a view made from the literal alone would end before the NUL.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Leading decimal digits in the profile manner.
int ParseProfileInt(std::string_view v) {
    v = Trim(v);
    if (v.empty() || v[0] < '0' || v[0] > '9') return 0;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stops before the next digit could overflow: 99999999999 gives 2147483647.
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    // s[n] is the first byte dropped. While it is a continuation byte the cut would fall inside a
    // sequence, so it moves back to the lead byte: "aé" (61 C3 A9) cut to 2 goes from n = 2 to n =
    // 1 and leaves "a".
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

}  // namespace

CIniFile::LoadResult CIniFile::Load(const std::string& path) {
    m_lines.clear();
    m_eol = "\n";
    m_bom = false;
    m_badLine = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A path that runs through something other than a folder counts as missing too. The
        // difference matters to WriteProfileString, which goes on after Missing but gives up after
        // Unreadable.
        return errno == ENOENT || errno == ENOTDIR ? LoadResult::Missing : LoadResult::Unreadable;
    }
    // A settings file past 1 MiB is not read (every profile-style read reads the whole
    // file): Unreadable, as a file that is not a regular one.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxIniFileBytes) return LoadResult::Unreadable;
    std::string text;
    if (!fsx::ReadFile(path, text)) return LoadResult::Unreadable;
    return Parse(text) ? LoadResult::Ok : LoadResult::Malformed;
}

bool CIniFile::Parse(std::string_view text) {
    m_lines.clear();
    m_eol = "\n";
    m_bom = false;
    m_badLine = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        m_bom = true;
        text.remove_prefix(3);
    }
    size_t firstNl = text.find('\n');
    // The first line break decides the ending that Text() gives to all lines.
    if (firstNl != std::string_view::npos && firstNl > 0 && text[firstNl - 1] == '\r') m_eol = "\r\n";
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A final line break ends the last line and does not start an empty one: "a=1\n" is one
        // line, "a=1\n\n" is two.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ++lineNo;
        Line line;
        line.raw = std::string(raw);
        std::string_view t = Trim(raw);
        // A NUL marks the line as malformed, but the line still gets its kind below and can be
        // found by name.
        bool bad = raw.find('\0') != std::string_view::npos;
        if (t.empty()) {
            line.kind = Kind::Blank;
        } else if (t[0] == ';' || t[0] == '#') {
            line.kind = Kind::Comment;
        } else if (t[0] == '[') {
            // The first ']' ends the name. Text after it stays in raw only, so "[Port] x" is the
            // section "Port" and is saved unchanged.
            size_t close = t.find(']');
            if (close == std::string_view::npos) {
                line.kind = Kind::Other;
                bad = true;
            } else {
                line.kind = Kind::Section;
                line.name = std::string(Trim(t.substr(1, close - 1)));
            }
        } else {
            // The first '=' splits the line, so a value may hold more of them: "a=b=c" is key "a"
            // with value "b=c".
            size_t eq = t.find('=');
            if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) {
                line.kind = Kind::Other;
                bad = true;
            } else {
                line.kind = Kind::Key;
                line.name = std::string(Trim(t.substr(0, eq)));
                line.value = std::string(Trim(t.substr(eq + 1)));
            }
        }
        if (bad && m_badLine == 0) m_badLine = lineNo;
        m_lines.push_back(std::move(line));
    }
    return m_badLine == 0;
}

// Built from raw, not from name and value, so a line that was not changed keeps its own spacing.
// Code that changes a line must therefore update raw as well.
std::string CIniFile::Text() const {
    std::string out;
    if (m_bom) out = "\xEF\xBB\xBF";
    for (const Line& l : m_lines) {
        out += l.raw;
        out += m_eol;
    }
    return out;
}

bool CIniFile::Save(const std::string& path) const {
    return fsx::WriteFileAtomic(path, Text());
}

long CIniFile::FindSection(std::string_view section) const {
    // Gives the first block when a section appears twice; Set puts new keys there.
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && IEquals(m_lines[i].name, section)) return long(i);
    }
    return -2;
}

long CIniFile::FindKey(std::string_view section, std::string_view key) const {
    // Every block of the section counts (a section may appear twice); the first key wins.
    bool inside = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line& l = m_lines[i];
        if (l.kind == Kind::Section) {
            // Each header switches the match on or off, so keys before the first header belong to
            // no section and are not found.
            inside = IEquals(l.name, section);
        } else if (inside && l.kind == Kind::Key && IEquals(l.name, key)) {
            return long(i);
        }
    }
    return -1;
}

bool CIniFile::HasSection(std::string_view section) const { return FindSection(section) >= 0; }

bool CIniFile::HasKey(std::string_view section, std::string_view key) const {
    return FindKey(section, key) >= 0;
}

bool CIniFile::Get(std::string_view section, std::string_view key, std::string& value) const {
    long i = FindKey(section, key);
    if (i < 0) return false;
    // Assigned only on success: a caller's value is left as it was when the key is missing.
    value = m_lines[size_t(i)].value;
    return true;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    std::string v;
    if (!Get(section, key, v)) return std::string(def);
    return v;
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    std::string v;
    if (!Get(section, key, v)) return def;
    return ParseProfileInt(v);
}

bool CIniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // Trimmed as Parse trims, so that the names and value read back from the saved file equal
    // those held here. The checks for emptiness come after this, and key[0] below relies on them.
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    if (section.empty() || key.empty()) return false;
    if (HasBreakOrNul(section) || HasBreakOrNul(key) || HasBreakOrNul(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos || key[0] == ';' || key[0] == '#' || key[0] == '[')
        return false;

    // FindKey looks through all blocks of the section, so a key in a later block is changed there
    // and not added to the first.
    long k = FindKey(section, key);
    if (k >= 0) {
        Line& l = m_lines[size_t(k)];
        l.value = std::string(value);
        // The line is rebuilt from the stored name, so spaces around the old '=' go: " Port = 1"
        // set to 2 becomes "Port=2".
        l.raw = l.name + "=" + l.value;
        return true;
    }
    Line nl;
    nl.kind = Kind::Key;
    nl.name = std::string(key);
    nl.value = std::string(value);
    nl.raw = nl.name + "=" + nl.value;
    long s = FindSection(section);
    if (s < 0) {
        // A new section at the end, set off by a blank line.
        if (!m_lines.empty() && m_lines.back().kind != Kind::Blank) m_lines.push_back(Line{Kind::Blank, "", "", ""});
        Line sl;
        sl.kind = Kind::Section;
        sl.name = std::string(section);
        sl.raw = "[" + sl.name + "]";
        m_lines.push_back(std::move(sl));
        m_lines.push_back(std::move(nl));
        return true;
    }
    // After the last key (or the header) of the first block of the section, so that
    // blank lines and comments that lead into the next section stay in front of it.
    size_t at = size_t(s) + 1;
    for (size_t i = size_t(s) + 1; i < m_lines.size() && m_lines[i].kind != Kind::Section; ++i) {
        // Lines that were not understood count as content too, so the new key goes after them.
        // With the header at 0, a key at 1 and a blank at 2, at is 2 and the key lands before the
        // blank.
        if (m_lines[i].kind == Kind::Key || m_lines[i].kind == Kind::Other) at = i + 1;
    }
    m_lines.insert(m_lines.begin() + long(at), std::move(nl));
    return true;
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, int value) {
    return Set(section, key, std::to_string(value));
}

bool CIniFile::Remove(std::string_view section, std::string_view key) {
    long k = FindKey(section, key);
    if (k < 0) return false;
    // Only the first match goes. If the key stands twice, the later line is the one that reads
    // find from now on.
    m_lines.erase(m_lines.begin() + k);
    return true;
}

bool CIniFile::RemoveSection(std::string_view section) {
    bool removed = false;
    for (size_t i = 0; i < m_lines.size();) {
        if (m_lines[i].kind == Kind::Section && IEquals(m_lines[i].name, section)) {
            // A block runs to the next header, so comments and blank lines in front of that header
            // are removed with it.
            size_t end = i + 1;
            while (end < m_lines.size() && m_lines[end].kind != Kind::Section) ++end;
            // i is not advanced here: after the erase it already points at the header that
            // followed, which may be another block of the same section.
            m_lines.erase(m_lines.begin() + long(i), m_lines.begin() + long(end));
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

std::vector<std::string> CIniFile::Sections() const {
    std::vector<std::string> out;
    for (const Line& l : m_lines) {
        if (l.kind != Kind::Section) continue;
        bool seen = false;
        for (const std::string& s : out) seen = seen || IEquals(s, l.name);
        if (!seen) out.push_back(l.name);
    }
    return out;
}

// Collects over all blocks of the section, as FindKey does, and lists a repeated key once.
std::vector<std::string> CIniFile::Keys(std::string_view section) const {
    std::vector<std::string> out;
    bool inside = false;
    for (const Line& l : m_lines) {
        if (l.kind == Kind::Section) {
            inside = IEquals(l.name, section);
        } else if (inside && l.kind == Kind::Key) {
            bool seen = false;
            for (const std::string& k : out) seen = seen || IEquals(k, l.name);
            if (!seen) out.push_back(l.name);
        }
    }
    return out;
}

std::string ProfileText(std::string v, size_t maxLen) {
    // At least two characters are needed, so that a lone quote is not taken as both ends. The
    // quotes go before the cut and do not count towards maxLen.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return CutUtf8(std::move(v), maxLen);
}

std::mutex& ProfileFileLock() {
    // Made on first use, which C++ guarantees to be thread-safe, so it can be used even while
    // other static objects are being set up.
    static std::mutex lock;
    return lock;
}

CString GetProfileString(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view def, size_t maxLen) {
    CIniFile ini;
    std::string v;
    // The result can be ignored: a missing or unreadable file leaves an empty document, which
    // leads to def, and a malformed one still serves the keys it holds.
    ini.Load(path);
    if (!ini.Get(section, key, v)) return CString(CutUtf8(std::string(def), maxLen));
    return CString(ProfileText(std::move(v), maxLen));
}

int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int def) {
    CIniFile ini;
    ini.Load(path);
    // Works on the raw value without ProfileText, so a number in quotes does not start with a
    // digit and gives 0.
    return ini.GetInt(section, key, def);
}

bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value) {
    // Held from load to save; otherwise two threads could load the same text and the later save
    // would drop the other's value.
    std::lock_guard<std::mutex> hold(ProfileFileLock());
    CIniFile ini;
    CIniFile::LoadResult r = ini.Load(path);
    // Going on with the empty document would replace the existing file by one that holds this
    // value alone. A missing file is fine and gets created by the save.
    if (r == CIniFile::LoadResult::Unreadable) return false;
    if (!ini.Set(section, key, value)) return false;
    return ini.Save(path);
}

bool WriteProfileInt(const std::string& path, std::string_view section, std::string_view key,
                     int value) {
    return WriteProfileString(path, section, key, std::to_string(value));
}
