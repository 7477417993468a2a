// What the loaded project answers remote clients and the job toolbar.
#include <gtest/gtest.h>

#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjInfo.h"
#include "project/ReportProjectInfo.h"
#include "tests/support/TestSupport.h"

using testsupport::LogCapture;

namespace {

OpItem Op(uint32_t id, uint32_t kind = OPKIND_MAIN) {
    OpItem op;
    op.opId = id;
    op.kind = kind;
    return op;
}

// Text and U32 take their value off the front of the stream, so the order of the calls below is
// the order of the fields, and a final length of 0 shows that no field follows.
CString Text(CSerial& s) {
    CString t;
    s >> t;
    return t;
}

uint32_t U32(CSerial& s) {
    uint32_t v = 0;
    s >> v;
    return v;
}

// A project as the loader leaves it, without the file.
void FakeLoaded(CProjInfo& proj) {
    proj.m_strProjName = "p";
    ChipInfo& c = proj.m_ChipData.m_ChipInfo;
    c.strChipName = "KX25Q64";
    c.strAdapter = "AD-SOP8";
    c.strManufacture = "Acme";
    c.strChipType = "SPI NOR";
    c.strPackage = "SOP8";
    // Blank check and secure are left out so that JobCommandsOfFunctionModeAndChip has known
    // commands which the chip refuses.
    c.nOpCfgMask = CHIPOP_PROGRAM | CHIPOP_VERIFY | CHIPOP_ERASE;
}

}  // namespace

TEST(ProjRemoteInfo, ShortInformation) {
    LogCapture log;
    CProjInfo proj;
    CSerial s;
    s << uint32_t(99);  // emptied first
    EXPECT_EQ(proj.GetProjectInfo(s), -38);
    // Even the refused call empties the stream, so a caller cannot mistake old bytes for an
    // answer.
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("Project not open yet, Please load project first"));

    FakeLoaded(proj);
    ASSERT_EQ(proj.GetProjectInfo(s), 0);
    EXPECT_EQ(Text(s), "0");  // a checksum of 0
    for (const char* t : {"KX25Q64", "AD-SOP8", "Acme", "SPI NOR", "SOP8"}) EXPECT_EQ(Text(s), t);
    EXPECT_EQ(s.GetLength(), 0u);

    // The checksum travels as upper-case hexadecimal text without a prefix. This value needs 40
    // bits, so a cut to 32 bits would show.
    proj.m_ChipOption.m_bufferChecksum = 0xABCDEF0123ull;
    ASSERT_EQ(proj.GetProjectInfo(s), 0);
    EXPECT_EQ(Text(s), "ABCDEF0123");
}

TEST(ProjRemoteInfo, ExtendedInformation) {
    struct Report : IReportProjectInfo {
        std::string BuildProjectInfoForServer() override { return R"({"ProjectName":"p"})"; }
    } report;
    // The report object is local and registered by address, so it has to be unregistered before it
    // goes out of scope.
    SetReportProjectInfo(&report);
    CProjInfo proj;
    FakeLoaded(proj);
    proj.m_CreatePara.nQuantity = 250;
    proj.m_CreatePara.strFuncMode = "Program";
    proj.m_ChipOption.m_optionFlags = 4;
    proj.m_ChipOption.m_adapterMask = 0xF0;
    for (int gang8 : {0, 1}) {
        SCOPED_TRACE(gang8);
        proj.m_nGang8 = gang8;
        CSerial s;
        s << CString("kept");  // appended to, not emptied
        ASSERT_EQ(proj.GetProjectInfoExt(s), 0);
        EXPECT_EQ(Text(s), "kept");
        EXPECT_EQ(Text(s), "0");
        // Skips the five chip texts, whose order ShortInformation checks.
        for (int i = 0; i < 5; ++i) Text(s);
        EXPECT_EQ(Text(s), "250");
        EXPECT_EQ(Text(s), "Program");
        // m_nGang8 is not sent as it stands: 1 goes out as 8, and 0 as 1.
        EXPECT_EQ(U32(s), gang8 ? 8u : 1u);
        EXPECT_EQ(U32(s), 4u);
        EXPECT_EQ(U32(s), 0xF0u);
        EXPECT_EQ(Text(s), R"({"ProjectName":"p"})");
        EXPECT_EQ(s.GetLength(), 0u);
    }
    SetReportProjectInfo(nullptr);
}

