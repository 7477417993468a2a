// Reading the run's main log back for the log view's site filter. The main log is HTML
// (one record a line); each record comes back in the plain line form
// "[yyyy/mm/dd hh:mm:ss-L]text" (level letter at column 21, a site tag "[Site:" at column
// 23), and a paragraph without a time stamp as a line that begins with a blank.
#pragma once
#include <string>
#include <vector>

// The plain lines of a main log file; false when it cannot be opened.
bool ReadLogFileLines(const std::string& path, std::vector<std::string>& lines);
// The plain lines of every file of a run's main log, in order (GetMainLogPieces); false
// when there is none or one cannot be opened.
bool ReadRunLogLines(const std::vector<std::string>& pieces, std::vector<std::string>& lines);
// One HTML record as a plain line; false for markup that is no log record.
bool PlainLogLine(const std::string& html, std::string& line);

struct ShownLogLine {
    int Level = 0;
    std::string Text;
    bool operator==(const ShownLogLine&) const = default;
};
// Level of a "[" line from the letter at column 21: N 0, W 1, E 2, anything else 0.
int LogLineLevel(const std::string& line);
// Unfiltered: every "[" or blank line among the last maxLines. Filtered: each "[" line
// that contains filter or carries no site tag, and the blank lines that follow a line
// shown (they take its level).
std::vector<ShownLogLine> FilterLogLines(const std::vector<std::string>& lines, const std::string& filter,
                                         bool filtered, size_t maxLines = 500);
