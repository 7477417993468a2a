// The UID log: line format, the byte swap, the JSON document, the file name, the content
// mode read at every line, and unique line numbers with several sites writing at once.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"
#include "perchip/uidlog/UIDLog.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string UidFolder() { return testsupport::ProgramFolder() + "/log/UID"; }

std::vector<std::string> ReadLines(const CString& path) {
    // Binary mode keeps the carriage return that ends each line, which the checks below and
    // Content() count on.
    std::ifstream in(path.GetString(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The text after "[stamp][nnnnnn]".
std::string Content(const std::string& line) {
    // The first "][" closes the stamp, so a content that itself starts with "[" does no harm.
    // Skipping 2 + 7 characters passes "][", the six digits and "]", so this holds only while line
    // numbers are six digits wide.
    const size_t second = line.find("][");
    return line.substr(second + 2 + 7, line.size() - (second + 9) - 1);  // drop "nnnnnn]" and the CR
}

void SetContentMode(int mode) {
    WriteProfileString(testsupport::ProgramFolder() + "/TessaroCfg.ini", "UID", "UIDContentMode",
                       std::to_string(mode));
}

// Each test starts with an empty UID folder, because Open() fails when the folder is missing. The
// ini value and the production settings outlast a single test, so they are put back here: content
// mode 0 and no byte swap.
class UIDLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(UidFolder());
        fs::create_directories(UidFolder());
        SetContentMode(0);
        ProductionSetting().EndType = 1;
        ProductionSetting().SwapUnit = 0;
    }
};

TEST(SwapUIDBytes, Cases) {
    struct Case {
        // The text holds two hex characters per byte. With endType 0 the bytes are reversed inside
        // each unit: unit 2 turns B1B2 B3B4 into B2B1 B4B3. A unit above the length acts as the
        // whole length (9 behaves like 4), and one that does not divide it (3 into 4) changes
        // nothing, like units 0 and 1, length 0 or endType 1.
        int endType, length, unit;
        const char* expect;
    } cases[] = {
        {0, 4, 2, "B2B1B4B3"}, {0, 4, 4, "B4B3B2B1"}, {0, 4, 9, "B4B3B2B1"}, {0, 4, 3, "B1B2B3B4"},
        {1, 4, 2, "B1B2B3B4"}, {1, 4, 4, "B1B2B3B4"}, {0, 4, 1, "B1B2B3B4"}, {0, 4, 0, "B1B2B3B4"},
        {0, 0, 2, "B1B2B3B4"},
    };
    for (const Case& c : cases) {
        std::string text = "B1B2B3B4";
        SwapUIDBytes(text, c.endType, c.length, c.unit);
        EXPECT_EQ(text, c.expect) << c.endType << "/" << c.length << "/" << c.unit;
    }
}

TEST_F(UIDLogTest, PassAndFailLinesAndDocument) {
    CUIDLog log;
    ASSERT_EQ(log.Open("proj"), 1);
    // Two bytes per socket. Mask 0x05 selects sockets 0 and 2, and mask 0x01 passes only socket 0,
    // so the 03 04 of socket 2 must not show up in its FAIL line.
    const uint8_t uids[16] = {0x01, 0xAB, 0, 0, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CString out = "untouched";
    EXPECT_EQ(log.SaveUID(out, "SIM1", 2, 0x05, 0x01, uids, 0, 0, 0), 0);
    // The log is still open here, so lines have to be in the file once SaveUID() returns.
    auto lines = ReadLines(log.GetPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[000001]RESULT:PASS,LEN:2,UID:01AB\r"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[000002]RESULT:FAIL,LEN:0,UID:\r"), std::string::npos) << lines[1];
    // Compared as text to pin the spacing around the colon, which parsing would hide.
    EXPECT_NE(out.Find("\"SiteSN\" : \"testkeyvalue\""), -1) << out.GetString();
    EXPECT_NE(out.Find("\"SiteAlias\" : \"testkeyvalue\""), -1);
    Json::Value root;
    std::istringstream(out.GetString()) >> root;
    ASSERT_EQ(root["UIDInfo"].size(), 1u);
    // SKTIDX counts from 1, so bit 0 of the mask gives 1.
    EXPECT_EQ(root["UIDInfo"][0]["SKTIDX"].asInt(), 1);
    EXPECT_EQ(root["UIDInfo"][0]["UID"].asString(), "01AB");

    // No socket passed: lines, but the out text stays.
    out = "untouched";
    EXPECT_EQ(log.SaveUID(out, "SIM1", 2, 0x02, 0x00, uids, 0, 0, 0), 0);
    EXPECT_EQ(out, CString("untouched"));
    EXPECT_EQ(ReadLines(log.GetPath()).size(), 3u);
}

TEST_F(UIDLogTest, SwapFromProjectOrSettings) {
    CUIDLog log;
    ASSERT_EQ(log.Open("proj"), 1);
    const uint8_t uids[32] = {0xB1, 0xB2, 0xB3, 0xB4};
    CString out;
    // The seventh argument, 1, selects the swap passed in the last two: endType 0 and unit 2. The
    // settings still say no swap, so B2B1B4B3 can only come from the arguments.
    log.SaveUID(out, "S", 4, 0x01, 0x01, uids, 1, 0, 2);  // the project's settings
    ProductionSetting().EndType = 0;
    ProductionSetting().SwapUnit = 4;
    // The same last two arguments, now with 0 before them: unit 4 from the settings applies
    // instead of unit 2.
    log.SaveUID(out, "S", 4, 0x01, 0x01, uids, 0, 0, 2);  // [UID] settings win
    auto lines = ReadLines(log.GetPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Content(lines[0]), "RESULT:PASS,LEN:4,UID:B2B1B4B3");
    EXPECT_EQ(Content(lines[1]), "RESULT:PASS,LEN:4,UID:B4B3B2B1");
}

TEST_F(UIDLogTest, ContentModeTakesEffectAtTheNextLine) {
    CUIDLog log;
    ASSERT_EQ(log.Open("proj"), 1);
    const uint8_t uids[8] = {0x11, 0, 0, 0, 0, 0, 0, 0x88};
    CString out;
    // Mask 0x80 is socket index 7, whose single byte is uids[7] = 0x88; the line shows it as
    // Skt=8.
    log.SaveUID(out, "SIM7", 1, 0x80, 0x80, uids, 0, 1, 0);
    SetContentMode(1);
    log.SaveUID(out, "SIM7", 1, 0x80, 0x80, uids, 0, 1, 0);
    auto lines = ReadLines(log.GetPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Content(lines[0]), "RESULT:PASS,LEN:1,UID:88");
    EXPECT_EQ(Content(lines[1]), "[Site:SIM7]Skt=8: RESULT:PASS,LEN:1,UID:88");
}

TEST_F(UIDLogTest, FileNameAndMissingFolder) {
    CUIDLog log;
    const std::string longName(141, 'n');
    ASSERT_EQ(log.Open(longName.c_str()), 1);
    const std::string base = fs::path(log.GetPath().GetString()).filename().string();
    EXPECT_EQ(base.rfind("UID_" + std::string(40, 'n') + "_", 0), 0u) << base;
    // The name is cut to 40 characters, so the total is 4 + 40 + 1 + 15 + 4 = 64.
    EXPECT_EQ(base.size(), std::string("UID_").size() + 40 + 1 + 15 + 4);
    // 141 two-byte characters are cut on a character boundary.
    std::string wide;
    for (int i = 0; i < 141; ++i) wide += "\xC3\xA9";
    // The limit counts characters, not bytes: 40 characters of two bytes each leave 80 bytes.
    ASSERT_EQ(log.Open(wide.c_str()), 1);
    EXPECT_NE(log.GetPath().Find(("UID_" + wide.substr(0, 80) + "_").c_str()), -1);

    testsupport::LogCapture capture;
    fs::remove_all(UidFolder());
    // The log was open from the call before; a failed Open() must not leave it on the old file.
    EXPECT_EQ(log.Open("proj"), 0);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(capture.Contains("Creat UID Log File Failed, UID Output File Path Not Exist!"));
    // The document comes back without a file.
    const uint8_t uids[8] = {0x42};
    CString out;
    EXPECT_EQ(log.SaveUID(out, "S", 1, 0x01, 0x01, uids, 0, 1, 0), 0);
    EXPECT_NE(out.Find("\"UID\" : \"42\""), -1);
}

// Eight sites write at once: every number 1..N is used exactly once and no line is torn.
TEST_F(UIDLogTest, LineNumbersUniqueUnderConcurrentSites) {
    CUIDLog log;
    ASSERT_EQ(log.Open("proj"), 1);
    constexpr int kThreads = 8, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            // Eight sockets of 4 bytes. The buffer and the output text belong to the thread, so
            // the log is the only thing shared.
            uint8_t uids[32];
            for (int i = 0; i < 32; ++i) uids[i] = uint8_t(t);
            CString out;
            for (int r = 0; r < kRounds; ++r) log.SaveUID(out, "S", 4, 0xFF, 0xFF, uids, 0, 1, 0);
        });
    for (auto& th : threads) th.join();
    auto lines = ReadLines(log.GetPath());
    // 8 threads x 200 rounds x 8 sockets = 12800 lines, which still fits the six digits read
    // below.
    ASSERT_EQ(lines.size(), size_t(kThreads * kRounds * 8));
    std::set<int> numbers;
    for (const auto& line : lines) {
        const size_t at = line.find("][");
        ASSERT_NE(at, std::string::npos) << line;
        numbers.insert(std::stoi(line.substr(at + 2, 6)));
        ASSERT_EQ(Content(line).substr(0, 22), "RESULT:PASS,LEN:4,UID:") << line;
    }
    // As many different numbers as lines rules out duplicates; the highest being equal to the line
    // count rules out numbers skipped beyond it.
    EXPECT_EQ(numbers.size(), lines.size());
    EXPECT_EQ(*numbers.rbegin(), int(lines.size()));
}

}  // namespace