TEST(ProjRemoteInfo, JobCommandsOfFunctionModeAndChip) {
    CProjInfo proj;
    // Names match without regard to case. An unknown name gives -1 and an empty one -2, so a
    // caller can tell a wrong mode from none.
    const struct { const char* mode; int cmd; } modes[] = {
        {"program", 66}, {"PROGRAM", 66}, {"Verify", 67}, {"secure", 63}, {"BlankCheck", 53},
        {"Erase", 65}, {"Unsupport", -1}, {"", -2},
    };
    for (const auto& m : modes) {
        proj.m_CreatePara.strFuncMode = m.mode;
        EXPECT_EQ(proj.GetFuncModeCmd(), m.cmd) << m.mode;
    }
    EXPECT_STREQ(FuncModeName(3), "Program");
    // An unknown index gives the very name that GetFuncModeCmd turns into -1.
    EXPECT_STREQ(FuncModeName(9), "Unsupport");

    FakeLoaded(proj);  // Program, Verify, Erase
    // A command passes only if the chip's mask has its operation: 53 and 63 are function-mode
    // commands whose bits are missing here, while 61 and 0 belong to no mode in the table above.
    const struct { int cmd; int result; } cmds[] = {
        {66, 0}, {67, 0}, {65, 0}, {53, -1}, {63, -1}, {61, -1}, {0, -1},
    };
    for (const auto& c : cmds) EXPECT_EQ(proj.IsCmdSupported(c.cmd), c.result) << c.cmd;
    proj.m_ChipData.m_ChipInfo.nOpCfgMask = ~0u;
    EXPECT_EQ(proj.IsCmdSupported(61), -1);  // whatever the chip supports
}

TEST(ProjRemoteInfo, JobButtons) {
    CProjInfo proj;
    proj.m_ChipOption.m_ops = {Op(OPID_ERASE), Op(OPID_PROGRAM), Op(OPID_CHECKSUM, OPKIND_STEP),
                               Op(OPID_VERIFY), Op(OPID_PROTECT, OPKIND_PROTECT), Op(OPID_BLANK)};
    proj.m_SpcBuff.m_bPresent = 1;
    std::vector<int> buttons;
    EXPECT_TRUE(proj.GetJobButtons(buttons));
    // 0 and 17 open the list, then each main operation adds its button in the order of m_ops:
    // erase 2, program 3, verify 5, blank check 4. The step and protect entries add none. The tail
    // is 17, 10, 9, 12, where 10 appears only while m_SpcBuff is present.
    EXPECT_EQ(buttons, (std::vector<int>{0, 17, 2, 3, 5, 4, 17, 10, 9, 12}));

    proj.m_SpcBuff.m_bPresent = 0;
    proj.m_ChipOption.m_ops = {Op(OPID_READ), Op(OPID_SECURE), Op(OPID_ILLEGAL)};
    buttons.clear();
    EXPECT_TRUE(proj.GetJobButtons(buttons));
    EXPECT_EQ(buttons, (std::vector<int>{0, 17, 6, 7, 8, 17, 9, 12}));

    // A main operation without a button ends the list there.
    proj.m_ChipOption.m_ops = {Op(OPID_ERASE), Op(OPID_CHECKSUM), Op(OPID_PROGRAM)};
    buttons.clear();
    EXPECT_FALSE(proj.GetJobButtons(buttons));
    // The failed call leaves what it had built so far: the opening 0 and 17 and the erase button,
    // without program or the tail.
    EXPECT_EQ(buttons, (std::vector<int>{0, 17, 2}));
}

TEST(ProjRemoteInfo, ChipVidOfTheLatestSite) {
    LogCapture log;
    CProjInfo proj;
    const std::string ini = fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini");
    const char* a = R"({"DevSN":"SITE-A","VIDInfo":{"v":1}})";
    const char* b = R"({"DevSN":"SITE-B","VIDInfo":{"v":2}})";

    // With the system-event log off nothing is stored.
    EXPECT_EQ(proj.SetChipVID(a), -1);
    EXPECT_EQ(proj.GetChipVID("SITE-A"), "");

    // The same project object accepts the text from here on, so the switch is read when SetChipVID
    // runs and not kept from construction.
    ASSERT_TRUE(WriteProfileInt(ini, "SysLog", "SysLogEnable", 1));
    EXPECT_EQ(proj.SetChipVID("not json"), -1);
    EXPECT_EQ(proj.SetChipVID(R"({"VIDInfo":{}})"), -1);
    EXPECT_TRUE(log.Contains("Parser DevSN Failed, Can't Find \"DevSN\""));
    EXPECT_EQ(proj.SetChipVID(R"({"DevSN":"X"})"), -1);
    EXPECT_TRUE(log.Contains("Parser VIDInfo Failed, Can't Find \"VIDInfo\""));

    ASSERT_EQ(proj.SetChipVID(a), 0);
    EXPECT_EQ(proj.GetChipVID("SITE-A"), a);
    // Another site's information replaces it: only the latest is kept.
    ASSERT_EQ(proj.SetChipVID(b), 0);
    EXPECT_EQ(proj.GetChipVID("SITE-A"), "");
    EXPECT_EQ(proj.GetChipVID("SITE-B"), b);
    // A cleared project keeps the VID information.
    proj.Clear();
    EXPECT_EQ(proj.GetChipVID("SITE-B"), b);
    // Dropping another site's entry leaves it; dropping its own empties it.
    proj.ClearChipVID("SITE-A");
    EXPECT_EQ(proj.GetChipVID("SITE-B"), b);
    proj.ClearChipVID("SITE-B");
    EXPECT_EQ(proj.GetChipVID("SITE-B"), "");
}
