// A stand-in for the customer's MES library, for the tests and the demo. It answers
// GETRECORD from <program folder>/veltra_double.txt (lines: result, project name, CRC
// digits, product info, error text, "fail" to refuse reports), keeps the blocks it is
// given in getrecord.bin and report.bin, and appends every report to veltra_reports.log
// (SN, result character, operator, station; tab-separated). Without the script file every
// serial number is unknown to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Home() {
    const char* h = std::getenv("TESSARO_HOME");
    return h ? h : ".";
}

std::vector<std::string> Script() {
    std::ifstream f(Home() + "/veltra_double.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    lines.resize(6);
    return lines;
}

void Keep(const char* name, const char* block, size_t n) {
    std::ofstream(Home() + "/" + name, std::ios::binary).write(block, std::streamsize(n));
}

// Copies to a fixed-width field without a terminator when the text fills it.
void Put(char* at, size_t width, const std::string& s) { std::memcpy(at, s.data(), std::min(width, s.size())); }

}  // namespace

extern "C" int GETRECORD(char* in, char* out, char* error) {
    Keep("getrecord.bin", in, 180);
    const std::vector<std::string> s = Script();
    if (s[0] != "1") {
        Put(error, 255, s[4].empty() ? "SN unknown to the MES" : s[4]);
        return 0;
    }
    Put(out, 64, s[1]);
    Put(out + 64, 8, s[2]);
    Put(out + 72, 256, s[3]);
    return 1;
}

// A fixed-width field as text.
static std::string Text(const char* at, size_t width) { return std::string(at, strnlen(at, width)); }

extern "C" int REPORTRESULT(char* block, char* error) {
    Keep("report.bin", block, 280);
    std::ofstream(Home() + "/veltra_reports.log", std::ios::app)
        << Text(block, 64) << '\t' << block[116] << '\t' << Text(block + 100, 16) << '\t' << Text(block + 117, 16)
        << '\n';
    const std::vector<std::string> s = Script();
    if (s[5] == "fail") {
        Put(error, 255, "report refused");
        return 0;
    }
    return 1;
}
