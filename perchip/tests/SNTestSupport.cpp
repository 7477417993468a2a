/*
 * Puts built generator libraries where a provider looks them up and records what that provider
 * logs and asks, so a test can compare both with plain text. A test installs a generator under a
 * chosen name, sets its configuration text, runs the provider, then searches the recorded lines or
 * reads back a record file. GeneratorPath is the one place that forms the library path, so
 * installing and looking up agree on the lower-case name.
 */
#include "SNTestSupport.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace sntest {

std::string GeneratorPath(const std::string& name) {
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return fsx::Join(fsx::Join(fsx::ProgramFolder(), "sngen"), "lib" + lower + ".so");
}

void InstallGenerator(const std::string& from, const std::string& name) {
    // The prefix picks the build folder: "testgen_no_snquery" comes from /tests/sngen, "snstep"
    // from /bin/sngen.
    const bool reference = from.rfind("testgen", 0) != 0;
    const std::string src = testsupport::BuildDir() + (reference ? "/bin/sngen/lib" : "/tests/sngen/lib") + from + ".so";
    std::string bytes;
    ASSERT_TRUE(fsx::ReadFile(src, bytes)) << src;
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "sngen")));
    // A new file each time (rename), so that a library still mapped keeps its old bytes.
    ASSERT_TRUE(fsx::WriteFileAtomic(GeneratorPath(name), bytes));
}

void Provider::LogV(int type, const char* format, va_list ap) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, ap);
    // The low byte holds the level; higher bits are masked off before the comparison.
    const int level = type & 0xFF;
    lines.push_back(std::string(level == LOG_ERROR ? "E " : level == LOG_WARNING ? "W " : "N ") + text);
}

int Provider::MessageBoxV(unsigned, const char* format, va_list ap) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, ap);
    questions.push_back(text);
    return answer;
}

bool Provider::Has(const std::string& line) const { return Count(line) > 0; }

bool Provider::HasError(const std::string& line) const {
    for (const auto& l : lines)
        if (l == "E " + line) return true;
    return false;
}

int Provider::Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines)
        if (l.substr(2) == line) ++n;
    return n;
}

void SetConfig(CMultiChipSN& sn, const std::string& text) {
    SNGenContext& ctx = sn.Context();
    std::free(ctx.cfgBuffer);
    // malloc matches the free above, and the extra byte keeps the request above zero for an empty
    // text. Neither size counts it.
    ctx.cfgBuffer = static_cast<uint8_t*>(std::malloc(text.size() + 1));
    std::memcpy(ctx.cfgBuffer, text.data(), text.size());
    ctx.cfgCapacity = ctx.cfgUsed = uint32_t(text.size());
}

std::string NewRecord(const std::string& name) {
    const std::string path = fsx::Join(fsx::ProgramFolder(), name + ".record");
    fsx::RemoveFile(path);
    return path;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string FileBytes(const std::string& path) {
    std::string b;
    fsx::ReadFile(path, b);
    return b;
}

// Little-endian, 20 bytes: group count, address, length, then the index. Index 5 ends in 05 00 00
// 00.
std::string TestData(uint32_t index) {
    std::string d;
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) d += char(v >> (8 * i) & 0xFF);
    };
    put(1, 4);
    put(0x1000, 8);
    put(4, 4);
    put(index, 4);
    return d;
}

}  // namespace sntest
