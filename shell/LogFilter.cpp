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
    return close + 4;
}

}  // namespace

bool PlainLogLine(const std::string& html, std::string& line) {
    std::string first;
    const size_t next = Paragraph(html, 0, first);
    if (next == std::string::npos) return false;
    if (html.find("class='logtime'") != std::string::npos) {
        std::string text;
        if (Paragraph(html, next, text) == std::string::npos) return false;
        std::string stamp = Unescape(first);
        // " [..] " around the stamp
        const size_t a = stamp.find('['), b = stamp.find(']');
        if (a == std::string::npos || b == std::string::npos) return false;
        line = stamp.substr(a, b - a + 1) + Unescape(text);
        return true;
    }
    if (html.compare(0, 2, "<p") != 0) return false;
    line = " " + Unescape(first);
    return true;
}

bool ReadLogFileLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string raw, line;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.size() > 2047 * 8) raw.resize(2047 * 8);   // a record is far shorter
        if (PlainLogLine(raw, line)) lines.push_back(line);
    }
    return true;
}

int LogLineLevel(const std::string& line) {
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
    bool lastShown = false;
    for (const std::string& l : lines) {
        if (l.empty()) continue;
        if (l[0] == '[') {
            lastLevel = LogLineLevel(l);
            const bool siteTag = l.size() > 24 && l[23] == '[' && l[24] == 'S';
            lastShown = l.find(filter) != std::string::npos || !siteTag;
            if (lastShown) shown.push_back({lastLevel, l});
        } else if (l[0] == ' ' && lastShown) {
            shown.push_back({lastLevel, l});
        }
    }
    return shown;
}
