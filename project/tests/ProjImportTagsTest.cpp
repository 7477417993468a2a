// The loaded project reads the file-import tags: MULTIFILESINFO logged as text and the
// import path and address list of the project bar; FILEINFO as the single-file form.
#include <gtest/gtest.h>

#include "project/ProjInfo.h"
#include "project/imports/FileImport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjFakes.h"
#include "tests/support/project/ProjectBuilder.h"

using projtest::ProjectBuilder;
using testsupport::LogCapture;

namespace {

// Copies by pointer and length, so zero bytes inside a serialized record survive on their way into
// the builder.
std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

// Holds the buffer description and the records a load insists on. The one region runs from 0 to
// 0xFF and fills the 0x100-byte buffer exactly, which is why the range list given to Buff is
// empty.
ProjectBuilder Minimal() {
    ChipInfo c = projtest::SampleChip();
    c.SetBuffSize(0x100);
    CSerial cfg;
    cfg << CString("<BufferMap><Region Name=\"A\" Start=\"0\" End=\"0xFF\" Fill=\"0xFF\"/></BufferMap>");
    CChipOption opt;
    opt.InitFromChip(c);
    CSerial o;
    opt.Serialize(o);
    ProjectBuilder b;
    b.DevType("KX050")
        .Tag(TAG_BUFFCFG, Bytes(cfg))
        .Chip(c)
        .Buff(std::string(0x100, '\x11'), {})
        .Tag(TAG_OPTION, Bytes(o))
        .Tag(TAG_CONFIG, std::string(CChipSpcBuff::kSize, '\0'));
    return b;
}

class ProjImportTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary(nullptr);
        proj.m_Services.pSN = &sn;
        proj.m_Services.pSites = &sites;
        proj.m_Services.pUidLog = &uidlog;
        proj.m_Services.pSecurity = &security;
    }
    int Load(const ProjectBuilder& b) {
        std::string path = fsx::Join(testsupport::ProgramFolder(), "p.kxp");
        EXPECT_EQ(b.Write(path), 0);
        return proj.LoadProject(CString(path));
    }
    LogCapture log;
    projtest::FakeSNProvider sn;
    projtest::FakeProjSites sites;
    projtest::FakeUidLog uidlog;
    projtest::FakeSecuritySolution security;
    // Declared last, so it is destroyed first, while the fakes its service pointers refer to still
    // exist.
    CProjInfo proj;
};

}  // namespace

TEST_F(ProjImportTagsTest, MultiFilesTagIsReadAndLogged) {
    FileImportParaSet set;
    CLogMsg quiet;
    set.clearMode = 2;
    // The path holds a blank and "%.h". It must come out unchanged in the log, so it may not serve
    // as a format text on the way.
    ASSERT_EQ(set.SetProperty("FilePath", "{0}{/data/fw 5%.hex}", quiet), 0);
    // Index 0 here and in FilePath make one import: address 0x40 with that path, reported further
    // down as File1.
    ASSERT_EQ(set.SetProperty("BufferAddress", "{0}{0x40}", quiet), 0);
    CSerial tag;
    ASSERT_EQ(set.WriteMultiFilesTag(tag), 0);
    ProjectBuilder b = Minimal();
    b.Tag(TAG_MULTIFILESINFO, Bytes(tag));
    ASSERT_EQ(Load(b), 0);
    EXPECT_TRUE(log.Contains("Clear Buffer With Data:0x00"));
    EXPECT_TRUE(log.Contains("FilePath:/data/fw 5%.hex"));
    EXPECT_EQ(proj.GetImportFilePath(), "/data/fw 5%.hex");
    EXPECT_EQ(proj.GetFilesInfoText(), "Address:0x40, File1:/data/fw 5%.hex");
    proj.Clear();
    EXPECT_EQ(proj.GetImportFilePath(), "");
}

TEST_F(ProjImportTagsTest, FileInfoTagGivesTheSingleFile) {
    CSerial s;
    // The casts pick the stream's overloads and so fix the record's layout: the path, three 64-bit
    // zeros, then eight 32-bit zeros counting the loop's six.
    s << CString("/data/one.bin") << uint64_t(0) << uint64_t(0) << uint64_t(0) << uint32_t(0);
    for (int i = 0; i < 6; ++i) s << uint32_t(0);
    s << uint32_t(0);
    ProjectBuilder b = Minimal();
    b.Tag(TAG_FILEINFO, Bytes(s));
    ASSERT_EQ(Load(b), 0);
    EXPECT_TRUE(log.Contains("Original file : /data/one.bin"));
    EXPECT_EQ(proj.GetImportFilePath(), "/data/one.bin");
}
