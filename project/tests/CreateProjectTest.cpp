// Project creation from parameters against the generated chip database: three kinds of
// chip created and loaded back with the loader, the parameter-driven chip settings, the
// target-file forms, and a failed creation that must leave an older file untouched.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Serial.h"
#include "project/ChipDb.h"
#include "project/ChipDlgLibs.h"
#include "project/create/ChipSettings.h"
#include "project/create/CreateProject.h"
#include "project/create/ProjParams.h"
#include "project/imports/ChecksumPlugin.h"
#include "project/imports/FileImport.h"
#include "project/tests/CreateFixture.h"
#include "project/tests/ImportRecords.h"

using importtest::DataFile;
using importtest::HexEof;
using importtest::HexLine;
using importtest::ReadBack;
using testsupport::LogCapture;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + 7 * i);
    return v;
}
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string OptionBytes(const CChipOption& o) {
    CSerial s;
    o.Serialize(s);
    return projtest::Bytes(s);
}

class CreateProjectTest : public ::testing::Test {
protected:
    void SetUp() override { createtest::InstallCreationFolder(); }

    void Param(const char* kind, const std::string& text) { ASSERT_EQ(SetProjectParameter(proj, kind, CString(text)), 0); }
    std::string Path(const char* name) { return fsx::Join(fsx::ProgramFolder(), name); }
    CreateProjParam Request(const char* chip, const char* adapter, const std::string& target) {
        CreateProjParam r;
        r.strChipName = chip;
        r.strAdapter = adapter;
        r.strTargetFile = CString(target);
        r.nQuantity = 100;
        r.nFuncMode = 3;
        return r;
    }
    // The chip record of the database, for the settings operations on their own.
    ChipInfo DbChip(const char* chip, const char* adapter) {
        StdMesCfg cfg;
        cfg.Load();
        ChipInfo c;
        EXPECT_EQ(GetChipInfo(cfg, chip, adapter, c), 0);
        return c;
    }
    bool HasTag(CProjInfo& p, uint8_t tag) {
        TagEntry e;
        return p.m_Reader.FindTag(tag, e) >= 0;
    }

    LogCapture log;
    CProjInfo proj;
    CProjInfo loaded;
};

struct ChipCase {
    const char* name;
    const char* chip;
    const char* adapter;
};

}  // namespace

