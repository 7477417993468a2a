// A long run's main log in its HTML form, for the benches of the log filter: `records`
// records of the sites Gang-1 to Gang-8 (every ninth names no site; every seventh holds a
// line break).
#pragma once
#include <fstream>
#include <string>

namespace benchlog {

inline void WriteLongLog(const std::string& path, int records) {
    std::ofstream out(path, std::ios::binary);
    out << "<html><body>\r\n";
    for (int i = 0; i < records; ++i) {
        const int site = i % 9;   // every ninth record names no site
        out << "<p class='logtime'> [2026/12/17 04:00:00-N] &nbsp;</p><p class = 'lognormal'>";
        if (site < 8) out << "[Site:Gang-" << site + 1 << "]";
        out << "Program&nbspprogress&nbsp" << i << (i % 7 == 0 ? "\n" : "") << "</p><br/>\r\n";
    }
}

}  // namespace benchlog
