// INI settings files: the one reader/writer of the system.
//
// - Section and key names match without regard to case (ASCII).
// - Everything the reader does not touch is kept on save: unknown sections and keys,
//   comments, blank lines, the order of lines, the line ending and a UTF-8 byte-order mark.
//   A changed key keeps its line; a new key goes after the last key of its section; a new
//   section goes to the end. Existing section and key spellings are kept.
// - Saving is atomic (temporary file + rename): a crash leaves the old or the new file.
//
// The profile-style helpers read or write one value of a file on disk, the way the
// settings code of the system expects: texts are kept to 259 characters, integers are
// decimal (not a number or negative gives 0, missing gives the default).
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CString.h"

// The largest settings file read: a larger one loads as Unreadable, unread (every
// profile-style read below reads the whole file).
constexpr long long kMaxIniFileBytes = 1024 * 1024;

class CIniFile {
public:
    enum class LoadResult { Ok, Missing, Unreadable, Malformed };

    CIniFile() = default;

    // Reads a file. Missing leaves an empty document; Unreadable (not a regular file,
    // no permission, read error) leaves an empty document; Malformed keeps what was read
    // but tells the caller the file holds lines that are neither a section, a key, a
    // comment nor blank (or a NUL byte). Lines it does not understand are kept as they are.
    LoadResult Load(const std::string& path);
    // Parses a text; false when it is malformed (see Load). The document holds it anyway.
    bool Parse(std::string_view text);
    // 1-based line number of the first malformed line of the last Load/Parse, 0 if none.
    int FirstBadLine() const { return m_badLine; }

    std::string Text() const;
    // Atomic save (temporary file + rename).
    bool Save(const std::string& path) const;

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // The raw value (trimmed, no length limit); false when the key is missing.
    bool Get(std::string_view section, std::string_view key, std::string& value) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view def = {}) const;
    // Decimal integer in the profile manner: missing gives def; a value that does not start
    // with a digit, or is negative, gives 0; leading digits are read ("12ab" gives 12).
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Sets a value, creating the section and key when needed. Refuses (false) an empty
    // section or key, a key holding '=' or starting with ';', '#' or '[', a section holding
    // ']', and any name or value holding a line break or NUL (they would corrupt the file).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    bool SetInt(std::string_view section, std::string_view key, int value);
    bool Remove(std::string_view section, std::string_view key);
    bool RemoveSection(std::string_view section);

    std::vector<std::string> Sections() const;                       // first spellings
    std::vector<std::string> Keys(std::string_view section) const;   // in file order

private:
    enum class Kind { Blank, Comment, Section, Key, Other };
    struct Line {
        Kind kind = Kind::Other;
        std::string raw;      // the text as read (without line ending)
        std::string name;     // section name or key name
        std::string value;    // key value (trimmed)
    };
    std::vector<Line> m_lines;
    std::string m_eol = "\n";
    bool m_bom = false;
    int m_badLine = 0;

    // Index of the section line for a name (-1: the lines before any section), or -2.
    long FindSection(std::string_view section) const;
    long FindKey(std::string_view section, std::string_view key) const;
};

// The longest text a profile read returns (a 260-byte buffer with its terminator).
constexpr size_t kProfileTextMax = 259;

// A raw value as a profile read gives it: matching surrounding " or ' dropped, cut to
// maxLen bytes without splitting a UTF-8 sequence.
std::string ProfileText(std::string value, size_t maxLen = kProfileTextMax);

// Texts are cut to kProfileTextMax bytes (never inside a UTF-8 sequence); a value quoted
// with matching " or ' loses its quotes. Missing file, section or key gives def.
CString GetProfileString(const std::string& path, std::string_view section,
                         std::string_view key, std::string_view def,
                         size_t maxLen = kProfileTextMax);
int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int def);
// Read-modify-write of one value, saved atomically; writes from threads of this process
// are serialised. False when the value is refused, the file exists but cannot be read,
// or the save fails. A malformed file is kept as it is apart from the changed line.
bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value);
bool WriteProfileInt(const std::string& path, std::string_view section, std::string_view key,
                     int value);
// The lock the profile writers hold; callers that read-modify-write a whole file through
// CIniFile take it too, so that their save does not lose a concurrent profile write.
std::mutex& ProfileFileLock();