// Each chip is created with its own parameters, loaded back with the loader, and the chip,
// options, checksum, configuration and buffer bytes compared with what creation held.
TEST_F(CreateProjectTest, ThreeChipsCreateAndLoadBack) {
    const auto nor = Pattern(0x40, 0x11);
    const auto image = Pattern(0x3000, 0x05);
    const auto ptb = Pattern(0x20, 0xA0);
    const ChipCase cases[] = {{"nor", "KM25Q80", "SOP8-U01"}, {"word", "KW29L16", "TSOP48-U02"}, {"nand", "KN30F128", "TSOP48-U02"}};
    for (const ChipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        std::string target;
        if (name == "nor") {
            target = DataFile("nor.hex", HexLine(0, 0x0100, nor) + HexEof());
            Param("Option", "{CheckSumType}{2}");
            Param("Config", "{sram[16-19]}{A1B2C3D4}");
            Param("DriverVoltage", "{VCCR}{3.3}");
            Param("DriverTime", "{ProgramTime}{50}");
        } else if (name == "word") {
            target = DataFile("word.hex", HexLine(0, 0x0010, {0x12, 0x34, 0x56, 0x78}) + HexEof());
        } else {
            Param("PartitionTable", "{PTBFile}{" + DataFile("ptb.bin", Str(ptb)) + "}");
            target = DataFile("image.bin", Str(image));
        }
        const std::string path = Path((name + ".kxp").c_str());
        ASSERT_EQ(CreateProject(Request(c.chip, c.adapter, target), proj, CString(path)), 0);
        EXPECT_TRUE(log.Contains("Project Created Pass"));
        EXPECT_TRUE(proj.m_PendingParams.empty());
        EXPECT_TRUE(proj.m_pImportParas->records.empty());
        ASSERT_EQ(loaded.LoadProject(CString(path)), 0);

        const ChipInfo& made = proj.m_ChipData.m_ChipInfo;
        const ChipInfo& back = loaded.m_ChipData.m_ChipInfo;
        EXPECT_EQ(back.strChipName, c.chip);
        EXPECT_EQ(back.strAdapter, c.adapter);
        EXPECT_EQ(back.GetBuffSize(), made.GetBuffSize());
        EXPECT_EQ(OptionBytes(loaded.m_ChipOption), OptionBytes(proj.m_ChipOption));
        EXPECT_EQ(loaded.m_ChipOption.m_bufferChecksum, proj.m_ChipOption.m_bufferChecksum);
        EXPECT_EQ(std::memcmp(loaded.m_SpcBuff.m_block, proj.m_SpcBuff.m_block, CChipSpcBuff::kSize), 0);
        EXPECT_EQ(loaded.m_CreatePara.strFuncMode, "Program");
        EXPECT_EQ(loaded.m_BuildInfo.strDescription, "StdMES Auto Create");
        EXPECT_EQ(loaded.m_BuildInfo.strBuildVersion, "KestroVersion7.12");
        EXPECT_FALSE(HasTag(loaded, TAG_FPGAFILEG8));
        EXPECT_EQ(proj.m_nGang8, 0);
        // The loaded buffer's checksum, computed again, is the one the options carry.
        StdMesCfg cfg;
        cfg.Load();
        BufferChecksumState st;
        st.requestedType = loaded.m_ChipOption.m_checksumType;
        uint64_t sum = 1;
        ASSERT_EQ(CalcBufferChecksum(cfg, back, &loaded.m_Buffer, loaded.m_SpcBuff.m_block, st, &sum, loaded.m_Logger), 0);
        EXPECT_EQ(sum, loaded.m_ChipOption.m_bufferChecksum);

        if (name == "nor") {
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x100, nor.size()), nor);
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0xFF, 1)[0], 0xFF);
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x140, 1)[0], 0xFF);
            EXPECT_EQ(loaded.m_ChipOption.m_checksumType, 2u);
            const uint8_t* b = loaded.m_SpcBuff.m_block;
            EXPECT_EQ((std::vector<uint8_t>{b[16], b[17], b[18], b[19]}), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
            EXPECT_EQ(b[4], uint8_t(made.nDrvParam));  // the driver's defaults around it
            EXPECT_EQ(loaded.m_DrvVoltage.m_entries[0].value, 330);
            EXPECT_EQ(loaded.m_DrvTime.m_entries[1].value, 50);
            EXPECT_TRUE(log.Contains("DriverVoltage Property: VCCR                      Set Pass, Valued: 3.3"));
        } else if (name == "word") {
            // Word addresses (0x10 words = byte 0x20) and the chip's default byte swap.
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x20, 4), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}));
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x10, 1)[0], 0xFF);
            EXPECT_TRUE(log.Contains("No Config Need To Be Set"));
            EXPECT_FALSE(HasTag(loaded, TAG_DRVVOLTAGE));
            EXPECT_FALSE(HasTag(loaded, TAG_DRVTIME));
        } else {
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0, ptb.size()), ptb);
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x10000, image.size()), image);
            EXPECT_EQ(ReadBack(loaded.m_Buffer, 0x10000 + image.size(), 1)[0], 0xFF);
            uint32_t mode = 0, length = 0;
            std::memcpy(&mode, loaded.m_SpcBuff.m_block, 4);
            std::memcpy(&length, loaded.m_SpcBuff.m_block + 1000, 4);
            EXPECT_EQ(mode, 4u);  // partition-table mode
            EXPECT_EQ(length, image.size());
            EXPECT_TRUE(log.Contains("--->Using Partition Table Mode"));
        }
        loaded.Clear();
    }
}

