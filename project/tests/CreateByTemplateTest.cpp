// Project creation from a template and an import list: a template made with the project
// builder (chip of the generated chip database, buffer patches, checksum library in tag
// 38) gives a project the loader reads back with the imported bytes.
#include <gtest/gtest.h>

#include "foundation/Serial.h"
#include "project/ChipDb.h"
#include "project/create/CreateByTemplate.h"
#include "project/imports/ChecksumPlugin.h"
#include "project/tests/CreateFixture.h"
#include "project/tests/ImportRecords.h"

using importtest::DataFile;
using importtest::HexEof;
using importtest::HexLine;
using importtest::ReadBack;
using projtest::Bytes;
using projtest::SourceFile;
using testsupport::LogCapture;

namespace {

// Builds a template file on disk from the chip of the database and creates projects from it. One
// project object creates and the other loads, so what the tests compare has gone through the file
// and is not left over in memory.
class CreateByTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because it writes the settings file with the folder path and device type
        // that the chip lookup below depends on.
        createtest::InstallCreationFolder();
        StdMesCfg cfg;
        cfg.Load();
        ASSERT_EQ(GetChipInfo(cfg, "KM25Q80", "SOP8-U01", chip), 0);
        chip.SetBuffSize(0x10000);
    }
    // A template of the chip; withChecksum false leaves tag 38 out.
    std::string Template(bool withChecksum) {
        CChipOption option;
        option.InitFromChip(chip);
        CSerial opt, map, patches, info;
        option.Serialize(opt);
        map << CString("<BufferMap><Region Name=\"Main\" Start=\"0x0\" End=\"0xFFFF\" Fill=\"0xFF\"/></BufferMap>");
        // One patch: a 32-bit count of 1, a 64-bit address 0x10 and a 32-bit length 2, followed by
        // the two raw bytes, 18 bytes in all.
        patches << uint32_t(1) << uint64_t(0x10) << uint32_t(2);
        const uint8_t patch[2] = {0xAB, 0xCD};
        patches.SerialInBuff(2, patch);
        ProjBuildInfo build{"KestroVersion7.12", "20200101:0000", "someone", "a template", "KX050"};
        build.Serialize(info);
        projtest::ProjectBuilder b;
        // The configuration block is 1024 bytes of 0x01, which a loaded project shows in its first
        // byte.
        b.Template().DevType("KX050").Tag(TAG_BUFFCFG, Bytes(map)).Chip(chip).Tag(TAG_CONFIG, std::string(1024, '\x01'));
        if (withChecksum) b.File(TAG_TPLDATA1, importtest::BuildDir() + "/bin/libcrcchk.so");
        // The driver features are 16 characters of JSON and a closing zero; without the count of
        // 17 the string would end before that zero.
        b.Tag(TAG_BUFFPATCH, Bytes(patches))
            .Tag(TAG_OPTION, Bytes(opt))
            .File(TAG_FPGAFILE, SourceFile("fpga_std.bin", "fpga"))
            .File(TAG_ALOGFILE, SourceFile("spinor.ko", "driver"))
            .File(TAG_APPFILE, SourceFile("app_std.bin", "app"))
            .Tag(TAG_PROJINFO, Bytes(info))
            .Tag(TAG_DRVFEATURES, std::string("{\"UIDSupport\":0}\0", 17));
        const std::string path = fsx::Join(fsx::ProgramFolder(), withChecksum ? "t.kxt" : "nochk.kxt");
        // An ASSERT macro cannot be used here, since it returns without a value.
        EXPECT_EQ(b.Write(path), 0);
        return path;
    }
    // The import text goes in as raw JSON, so a test can also pass something that is not an array.
    std::string Params(const std::string& tpl, const std::string& imports) {
        return "{\"TemplatePath\":\"" + tpl + "\",\"ImportFile\":" + imports + "}";
    }
    std::string Path(const char* name) { return fsx::Join(fsx::ProgramFolder(), name); }

    LogCapture log;
    ChipInfo chip;
    CProjInfo proj;
    CProjInfo loaded;
};

}  // namespace

