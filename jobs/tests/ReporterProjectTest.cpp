// The report fed by the real project loader: a load resets it and fills the project texts
// from the file's build information, chip record and buffer checksum.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Serial.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "project/ChipOption.h"
#include "project/ProjInfo.h"
#include "project/SpcBuff.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjFakes.h"
#include "tests/support/project/ProjectBuilder.h"

namespace {

// The length is passed explicitly, so zero bytes inside the stream survive. Building the string
// from the pointer alone would cut the record at its first zero.
std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

// Streams the arguments left to right as CStrings into one record. Nothing in it labels a text, so
// the order of the arguments is the only thing that tells the reader which is which.
template <typename... T>
std::string Texts(const T&... texts) {
    CSerial s;
    (s << ... << CString(texts));
    return Bytes(s);
}

// A small project: one region of 0x1000 bytes, the sample chip, a buffer checksum.
projtest::ProjectBuilder Project(uint64_t checksum, const char* version) {
    ChipInfo chip = projtest::SampleChip();
    // This size, the region 0x0 to 0xFFF (0xFFF + 1 = 0x1000 bytes) and the length given to Buff
    // below describe the same buffer, so change them together.
    chip.SetBuffSize(0x1000);
    CChipOption option;
    option.InitFromChip(chip);
    // Set after InitFromChip and before Serialize, so that the stream carries the caller's
    // checksum.
    option.m_bufferChecksum = checksum;
    CSerial optionStream;
    option.Serialize(optionStream);
    projtest::ProjectBuilder b;
    b.DevType("KX050")
        .Tag(TAG_BUFFCFG, Texts("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFFF\" Fill=\"0xFF\"/></BufferMap>"))
        .Chip(chip)
        .Buff(std::string(0x1000, '\x5A'))
        .Tag(TAG_OPTION, Bytes(optionStream))
        .Tag(TAG_CONFIG, std::string(CChipSpcBuff::kSize, '\0'))
        .Tag(TAG_PROJINFO, Texts(version, "2026-01-05", "Ann", "my project", "PC-7"));
    return b;
}

}  // namespace

TEST(ReporterLoader, ALoadFillsTheProjectTextsAndStartsWithoutSites) {
    projtest::InstallStorageLibrary();
    projtest::FakeSNProvider sn;
    projtest::FakeProjSites sites;
    projtest::FakeUidLog uidlog;
    projtest::FakeSecuritySolution security;
    CProjInfo proj;
    // The services are raw pointers to locals. The fakes are declared before proj, so they are
    // destroyed after it.
    proj.m_Services.pSN = &sn;
    proj.m_Services.pSites = &sites;
    proj.m_Services.pUidLog = &uidlog;
    proj.m_Services.pSecurity = &security;
    CReporter rep;
    // Has to come before the first load: it makes this object the report that the loader finds and
    // fills.
    rep.Install();

    const std::string dir = fsx::Join(testsupport::ProgramFolder(), "projects");
    ASSERT_TRUE(fsx::MakeDirs(dir));
    const std::string first = fsx::Join(dir, "first.kxp"), second = fsx::Join(dir, "second.kxp");
    // The two checksums differ in width: 0x1A2B3C fits in 32 bits and is expected padded to 8
    // digits, while 0x100000001 needs 33 bits and is expected with 16.
    ASSERT_EQ(Project(0x1A2B3C, "V2.1").Write(first), 0);
    ASSERT_EQ(Project(0x100000001ull, "V3.0").Write(second), 0);

    ASSERT_EQ(proj.LoadProject(CString(first)), 0);
    const ChipInfo chip = projtest::SampleChip();
    ReportProjectTexts t = rep.GetProjectTexts();
    EXPECT_EQ(t.ProjectName, first.c_str());
    EXPECT_EQ(t.BuildVersion, "V2.1");
    EXPECT_EQ(t.BuildTime, "2026-01-05");
    EXPECT_EQ(t.Author, "Ann");
    EXPECT_EQ(t.Description, "my project");
    EXPECT_EQ(t.BuildOn, "PC-7");
    EXPECT_EQ(t.ChipName, chip.strChipName);
    EXPECT_EQ(t.Package, chip.strPackage);
    EXPECT_EQ(t.Adapter, chip.strAdapter);
    EXPECT_EQ(t.CheckSum, "0x001A2B3C");
    EXPECT_FALSE(t.CheckSumType.IsEmpty());
    EXPECT_FALSE(t.TimeWhenLoad.IsEmpty());

    // Sites prepared for the first project, then the next load: a fresh report.
    ASSERT_EQ(rep.AddSiteRecord("S1", "A1", 8), 0);
    // Leaves something behind besides the site, so the second load has a mode text to clear as
    // well.
    rep.SetFuncMode("Program");
    ASSERT_EQ(proj.LoadProject(CString(second)), 0);
    t = rep.GetProjectTexts();
    EXPECT_EQ(t.ProjectName, second.c_str());
    EXPECT_EQ(t.BuildVersion, "V3.0");
    EXPECT_EQ(t.CheckSum, "0x0000000100000001");
    EXPECT_TRUE(t.FuncMode.IsEmpty());
    EXPECT_TRUE(rep.GetSiteReports().empty());
}
