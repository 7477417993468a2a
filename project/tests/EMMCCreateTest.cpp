// eMMC projects created from an image and parameters against the generated chip database:
// the project file loads back with its eMMC options, the buffer follows the chip's blank
// value, a chip that is not a master-card eMMC gets no option tag, and every failure leaves
// no project file behind (an older one unchanged).
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/LogMsg.h"
#include "foundation/Serial.h"
#include "project/ChipDb.h"
#include "project/ProjDownload.h"
#include "project/create/EMMCCreate.h"
#include "project/create/ProjParams.h"
#include "project/imports/FileImport.h"
#include "project/tests/CreateFixture.h"
#include "project/tests/EMMCFixture.h"

using testsupport::LogCapture;

namespace {

class EMMCCreateTest : public ::testing::Test {
protected:
    void SetUp() override {
        createtest::InstallCreationFolder("KX200C");
        ASSERT_TRUE(emmctest::SampleImage().Write(Path("card.emimg")));
        ASSERT_TRUE(fsx::WriteFileAtomic(Path("user.bin"), std::string(0x100, '\x42')));
    }

    std::string Path(const char* name) { return fsx::Join(fsx::ProgramFolder(), name); }
    CreatePara Params(const char* chip, const char* adapter, const std::string& target) {
        CreatePara p;
        p.strChipName = chip;
        p.strAdapter = adapter;
        p.strTargetFile = CString(target);
        p.strFuncMode = "Program";
        p.nQuantity = 5;
        p.Params.push_back({"eMMC", CString("{NVXML}{}")});
        return p;
    }
    int Make(const CreatePara& p, const std::string& path) {
        CMCardContext ctx(proj.m_Logger);
        return MakeEMMCProjectFromImage(p, Path("card.emimg"), CString(path), CreateRequestOf(p), ctx, proj);
    }
    // The file holds nothing but the named ones (no leftover temporary file).
    size_t FilesIn(const std::string& dir) {
        return size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
    }

    LogCapture log;
    CProjInfo proj;
    CProjInfo loaded;
};

TEST_F(EMMCCreateTest, ImageProjectLoadsWithItsOptions) {
    ASSERT_EQ(SetProjectParameter(proj, "Option", "{ChecksumType}{1}"), 0);
    const std::string path = Path("emmc.kxp");
    ASSERT_EQ(Make(Params("KMC64K", "BGA153-E01", Path("user.bin")), path), 0) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("Project For EMMC Creating......"));
    EXPECT_TRUE(log.Contains("Project for EMMC Created Pass"));
    EXPECT_TRUE(log.Contains("Option Property: ChecksumType                     Set Pass, Valued: 1"));
    EXPECT_EQ(proj.m_nEMMCChecksum, 0x30u);  // the two records with their verify flag set
    EXPECT_EQ(proj.m_pImportParas->clearMode, 1);  // blank 0xFF: buffer mode 1
    EXPECT_TRUE(proj.m_PendingParams.empty());

    ASSERT_EQ(loaded.LoadProject(CString(path)), 0);
    CProjDownload view(loaded);
    EXPECT_NE(view.GetEMMC(), nullptr);
    EXPECT_FALSE(loaded.m_eMMCOption.empty());
    // The image's chunk sum 0x1234 + 0x0001 in the last two configuration bytes.
    EXPECT_EQ(loaded.m_SpcBuff.m_block[1022], 0x35);
    EXPECT_EQ(loaded.m_SpcBuff.m_block[1023], 0x12);
    EXPECT_EQ(loaded.m_BuildInfo.strDescription.str(), "StdMES Auto Create For eMMC");
    EXPECT_EQ(loaded.m_ChipData.m_ChipInfo.strChipName.str(), "KMC64K");
    ASSERT_EQ(loaded.m_ChipData.m_ChipInfo.GetBuffSize(), 0x10000u);
    // The card's data travel in the image: the buffer holds the blank value only.
    std::string buffer(0x10000, '\0');
    ASSERT_EQ(loaded.m_Buffer.Read(0, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()), 0x10000);
    EXPECT_EQ(buffer, std::string(0x10000, '\xFF'));
    // The creation record keeps the eMMC parameters.
    ASSERT_EQ(loaded.m_CreatePara.Params.size(), 1u);
    EXPECT_EQ(loaded.m_CreatePara.Params[0].first.str(), "eMMC");
}

TEST_F(EMMCCreateTest, OtherChipGetsNoOptionTagAndItsBlankValue) {
    createtest::InstallCreationFolder("KX050");
    const std::string path = Path("plain.kxp");
    ASSERT_EQ(Make(Params("KE28C64", "PLCC32-U07", Path("user.bin")), path), 0) << testing::PrintToString(log.Lines());
    EXPECT_EQ(proj.m_nEMMCChecksum, 0u);
    EXPECT_EQ(proj.m_pImportParas->clearMode, 2);  // blank 0x00: buffer mode 2, no reset
    ASSERT_EQ(loaded.LoadProject(CString(path)), 0);
    EXPECT_TRUE(loaded.m_eMMCOption.empty());
    TagEntry e;
    EXPECT_LT(loaded.m_Reader.FindTag(TAG_EMMCOPTION, e), 0);
    std::string buffer(0x2000, '\x01');
    ASSERT_EQ(loaded.m_Buffer.Read(0, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()), 0x2000);
    EXPECT_EQ(buffer, std::string(0x2000, '\0'));
}

