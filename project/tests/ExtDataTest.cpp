/*
 * Feeds texts to the number-range parser and sample XML to the extension-data readers, and
 * compares results, filled records and log lines with fixed expectations. The range tests call
 * ParseRangeList and RangeListContains directly. The XML tests write a file through ExtDataFolder,
 * then look up an algorithm number either by file path with ParseBufferXml or by folder and driver
 * name with IsUIDSupportedByExtData. Both lookups match that number against an entry's Algo
 * attribute, a range list read as hexadecimal.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "project/ExtData.h"
#include "project/RangeList.h"
#include "tests/support/TestSupport.h"

// Items are stored as they are parsed, so a refusal does not empty the list: "1,5-3,9" returns 0
// but leaves {1, 1}. Callers have to check the result before they use the ranges. An empty item
// between commas counts as 0, while a trailing comma adds nothing.
TEST(RangeList, ParsesItemsAndReportsTheFirstInvalidOne) {
    struct Case {
        const char* text;
        bool hex;
        int result;
        RangeList ranges;  // what the list holds afterwards, also on failure
    } const cases[] = {
        {"0-F,20", true, 1, {{0, 15}, {0x20, 0x20}}},
        {"0-F,20", false, 0, {}},
        {"1,3-7,20", false, 1, {{1, 1}, {3, 7}, {20, 20}}},
        {"ab-AB", true, 1, {{0xAB, 0xAB}}},
        {"5-3", false, 0, {}},
        {"1,5-3,9", false, 0, {{1, 1}}},
        {"3-3", false, 1, {{3, 3}}},
        {"1,,2", false, 1, {{1, 1}, {0, 0}, {2, 2}}},
        {"1,2,", false, 1, {{1, 1}, {2, 2}}},
        {"", false, 1, {}},
        {"-4", false, 1, {{0, 4}}},  // an empty number is 0
        {"0x10", true, 0, {}},       // no prefix
        {"1 ,2", false, 0, {}},      // blanks are not digits
        {"1-2-3", false, 0, {}},     // split at the first dash: "2-3" is no number
        {"FFFFFFFFFFFFFFFF", true, 1, {{~0ull, ~0ull}}},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so the comparison sees just what this text produced.
        RangeList list;
        EXPECT_EQ(ParseRangeList(c.text, c.hex, list), c.result) << c.text;
        EXPECT_EQ(list, c.ranges) << c.text;
    }
}

// A 32-digit item is refused when a comma follows, and 31 digits pass. Both 32 hexadecimal and 31
// decimal ones exceed 64 bits, so the test checks the result and the item count but not the stored
// values.
TEST(RangeList, ItemLengthLimitAppliesOnlyBeforeAComma) {
    std::string item32(32, '1');
    std::string item31(31, '1');
    RangeList list;
    EXPECT_EQ(ParseRangeList((item32 + ",1").c_str(), true, list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ParseRangeList(("1," + item32).c_str(), true, list), 1);  // last item: no limit
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    EXPECT_EQ(ParseRangeList((item31 + ",2").c_str(), false, list), 1);
}

// Both ends of a range belong to it: 15 and 0x20 are found, 16, 0x1F and 0x21 are not. The third
// range is the upper half of the 64-bit numbers, so 0x7FFFFFFFFFFFFFFF lies just below it. An
// empty list does not even contain 0.
TEST(RangeList, ContainsComparesUnsigned) {
    RangeList list{{0, 15}, {0x20, 0x20}, {0x8000000000000000ull, ~0ull}};
    for (uint64_t n : {0ull, 15ull, 0x20ull, 0x8000000000000000ull, ~0ull}) EXPECT_EQ(RangeListContains(list, n), 1) << n;
    for (uint64_t n : {16ull, 0x1Full, 0x21ull, 0x7FFFFFFFFFFFFFFFull}) EXPECT_EQ(RangeListContains(list, n), 0) << n;
    EXPECT_EQ(RangeListContains({}, 0), 0);
}

namespace {

// A programmer-software folder with a bin/ folder in the test's program folder.
struct ExtDataFolder {
    std::string kestro = fsx::Join(testsupport::ProgramFolder(), "Kestro");
    ExtDataFolder() { fsx::MakeDirs(fsx::Join(kestro, "bin")); }
    // Takes the path from ExtDataPathFor, so the lookup by driver name finds the same file:
    // "nor.ko" becomes bin/nor.extdata. The path is returned because ParseBufferXml wants it
    // instead of a folder and driver. Writing the same driver name again replaces the file.
    std::string Write(const char* driver, const std::string& xml) {
        std::string path = ExtDataPathFor(kestro.c_str(), driver);
        EXPECT_TRUE(fsx::WriteFileAtomic(path, xml));
        return path;
    }
};

// The entries overlap on purpose: 2 is in the first and the last ChipInfoExt, 5 in the last two
// and also in Other, which must not count. 0x40 appears under UIDSupport alone.
const char* const kBothKinds = R"(<?xml version="1.0"?>
<DrvFeatures>
  <UIDSupport Algo="10-1F,40"/>
</DrvFeatures>
<ChipInfoExt Algo="1-3">
  <Relocation FileType="Binary" FileAddr="100" BufferAddr="8000" Length="1f00"/>
</ChipInfoExt>
<Other Algo="5"/>
<ChipInfoExt Algo="5,7">
  <Note/>
</ChipInfoExt>
<ChipInfoExt Algo="2-9">
  <Relocation FileType="Hex"/>
</ChipInfoExt>
)";

}  // namespace

// Folder parts of the driver name are dropped, so the result stays inside bin/ even for a name
// with "../". An empty driver name gives an empty path.
TEST(ExtData, PathReplacesTheDriverExtensionAndUsesOnlyTheBaseName) {
    EXPECT_EQ(ExtDataPathFor("/k", "nor25.ko"), "/k/bin/nor25.extdata");
    EXPECT_EQ(ExtDataPathFor("/k", "../../etc/nor25.ko"), "/k/bin/nor25.extdata");
    EXPECT_EQ(ExtDataPathFor("/k", ""), "");
}

TEST(ExtData, FirstMatchingEntryGivesTheRelocation) {
    ExtDataFolder dir;
    std::string path = dir.Write("nor.ko", kBothKinds);
    CLogMsg logger;
    struct Case {
        uint32_t algo;
        int result;
        // -1 is the test's own preset and separates an untouched record from 0, an entry found
        // without a Relocation.
        int relocation;
        const char* parser;
        uint64_t fileAddr, bufferAddr, length;
    } const cases[] = {
        {2, 1, 1, "Binary", 0x100, 0x8000, 0x1F00},  // first entry wins over the third
        {5, 1, 0, "", 0, 0, 0},                      // entry without Relocation
        {8, 1, 1, "Hex", 0, 0, 0},                   // missing numbers are 0
        {0x40, 0, -1, "unchanged", 9, 9, 9},          // no entry: the record stays
    };
    for (const auto& c : cases) {
        // The presets are values that no entry in the sample yields. Algorithm 5 therefore shows
        // that a matching entry clears all these fields, and 0x40 that a miss writes none of them.
        ChipInfoExtSetting s;
        s.relocationPresent = -1;
        s.desiredParser = "unchanged";
        s.fileAddr = s.bufferAddr = s.length = 9;
        s.logger = &logger;
        EXPECT_EQ(ParseBufferXml(s, path.c_str(), c.algo), c.result) << c.algo;
        EXPECT_EQ(s.relocationPresent, c.relocation) << c.algo;
        EXPECT_EQ(s.desiredParser, c.parser) << c.algo;
        EXPECT_EQ(s.fileAddr, c.fileAddr) << c.algo;
        EXPECT_EQ(s.bufferAddr, c.bufferAddr) << c.algo;
        EXPECT_EQ(s.length, c.length) << c.algo;
    }
}

// 255 tells a bad attribute apart from 0, no entry. The numbers are hexadecimal without prefix or
// sign, so "0x100" and "-1" are both refused, and the log line quotes the attribute as written.
TEST(ExtData, InvalidEntriesGive255WithTheirLogLine) {
    ExtDataFolder dir;
    struct Case {
        const char* xml;
        const char* line;
    } const cases[] = {
        {R"(<ChipInfoExt Algo="0x1"/>)", "Parse XML failed: Algo invalid"},
        {R"(<ChipInfoExt Algo="1"><Relocation FileAddr="0x100"/></ChipInfoExt>)",
         "ParserXML Fail: Get Relocation FileAddr Error Attribute=0x100"},
        {R"(<ChipInfoExt Algo="1"><Relocation FileAddr="10" BufferAddr="1g"/></ChipInfoExt>)",
         "ParserXML Fail: Get Relocation BufferAddr Error Attribute=1g"},
        {R"(<ChipInfoExt Algo="1"><Relocation Length="-1"/></ChipInfoExt>)",
         "ParserXML Fail: Get Relocation Length Error Attribute=-1"},
    };
    CLogMsg logger;
    for (const auto& c : cases) {
        // One capture for each case, so a line logged by an earlier case cannot satisfy this one.
        testsupport::LogCapture log;
        std::string path = dir.Write("bad.ko", c.xml);
        ChipInfoExtSetting s;
        s.logger = &logger;
        EXPECT_EQ(ParseBufferXml(s, path.c_str(), 1), 255) << c.xml;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_TRUE(log.Contains("Parsing Buffer XML: " + path));
    }
}

TEST(ExtData, MissingFileIsNoEntryMalformedFileIsRefusedWithALogLine) {
    ExtDataFolder dir;
    CLogMsg logger;
    ChipInfoExtSetting s;
    s.logger = &logger;
    {
        testsupport::LogCapture log;
        std::string missing = ExtDataPathFor(dir.kestro.c_str(), "none.ko");
        EXPECT_EQ(ParseBufferXml(s, missing.c_str(), 1), 0);
        EXPECT_FALSE(log.Contains("Invalid"));
        EXPECT_FALSE(IsUIDSupportedByExtData(dir.kestro.c_str(), "none.ko", 1, &logger));
    }
    testsupport::LogCapture log;
    // UIDSupport is never closed, which makes the whole document malformed. That gives 0 like a
    // missing file, not 255, and only the log line shows the difference.
    std::string path = dir.Write("broken.ko", "<DrvFeatures><UIDSupport Algo=\"1\"></DrvFeatures>");
    EXPECT_EQ(ParseBufferXml(s, path.c_str(), 1), 0);
    EXPECT_FALSE(IsUIDSupportedByExtData(dir.kestro.c_str(), "broken.ko", 1, &logger));
    EXPECT_TRUE(log.Contains("Extension Data File Invalid: " + path));
}

TEST(ExtData, UidSupportByAlgorithmNumber) {
    ExtDataFolder dir;
    dir.Write("nor.ko", kBothKinds);
    dir.Write("empty.ko", R"(<DrvFeatures><UIDSupport Algo=""/></DrvFeatures>)");
    dir.Write("bad.ko", R"(<DrvFeatures><UIDSupport Algo="1-x"/></DrvFeatures>)");
    dir.Write("nouid.ko", R"(<ChipInfoExt Algo="1"/><DrvFeatures><Other/></DrvFeatures>)");
    const char* k = dir.kestro.c_str();
    // 0x10 is the start of "10-1F" and 0x40 the single item; 0x20 falls between them. Read as
    // decimal, the list would be refused at the F.
    EXPECT_TRUE(IsUIDSupportedByExtData(k, "nor.ko", 0x10));
    EXPECT_TRUE(IsUIDSupportedByExtData(k, "nor.ko", 0x40));
    EXPECT_FALSE(IsUIDSupportedByExtData(k, "nor.ko", 0x20));
    // An empty Algo is a valid list that holds nothing, so 0 is not supported. "1-x" is refused as
    // a whole, although it starts with the 1 asked for, and an Algo on ChipInfoExt says nothing
    // about UID support.
    EXPECT_FALSE(IsUIDSupportedByExtData(k, "empty.ko", 0));
    EXPECT_FALSE(IsUIDSupportedByExtData(k, "bad.ko", 1));
    EXPECT_FALSE(IsUIDSupportedByExtData(k, "nouid.ko", 1));
}