TEST_F(CreateByTemplateTest, TwoImportsGiveALoadableProject) {
    const std::string a = DataFile("a.bin", std::string("\x01\x02\x03\x04", 4));
    const std::string b = DataFile("b.hex", HexLine(0, 0x20, {0x55, 0x66}) + HexEof());
    // The first file names its address, "1000", read as hexadecimal. The second gives only its
    // path, so its address 0x20 comes from the HEX record and its parser stays "Auto".
    const std::string imports = "[{\"File\":[{\"Property\":\"FilePath\",\"Value\":\"" + a +
                                "\"},{\"Property\":\"FileFormat\",\"Value\":\"Binary\"},{\"Property\":\"BufferAddress\","
                                "\"Value\":\"1000\"}]},{\"File\":[{\"Property\":\"FilePath\",\"Value\":\"" + b + "\"}]}]";
    const std::string out = Path("made.kxp");
    ASSERT_EQ(CreateProjectByTemplate(proj, CString(out), CString(Params(Template(true), imports))), 0);
    EXPECT_TRUE(log.Contains("Project Creating By Template......"));
    EXPECT_TRUE(log.Contains("Project Created Pass"));
    EXPECT_TRUE(log.Contains("CloseFile"));
    EXPECT_FALSE(fsx::IsFile(fsx::Join(fsx::ProcessTempFolder(), "Tmplate.chk")));

    ASSERT_EQ(loaded.LoadProject(CString(out)), 0);
    EXPECT_EQ(loaded.m_ChipData.m_ChipInfo.strChipName, "KM25Q80");
    EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x1000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x20, 2), (std::vector<uint8_t>{0x55, 0x66}));  // "Auto" found the HEX
    EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x10, 3), (std::vector<uint8_t>{0xAB, 0xCD, 0xFF}));  // the patch
    EXPECT_EQ(loaded.m_SpcBuff.m_block[0], 0x01);
    // The parameters name no quantity, and the template's own description, "a template", must not
    // carry over.
    EXPECT_EQ(loaded.m_CreatePara.nQuantity, 999999u);
    EXPECT_EQ(loaded.m_BuildInfo.strDescription, "This project is created by template automatically");
    EXPECT_EQ(loaded.m_BuildInfo.strBuildVersion, "KestroVersion7.12");
    ASSERT_EQ(loaded.m_pFilesInfo->imports.size(), 2u);
    EXPECT_EQ(loaded.m_pFilesInfo->imports[1].parser, "Auto");
    // The checksum the options carry is the buffer's.
    StdMesCfg cfg;
    cfg.Load();
    // Computes the checksum again from the loaded buffer and block, with the type the options
    // hold, so a stored value taken before the imports or patches were in would show.
    BufferChecksumState st;
    st.requestedType = loaded.m_ChipOption.m_checksumType;
    uint64_t sum = 0;
    ASSERT_EQ(CalcBufferChecksum(cfg, loaded.m_ChipData.m_ChipInfo, &loaded.m_Buffer, loaded.m_SpcBuff.m_block, st, &sum,
                                 loaded.m_Logger),
              0);
    EXPECT_EQ(sum, loaded.m_ChipOption.m_bufferChecksum);
    EXPECT_NE(sum, 0u);
}

TEST_F(CreateByTemplateTest, ParameterAndTemplateFailures) {
    const std::string tpl = Template(true);
    // Parameter errors give -1 and a template that cannot be opened gives -7. The last template
    // opens, but has no checksum library and so fails with -1 too.
    struct Case {
        std::string params;
        int result;
        const char* line;
    } cases[] = {
        {"{\"ImportFile\":[]}", -1, "Parser TemplatePara Failed, Can't Find \"TemplatePath\""},
        {"{\"TemplatePath\":\"" + tpl + "\"}", -1, "Parser TemplatePara Failed, Can't Find \"ImportFile\""},
        {Params(tpl, "{}"), -1, "Parser TemplatePara Failed, \"ImportFile\" Should be Array"},
        {"[1", -1, "Parser TemplatePara Failed"},
        {Params(Path("none.kxt"), "[]"), -7, "Open Project template Error, ProjName="},
        {Params(Template(false), "[]"), -1, "Create Project File Failed. Can't Find Checksum Tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // Several cases share the text "Parser TemplatePara Failed", so a line left from an
        // earlier one would pass the check.
        log.Clear();
        EXPECT_EQ(CreateProjectByTemplate(proj, CString(Path("bad.kxp")), CString(c.params)), c.result);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_FALSE(fsx::IsFile(Path("bad.kxp")));
    }
    // An empty import list: the template's patches and the fill value.
    ASSERT_EQ(CreateProjectByTemplate(proj, CString(Path("empty.kxp")), CString(Params(tpl, "[]"))), 0);
    ASSERT_EQ(loaded.LoadProject(CString(Path("empty.kxp"))), 0);
    // Addresses 0x0F and 0x12 hold the fill value, 0x10 and 0x11 the patch.
    EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x0F, 4), (std::vector<uint8_t>{0xFF, 0xAB, 0xCD, 0xFF}));
    EXPECT_FALSE(loaded.m_Reader.m_Directory.empty());
}

// A reader of the project started while a creation from a template runs is kept out until
// the creation is over, its file in place.
TEST_F(CreateByTemplateTest, AReaderStartedDuringACreationWaitsForIt) {
    const std::string a = DataFile("a.bin", std::string("\x01\x02", 2));
    const std::string imports = "[{\"File\":[{\"Property\":\"FilePath\",\"Value\":\"" + a + "\"}]}]";
    const std::string out = Path("held.kxp");
    // The existence of the output file is what the waiting reader checks once it holds the lock.
    createtest::ReaderDuringCreation sites(proj, [&] { return fsx::IsFile(out); });
    proj.m_Services.pSites = &sites;
    EXPECT_EQ(CreateProjectByTemplate(proj, CString(out), CString(Params(Template(true), imports))), 0);
    // The flags below are written by the reader thread, so it must have ended before they are
    // read.
    sites.Join();
    // The sites object is local while the project belongs to the fixture, so the pointer is taken
    // back before it dangles.
    proj.m_Services.pSites = nullptr;
    ASSERT_TRUE(sites.startedDuringCreation);
    EXPECT_FALSE(sites.probeGotIn);
    EXPECT_TRUE(sites.readerGotIn);
    EXPECT_TRUE(sites.sawItFinished);
}
