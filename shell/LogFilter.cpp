/*
 * Turns the HTML log back into plain lines and picks those to show. File lines are joined into
 * records by counting open paragraphs, and each record becomes one line that starts with '[' or a
 * blank. The filter relies on that first character: a '[' line sets the level and visibility that
 * the blank lines after it inherit, so lines must stay in file order.
 */
#include "shell/LogFilter.h"

#include <fstream>

namespace {

// Undoes the log writer's markup of a text: "&nbsp" (with or without ';') is a blank.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        // The first match wins, so "&nbsp;" must stand before "&nbsp" or its semicolon would
        // remain in the text. Replaced text is not scanned again: "&amp;lt;" gives "&lt;", not
        // "<".
        static const std::pair<const char*, char> kEntities[] = {
            {"&nbsp;", ' '}, {"&nbsp", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
        bool done = false;
        for (const auto& [name, ch] : kEntities) {
            const size_t n = std::char_traits<char>::length(name);
            if (s.compare(i, n, name) == 0) {
                out += ch;
                i += n;
                done = true;
                break;
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// The text of the first paragraph at or after from; npos when there is none.
size_t Paragraph(const std::string& html, size_t from, std::string& text) {
    const size_t p = html.find("<p", from);
    if (p == std::string::npos) return std::string::npos;
    const size_t open = html.find('>', p);
    const size_t close = html.find("</p>", open == std::string::npos ? p : open);
    if (open == std::string::npos || close == std::string::npos) return std::string::npos;
    text = html.substr(open + 1, close - open - 1);
    // Just past the four characters of "</p>", where the search for the next paragraph can go on.
    return close + 4;
}

}  // namespace

bool PlainLogLine(const std::string& html, std::string& line) {
    std::string first;
    const size_t next = Paragraph(html, 0, first);
    if (next == std::string::npos) return false;
    // A stamped record needs two paragraphs, stamp then text: " [2026/12/17 04:00:01-N] " and
    // "Done" give "[2026/12/17 04:00:01-N]Done".
    if (html.find("class='logtime'") != std::string::npos) {
        std::string text;
        if (Paragraph(html, next, text) == std::string::npos) return false;
        std::string stamp = Unescape(first);
        // " [..] " around the stamp
        const size_t a = stamp.find('['), b = stamp.find(']');
        if (a == std::string::npos || b == std::string::npos) return false;
        line = stamp.substr(a, b - a + 1) + Unescape(text);
        // A text that ended with a line break shows without it; one inside reads as a blank.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        return true;
    }
    if (html.compare(0, 2, "<p") != 0) return false;
    // The blank in front marks the line as a continuation for FilterLogLines.
    line = " " + Unescape(first);
    return true;
}

namespace {

// Paragraphs opened minus paragraphs closed in a piece of the log.
int OpenParagraphs(const std::string& s) {
    int open = 0;
    for (size_t i = s.find('<'); i != std::string::npos; i = s.find('<', i + 1)) {
        // The character after 'p' is checked so that a tag such as "<pre>" does not count as a
        // paragraph.
        if (s.compare(i, 4, "</p>") == 0) --open;
        else if (i + 2 < s.size() && s[i + 1] == 'p' && (s[i + 2] == ' ' || s[i + 2] == '>')) ++open;
    }
    return open;
}

}  // namespace

bool ReadLogFileLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    constexpr size_t kRecordMax = 2047 * 8;   // a record is far shorter
    std::string raw, record, line;
    int open = 0;
    while (std::getline(in, raw)) {
        // The file is read in binary mode, so a CR before the line feed is still there.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // A record whose text holds line breaks spans several lines of the file: it ends
        // where its last paragraph closes.
        if (open > 0) record += '\n';
        else record.clear();
        if (record.size() < kRecordMax) record.append(raw, 0, kRecordMax - record.size());
        // Counts the whole raw line, even where the record was cut. A line that leaves one
        // paragraph open gives 1, and a later "</p>" brings it back to 0 and ends the record.
        open += OpenParagraphs(raw);
        // A full record ends here even with a paragraph open, so that one missing "</p>" cannot
        // swallow the rest of the file.
        if (open > 0 && record.size() < kRecordMax) continue;
        open = 0;
        if (PlainLogLine(record, line)) lines.push_back(line);
    }
    // The file may end inside an open record; what was gathered still counts if it parses.
    if (open > 0 && PlainLogLine(record, line)) lines.push_back(line);
    return true;
}

bool ReadRunLogLines(const std::vector<std::string>& pieces, std::vector<std::string>& lines) {
    // Pieces are appended in the order given. If a later one fails to open, the lines of the
    // earlier ones stay in the output.
    if (pieces.empty()) return false;
    for (const std::string& piece : pieces)
        if (!ReadLogFileLines(piece, lines)) return false;
    return true;
}

int LogLineLevel(const std::string& line) {
    // Column 21 exists only from 22 characters on; shorter lines count as normal.
    if (line.size() <= 21) return 0;
    switch (line[21]) {
    case 'W': return 1;
    case 'E': return 2;
    default: return 0;
    }
}

std::vector<ShownLogLine> FilterLogLines(const std::vector<std::string>& lines, const std::string& filter,
                                         bool filtered, size_t maxLines) {
    std::vector<ShownLogLine> shown;
    int lastLevel = 0;
    if (!filtered) {
        // The limit counts lines read, not lines shown, and a continuation whose '[' line falls
        // before the window gets level 0.
        const size_t first = lines.size() > maxLines ? lines.size() - maxLines : 0;
        for (size_t i = first; i < lines.size(); i++) {
            const std::string& l = lines[i];
            if (l.empty()) continue;
            if (l[0] == '[') {
                lastLevel = LogLineLevel(l);
                shown.push_back({lastLevel, l});
            } else if (l[0] == ' ') {
                shown.push_back({lastLevel, l});
            }
        }
        return shown;
    }
    // Nothing is shown before the first '[' line, and maxLines has no effect in this mode.
    bool lastShown = false;
    for (const std::string& l : lines) {
        if (l.empty()) continue;
        if (l[0] == '[') {
            lastLevel = LogLineLevel(l);
            // Only "[S" is compared, at columns 23 and 24 right after the stamp's ']'; the size
            // test keeps both reads in range.
            const bool siteTag = l.size() > 24 && l[23] == '[' && l[24] == 'S';
            lastShown = l.find(filter) != std::string::npos || !siteTag;
            if (lastShown) shown.push_back({lastLevel, l});
        } else if (l[0] == ' ' && lastShown) {
            shown.push_back({lastLevel, l});
        }
    }
    return shown;
}