// Writing happens under a temporary name: a creation that fails after the file was started
// leaves the older project of that name as it was and no other file behind.
TEST_F(CreateProjectTest, AFailedCreationLeavesTheOldFileAlone) {
    const std::string dir = Path("out");
    fsx::MakeDirs(dir);
    const std::string path = fsx::Join(dir, "p.kxp");
    ASSERT_TRUE(fsx::WriteFileAtomic(path, "an older project"));
    Param("Option", "{Colour}{red}");
    EXPECT_EQ(CreateProject(Request("KM25Q80", "SOP8-U01", ""), proj, CString(path)), -3);
    EXPECT_TRUE(log.Contains("Option Property: Colour                           Set Fail, Valued: red"));
    EXPECT_TRUE(log.Contains("Project Created Fail, ErrCode=-3"));
    EXPECT_EQ(projtest::ReadAll(path), "an older project");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(proj.m_PendingParams.empty());

    EXPECT_EQ(CreateProject(Request("NOSUCH", "SOP8-U01", ""), proj, CString(path)), CHIPDB_ERR_NOTONE);
    EXPECT_TRUE(log.Contains("Get Chip Information Failed"));
    EXPECT_EQ(projtest::ReadAll(path), "an older project");
}

TEST_F(CreateProjectTest, TargetFileForms) {
    const std::string hex = DataFile("a.hex", HexLine(0, 0, {1, 2, 3}) + HexEof());
    const std::string path = Path("t.kxp");
    // A JSON import list: element 1 is file index 1, its buffer address read as hexadecimal.
    const std::string json = "{\"ImportFile\":[{\"File\":[{\"Property\":\"FilePath\",\"Value\":\"" + hex +
                             "\"},{\"Property\":\"BufferAddress\",\"Value\":\"100\"},{\"Property\":\"Colour\",\"Value\":1}]}]}";
    ASSERT_EQ(CreateProject(Request("KM25Q80", "SOP8-U01", json), proj, CString(path)), 0);
    EXPECT_TRUE(log.Contains("Target File  : Use Json String as File Imports"));
    EXPECT_TRUE(log.Contains("Property:Colour not support yet"));
    EXPECT_EQ(ReadBack(proj.m_Buffer, 0x100, 3), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(loaded.LoadProject(CString(path)), 0);
    EXPECT_EQ(loaded.m_pFilesInfo->imports.size(), 1u);
    EXPECT_EQ(loaded.m_pFilesInfo->imports[0].bufferAddress, 0x100u);

    EXPECT_EQ(CreateProject(Request("KM25Q80", "SOP8-U01", "{not json"), proj, CString(Path("u.kxp"))), -1);
    EXPECT_TRUE(log.Contains("Parser Json String Failed, String:{not json"));
    EXPECT_TRUE(log.Contains("Handle multi-files import failed"));
    EXPECT_FALSE(fsx::IsFile(Path("u.kxp")));

    // No target: a warning, and a project of the chip's blank buffer.
    ASSERT_EQ(CreateProject(Request("KM25Q80", "SOP8-U01", ""), proj, CString(Path("v.kxp"))), 0);
    EXPECT_TRUE(log.Contains("Target File Is Not Specified"));
    EXPECT_EQ(ReadBack(proj.m_Buffer, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// The Config parameters through the driver-configuration library.
TEST_F(CreateProjectTest, ConfigParameters) {
    const ChipInfo chip = DbChip("KM25Q80", "SOP8-U01");
    proj.m_Buffer.SetXmlSetup(uint32_t(chip.nDrvParam), "", 0xFF);
    ASSERT_EQ(proj.m_Buffer.Init(0x2000), 0);
    const std::string kestro = createtest::Kestro();
    struct Case {
        const char* text;
        int result;
        const char* line;
    } cases[] = {
        {"{SRAM[0-3]}{01020304}", 0, nullptr},
        {"{sram[0-3]}{010203}", -3, "SRAM Property Value Is Invalid, Please Check It"},
        {"{sram[1020-1024]}{0102030405}", -3, "SRAM Property Range Is Invalid, Please Check It"},
        {"{dram[1000-1001]}{AABB}", 0, nullptr},
        {"{dram[1000-1001]}{AAB}", -3, "Str2Hex Property Value Is Invalid, Please Check It"},
        {"{dramorgchksum}{2100}", -3, "DRAMOrgChkSum Property Value Is Invalid, Please Check It"},
        // The reference library's buffer checksum: the byte sum of the first 256 bytes (0xFF).
        {"{dramorgchksum}{01}", -101, "DRAMOrgChkSum Current=00"},
        {"{dramorgchksum}{00}", 0, nullptr},
        {"{SRAMOrgChkSum}{00000001}", -101, "SRAMOrgChkSum Compare Failed, Please Check It First"},
        {"{Voltage}{01}", -3, "Property Name Is Not Support, Please Check It: Voltage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.Clear();
        Param("Config", c.text);
        Param("Config", "{sram[8-8]}{77}");  // stays pending after a failure
        CSerial s;
        EXPECT_EQ(SetConfigProperties(proj, kestro, chip, s), c.result);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
        EXPECT_EQ(proj.m_PendingParams.size(), c.result ? 1u : 0u);
        if (c.result == 0) {
            EXPECT_EQ(s.GetLength(), CChipSpcBuff::kSize);
        }
        proj.m_PendingParams.clear();
    }
    EXPECT_EQ((std::vector<uint8_t>(proj.m_SpcBuff.m_block, proj.m_SpcBuff.m_block + 4)), (std::vector<uint8_t>{'K', 'D', 'R', 'L'}))
        << "the last passing run started again from the defaults";
    EXPECT_EQ(ReadBack(proj.m_Buffer, 0x1000, 2), (std::vector<uint8_t>{0xAA, 0xBB}));

    // The reference checksum of the defaults, given the way the library states it.
    CDlgSpc dc(&proj);
    dc.Context().drvParam = chip.nDrvParam;
    dc.Context().bufferSize = uint32_t(chip.GetBuffSize());
    ASSERT_EQ(dc.GetDefaults(), 1);
    Param("Config", CString::Formatted("{SRAMOrgChkSum}{%08X}", dc.Context().sramChecksum).str());
    CSerial s;
    EXPECT_EQ(SetConfigProperties(proj, kestro, chip, s), 0);

    // A driver without a buffer description: nothing to configure. Without parameters that
    // is no failure; a Config parameter given for it cannot be set, and the creation fails
    // instead of dropping it.
    std::memset(proj.m_SpcBuff.m_block, 0x42, CChipSpcBuff::kSize);
    const ChipInfo plain = DbChip("KW29L16", "TSOP48-U02");
    EXPECT_EQ(SetConfigProperties(proj, kestro, plain, s), 0);
    EXPECT_TRUE(log.Contains("No Config Need To Be Set"));
    log.Clear();
    Param("Config", "{sram[0-0]}{01}");
    EXPECT_EQ(SetConfigProperties(proj, kestro, plain, s), -3);
    EXPECT_TRUE(log.Contains("Config Property: sram[0-0]")) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("Set Fail, Valued: 01 (the chip has no driver configuration"));
    EXPECT_FALSE(log.Contains("No Config Need To Be Set"));
    EXPECT_EQ(proj.m_SpcBuff.m_block[0], 0x42);
    EXPECT_TRUE(proj.m_PendingParams.empty());
}

TEST_F(CreateProjectTest, OptionVoltageAndTimingParameters) {
    const ChipInfo chip = DbChip("KM25Q80", "SOP8-U01");
    StdMesCfg cfg;
    cfg.Load();
    proj.m_Buffer.SetXmlSetup(uint32_t(chip.nDrvParam), "", 0xFF);
    ASSERT_EQ(proj.m_Buffer.Init(0x100), 0);

    // A voltage name the settings do not know: its fail line, its code, the rest pending.
    Param("DriverVoltage", "{VCCP}{5}");
    Param("DriverVoltage", "{Vxx}{1.8}");
    Param("DriverVoltage", "{VPP1}{12}");
    bool applied = true;
    CSerial s;
    EXPECT_EQ(SetDriverVoltageProperties(&applied, proj, proj.m_DrvVoltage, s), -3);
    EXPECT_TRUE(log.Contains("DriverVoltage Property: Vxx                       Set Fail, Valued: 1.8"));
    EXPECT_EQ(proj.m_DrvVoltage.m_entries[2].value, 500);
    EXPECT_EQ(proj.m_PendingParams.size(), 1u);
    EXPECT_EQ(s.GetLength(), 0u);
    proj.m_PendingParams.clear();

    // No timing parameter: nothing applied, nothing written.
    EXPECT_EQ(SetDriverTimeProperties(&applied, proj, proj.m_DrvTime, s), 0);
    EXPECT_FALSE(applied);
    EXPECT_EQ(s.GetLength(), 0u);

    // Options that all pass, but no checksum library for the driver: -38, options written.
    std::filesystem::remove(createtest::Kestro() + "/bin/spinor.chk");
    Param("Option", "{CHECKSUMTYPE}{1}");
    EXPECT_EQ(SetOptionProperties(proj, cfg, chip, s), -38);
    EXPECT_TRUE(log.Contains("Calculate User Buffer Checksum Failed"));
    CChipOption back;
    ASSERT_GT(s.GetLength(), 0u);
    back.Deserialize(s);
    EXPECT_EQ(back.m_ops.size(), proj.m_ChipOption.m_ops.size());
}

// The in-memory variant for other creators: the chip, its settings and the build
// information, no file; parameters of kinds it does not consume stay for the caller.
TEST_F(CreateProjectTest, InitProjectEnvBuildsTheStateInMemory) {
    Param("Option", "{ChecksumType}{2}");
    Param("eMMC", "{Image}{card.img}");
    ChipInfo chip;
    ASSERT_EQ(InitProjectEnv(Request("KM25Q80", "SOP8-U01", "ignored.bin"), proj, chip), 0);
    EXPECT_EQ(chip.strChipName, "KM25Q80");
    EXPECT_EQ(proj.m_ChipData.m_ChipInfo.strAdapter, "SOP8-U01");
    EXPECT_EQ(proj.m_ChipOption.m_requestedChecksumType, 2u);
    EXPECT_EQ(proj.m_BuildInfo.strDescription, "Only Used In Memory");
    EXPECT_TRUE(proj.m_ChipFiles.GetFile(CHIPFILE_DRIVER).str().ends_with("/bin/spinor.ko"));
    EXPECT_TRUE(log.Contains("Init Project Environment......"));
    ASSERT_EQ(proj.m_PendingParams.size(), 1u);
    EXPECT_EQ(proj.m_PendingParams[0].strKind, "eMMC");
    EXPECT_FALSE(fsx::IsFile(Path("ignored.bin")));

    EXPECT_EQ(InitProjectEnv(Request("NOSUCH", "SOP8-U01", ""), proj, chip), CHIPDB_ERR_NOTONE);
    EXPECT_TRUE(log.Contains("Get Chip Information Failed"));
}

// A reader of the project started while a creation runs (a programmer's request for data
// during a job or download) is kept out until the creation is over, as during a load; the
// in-memory creation of the master card too.
TEST_F(CreateProjectTest, AReaderStartedDuringACreationWaitsForIt) {
    const std::string path = Path("held.kxp");
    const std::string target = DataFile("held.hex", HexLine(0, 0x0100, Pattern(0x40, 0x11)) + HexEof());
    struct Case {
        const char* name;
        std::function<bool()> finished;
        std::function<int()> create;
    };
    ChipInfo chip;
    const Case cases[] = {
        {"file", [&] { return fsx::IsFile(path); },
         [&] { return CreateProject(Request("KM25Q80", "SOP8-U01", target), proj, CString(path)); }},
        {"memory", [&] { return proj.m_BuildInfo.strDescription == "Only Used In Memory"; },
         [&] { return InitProjectEnv(Request("KM25Q80", "SOP8-U01", ""), proj, chip); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createtest::ReaderDuringCreation sites(proj, c.finished);
        proj.m_Services.pSites = &sites;
        EXPECT_EQ(c.create(), 0);
        sites.Join();
        proj.m_Services.pSites = nullptr;
        ASSERT_TRUE(sites.startedDuringCreation);
        EXPECT_FALSE(sites.probeGotIn);
        EXPECT_TRUE(sites.readerGotIn);
        EXPECT_TRUE(sites.sawItFinished);
    }
}
