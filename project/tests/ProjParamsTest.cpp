// Pending project parameters: the braced texts, replacement and order rules, and taking
// them by kind.
#include <gtest/gtest.h>

#include "project/create/ProjParams.h"
#include "project/imports/FileImport.h"
#include "tests/support/TestSupport.h"

using testsupport::LogCapture;

namespace {

class ProjParamsTest : public ::testing::Test {
protected:
    // Adds @index only for entries with a file index, so one comparison checks content,
    // replacement and order.
    std::vector<std::string> Values(const char* kind) {
        std::vector<std::string> out;
        for (const auto& p : proj.m_PendingParams)
            if (p.strKind.CompareNoCase(kind) == 0)
                out.push_back(p.strName.str() + "=" + p.strValue.str() + (p.strFileIndex.IsEmpty() ? "" : "@" + p.strFileIndex.str()));
        return out;
    }
    LogCapture log;
    CProjInfo proj;
};

}  // namespace

TEST(BracedText, SplitsOneLevelAndRefusesUnbalancedBraces) {
    std::vector<CString> parts;
    ASSERT_TRUE(SplitBracedText("{VccVoltage}{3.3}", parts));
    EXPECT_EQ(parts, (std::vector<CString>{"VccVoltage", "3.3"}));
    // Only the outer braces are removed: the second part keeps its inner braces and needs a split
    // of its own to separate index and path.
    ASSERT_TRUE(SplitBracedText("{FilePath}{{0}{C:\\a.bin}}", parts));
    EXPECT_EQ(parts, (std::vector<CString>{"FilePath", "{0}{C:\\a.bin}"}));
    // The third text has three opening and three closing braces, so equal counts prove nothing;
    // the depth must also never fall below zero on the way.
    for (const char* bad : {"{a}{b", "{a}}{b}", "}{a}{b}{", "{a{b}"}) EXPECT_FALSE(SplitBracedText(bad, parts)) << bad;
}

TEST_F(ProjParamsTest, KindsAndBadTextsAreRefusedWithTheirNames) {
    EXPECT_TRUE(ProjectParameterKind("drivervoltage"));
    EXPECT_TRUE(ProjectParameterKind("EMMC"));
    // The braced text is well formed, so the refusal comes from the kind. Unknown kinds and
    // unbalanced texts both return -3; the logged message tells them apart.
    EXPECT_EQ(SetProjectParameter(proj, "Timing", "{a}{1}"), -3);
    EXPECT_TRUE(log.Contains("Sorry, Property Name = Timing Is Not Support Yet!"));
    // A closing brace before its opening one balances by count but not by order.
    EXPECT_EQ(SetProjectParameter(proj, "DriverVoltage", "}{VCCR}{3.3}{"), -3);
    EXPECT_TRUE(log.Contains("Parser Project Parameter Failed"));
    EXPECT_TRUE(log.Contains("Unbalanced Braces In The DriverVoltage Parameter: }{VCCR}{3.3}{"));
    EXPECT_EQ(SetProjectParameter(proj, "Option", "{CheckID}{1"), -3);
    EXPECT_TRUE(log.Contains("Unbalanced Braces In The Option Parameter: {CheckID}{1"));
    EXPECT_TRUE(proj.m_PendingParams.empty());
}

TEST_F(ProjParamsTest, ALaterValueReplacesAndFileIndexesAppend) {
    ASSERT_EQ(SetProjectParameter(proj, "DriverVoltage", "{VCCR}{3.3}"), 0);
    // Kind and name both match without regard to case. The entry keeps its first spelling, VCCR,
    // and takes only the new value.
    ASSERT_EQ(SetProjectParameter(proj, "drivervoltage", "{vccr}{3.0}"), 0);
    EXPECT_EQ(Values("DriverVoltage"), (std::vector<std::string>{"VCCR=3.0"}));

    ASSERT_EQ(SetProjectParameter(proj, "FileImport", "{FilePath}{{1}{a.bin}}"), 0);
    ASSERT_EQ(SetProjectParameter(proj, "FileImport", "{FilePath}{{2}{b.bin}}"), 0);
    ASSERT_EQ(SetProjectParameter(proj, "FileImport", "{FilePath}{{1}{c.bin}}"), 0);  // replaces index 1
    ASSERT_EQ(ParseProjectParameters(proj, 2, FIP_FILEPATH, "d.bin"), 0);            // stops at index 1: appends
    // Index 1 was replaced in place, so c.bin keeps the first position, while index 2 now occurs
    // twice, with b.bin ahead of d.bin.
    EXPECT_EQ(Values("FileImport"), (std::vector<std::string>{"FilePath={1}{c.bin}@1", "FilePath={2}{b.bin}@2",
                                                             "FilePath={2}{d.bin}@2"}));
    EXPECT_EQ(proj.m_PendingParams[1].strFileValue, "c.bin");

    // Recording writes one pair for each pending entry, here one voltage and three files, and
    // rebuilds the braced form that SetProjectParameter accepts. The entries stay pending, as the
    // takes below show.
    RecordCreateParameters(proj);
    ASSERT_EQ(proj.m_CreatePara.Params.size(), 4u);
    EXPECT_EQ(proj.m_CreatePara.Params[1].first, "FileImport");
    EXPECT_EQ(proj.m_CreatePara.Params[1].second, "{FilePath}{{1}{c.bin}}");

    ProjectParameter p;
    // A take removes the first entry of the kind, so the files come out in list order, c.bin,
    // b.bin, d.bin, and a fourth take finds none.
    ASSERT_TRUE(TakeProjectParameter(proj, "FILEIMPORT", p));
    EXPECT_EQ(p.strFileIndex, "1");
    ASSERT_TRUE(TakeProjectParameter(proj, "FileImport", p));
    EXPECT_EQ(p.strFileValue, "b.bin");
    ASSERT_TRUE(TakeProjectParameter(proj, "FileImport", p));
    EXPECT_FALSE(TakeProjectParameter(proj, "FileImport", p));
    EXPECT_EQ(proj.m_PendingParams.size(), 1u);  // the DriverVoltage entry stays
}