// Each failure ends the creation with its line and code, and no project file is left: an
// older file of the same name stays as it was and no temporary file remains.
TEST_F(EMMCCreateTest, FailuresLeaveNoProjectFile) {
    const std::string dir = Path("out");
    fsx::MakeDirs(dir);
    const std::string path = fsx::Join(dir, "p.kxp");
    ASSERT_TRUE(fsx::WriteFileAtomic(path, "an older project"));
    struct Case {
        const char* name;
        const char* chip;
        std::string target;
        const char* param;  // a pending FileImport parameter, or null
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"unknown chip", "NOSUCH", Path("user.bin"), nullptr, CHIPDB_ERR_NOTONE, "Get Chip Information Failed"},
        {"missing target", "KMC64K", Path("gone.bin"), nullptr, -3, "Prepare Buffer Failed"},
        {"bad import", "KMC64K", Path("user.bin"), "{SwapMode}{{1}{x}}", -3, "Set Fail, Valued: {1}{x}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        if (c.param) {
            ASSERT_EQ(SetProjectParameter(proj, "FileImport", CString(c.param)), 0);
        }
        EXPECT_EQ(Make(Params(c.chip, "BGA153-E01", c.target), path), c.code);
        EXPECT_TRUE(log.Contains(c.line)) << testing::PrintToString(log.Lines());
        EXPECT_TRUE(log.Contains("Project for EMMC Created Fail, ErrCode=" + std::to_string(c.code)));
        EXPECT_EQ(projtest::ReadAll(path), "an older project");
        EXPECT_EQ(FilesIn(dir), 1u);
        EXPECT_TRUE(proj.m_PendingParams.empty());
    }

    log.Clear();
    EXPECT_EQ(Make(Params("KMC64K", "BGA153-E01", ""), fsx::Join(Path("no/such/dir"), "p.kxp")), -1);
    EXPECT_TRUE(log.Contains("Target File Is Not Specified"));
    EXPECT_TRUE(log.Contains("Create Project File Failed. Please Check Whether The Path Is Valid"));

    // An image that is not there fails before any creation step.
    CMCardContext ctx(proj.m_Logger);
    const CreatePara p = Params("KMC64K", "BGA153-E01", Path("user.bin"));
    EXPECT_EQ(MakeEMMCProjectFromImage(p, Path("none.emimg"), CString(path), CreateRequestOf(p), ctx, proj), -1);
    EXPECT_EQ(projtest::ReadAll(path), "an older project");
}

// A reader of the project (a programmer's request for data during a job or download) that
// starts while the creation runs is kept out until it is over, as during a load.
TEST_F(EMMCCreateTest, AReaderStartedDuringTheCreationWaitsForIt) {
    const std::string path = Path("held.kxp");
    createtest::ReaderDuringCreation sites(proj, [&] { return fsx::IsFile(path); });
    proj.m_Services.pSites = &sites;
    EXPECT_EQ(Make(Params("KMC64K", "BGA153-E01", Path("user.bin")), path), 0) << testing::PrintToString(log.Lines());
    sites.Join();
    proj.m_Services.pSites = nullptr;
    ASSERT_TRUE(sites.startedDuringCreation);
    EXPECT_FALSE(sites.probeGotIn);
    EXPECT_TRUE(sites.readerGotIn);
    EXPECT_TRUE(sites.sawItFinished);
}

// The maker over project creation: the environment lives in the project object, and the
// Option parameters it applied are applied again to the file.
TEST_F(EMMCCreateTest, MakerKeepsTheParametersForTheFile) {
    ASSERT_EQ(SetProjectParameter(proj, "Option", "{ChecksumType}{1}"), 0);
    CMCardCreation maker(proj);
    const CreatePara request = MCardRequestOf(CreateRequestOf(Params("KMC64K", "BGA153-E01", Path("user.bin"))), proj);
    ASSERT_EQ(request.Params.size(), 1u);
    EXPECT_EQ(request.Params[0].second.str(), "{ChecksumType}{1}");
    ChipInfo chip;
    ASSERT_EQ(maker.InitProjectEnv(request, chip), 0) << testing::PrintToString(log.Lines());
    EXPECT_EQ(chip.strChipName.str(), "KMC64K");
    EXPECT_EQ(chip.nProgType, 3);
    EXPECT_EQ(maker.EnvProject()->GetChipFilePath(CHIPFILE_DRIVER).str(), fsx::Join(createtest::Kestro(), "bin/emmc.ko"));
    ASSERT_EQ(proj.m_PendingParams.size(), 1u);

    log.Clear();
    CMCardContext ctx(proj.m_Logger);
    ASSERT_EQ(maker.MakeProjectFromImage(request, Path("card.emimg"), Path("m.kxp"), ctx), 0);
    EXPECT_TRUE(log.Contains("Option Property: ChecksumType                     Set Pass, Valued: 1"));
    ASSERT_EQ(loaded.LoadProject(CString(Path("m.kxp"))), 0);
    EXPECT_EQ(loaded.m_CreatePara.strFuncMode.str(), "Program");
    EXPECT_EQ(loaded.m_CreatePara.nQuantity, 5u);
}

}  // namespace
