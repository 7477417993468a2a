// A master card made end to end on a simulated eMMC programmer: the only connected site
// gets the chip's environment, its SCard card is read, the ExtCSD configuration (default
// table, then the NVXML description) goes to the programmer, the reference master-card
// library makes the image from the card the programmer configured, and the project built
// from it by project creation (the maker the program installs) loads, downloads with the
// configuration bytes its image gives, and programs.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceProject.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteEnv.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ChipDb.h"
#include "project/ChipOption.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"
#include "project/create/EMMCCreate.h"
#include "project/emmc/MCard.h"
#include "project/tests/CreateFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace {


std::string Home(const std::string& name) { return fsx::Join(testsupport::ProgramFolder(), name); }

class Lines : public CLogMsg {
public:
    void LogV(int type, const char* format, va_list ap) override {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, ap);
        std::lock_guard<std::mutex> lk(m_lock);
        all += std::to_string(type) + " " + text + "\n";
    }
    int MessageBoxV(unsigned, const char* format, va_list ap) override {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, ap);
        std::lock_guard<std::mutex> lk(m_lock);
        all += std::string("box ") + text + "\n";
        return 1;
    }
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> lk(m_lock);
        return all.find(line + "\n") != std::string::npos;
    }
    std::string all;

private:
    std::mutex m_lock;
};

class MCardRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The programmer-software folder with the eMMC chip database, its driver files and
        // the ExtCSD default table; settings of an eMMC programmer.
        createtest::InstallCreationFolder("KX200C");
        std::string lib;
        ASSERT_TRUE(fsx::ReadFile(fsx::Join(testsupport::BuildDir(), "bin/libzembrin.so"), lib));
        ASSERT_TRUE(fsx::WriteFileAtomic(Home("libzembrin.so"), lib));
        ASSERT_TRUE(fsx::MakeDirs(fsx::Join(createtest::Kestro(), "data/eMMC")));
        ASSERT_TRUE(fsx::WriteFileAtomic(
            fsx::Join(createtest::Kestro(), "data/eMMC/extcsd_cfg.json"),
            R"({"Config":[{"ChipName":"KMC64K","Adapter":"BGA153-E01","ExtCSD":[{"ByteAddr":179,"Value":"0x08"},{"ByteAddr":162,"Value":"0x02"}]}]})"));
        ASSERT_TRUE(fsx::MakeDirs(Home("data")));
        ASSERT_TRUE(fsx::WriteFileAtomic(Home("data/eMMCCfg.ini"), "[Config]\nMakePos=1\nPSNOnly=0\n"));
        std::string user(0x18000, '\0');
        for (size_t i = 0; i < user.size(); ++i) user[i] = char(i * 13);
        ASSERT_TRUE(fsx::WriteFileAtomic(Home("user.bin"), user));

        ResetDevMng();
        SetMCardProjectMaker(&maker);
    }
    void TearDown() override {
        SetMCardProjectMaker(nullptr);
        ResetDevMng();
        if (sim) sim->Stop();
    }

    // One simulated site of the model, connected under an alias that is not "Site01".
    SiteInfo* Connect(const char* model) {
        progsim::SiteConfig cfg;
        cfg.Port = 0;
        cfg.Model = model;
        cfg.SN = "MCARD0001";
        cfg.ChipSize = 0x10000;
        sim = std::make_unique<progsim::SimSite>(cfg);
        std::string error;
        EXPECT_TRUE(sim->Start(&error)) << error;
        auto* site = new SiteInfo;
        site->IP = "127.0.0.1";
        site->SN = "MCARD0001";
        site->Alias = "Bench-E";
        site->Type = model;
        site->AdpNum = 8;
        auto* dev = new CDevNet(sim->Port());
        site->pDev = dev;
        EXPECT_TRUE(dev->Open(site));
        EXPECT_EQ(GetDevMng().AppendSite(QUEUE_CONNECTED, site), 0);
        return site;
    }

    CreatePara Request(const std::string& nvxml) {
        CreatePara r;
        r.strChipName = "KMC64K";
        r.strFuncMode = "Program";
        r.nQuantity = 10;
        r.strAdapter = "BGA153-E01";
        r.strTargetFile = Home("user.bin");
        r.Params.push_back({"eMMC", CString("{NVXML}{" + nvxml + "}")});
        return r;
    }

    testsupport::LogCapture projectLog;  // creation logs through the project logger
    CProjInfo creation;  // the project object creation works in (the loaded project in the program)
    CMCardCreation maker{creation};
    std::unique_ptr<progsim::SimSite> sim;
    Lines log;
};

TEST_F(MCardRun, CardImageProjectDownloadProgram) {
    ASSERT_TRUE(fsx::WriteFileAtomic(Home("card.nvxml"), R"(<?xml version="1.0"?>
<eMMC><Checksum/><Partitions/><ExtCSD>
  <Reg Addr="162" Value="01" Name="RST_N_FUNCTION"/>
  <PartitionSize Name="GPP1" Unit="MBytes" Size="1024"/>
</ExtCSD></eMMC>
)"));
    SiteInfo* site = Connect(progsim::kEMMCModel);
    const std::string project = Home("mcard.kxp");
    ASSERT_EQ(MakeMCardAuto(Request(Home("card.nvxml")), project, &log), 0) << log.all;
    EXPECT_TRUE(log.Has("0 Scard[1] Get ExtCSD Information...")) << log.all;
    EXPECT_TRUE(log.Has("1 Set PARTITION_CFG[179] as 0x08 automatically")) << log.all;
    EXPECT_TRUE(log.Has("0 Config GPP1 Size as 1024 MBytes automatically")) << log.all;
    EXPECT_TRUE(log.Has("0 Load Config To Programmer Done, Ret:0")) << log.all;
    EXPECT_TRUE(log.Has("0 Chip: KMC64K")) << log.all;  // the library's own line
    EXPECT_EQ(site->EnvReady, 1u);
    for (const TagHandler& h : site->pDev->TagHandlers())
        EXPECT_NE(h.Tag, kMCardReadTag) << "no handler of the run stays behind";

    // The programmer received the configuration: operation 2, the NVXML values over the
    // card's block (the table's PARTITION_CFG replaced), then the header block.
    auto state = progsim::GetDownloadState(*sim);
    const std::string& cfg = state.MCardConfig;
    ASSERT_EQ(cfg.size(), kMCardConfigSize);
    EXPECT_EQ(cfg.substr(0, 8), std::string("\x02\0\0\0\xF7\x01\0\0", 8));
    EXPECT_EQ(uint8_t(cfg[8 + EXTCSD_RST_N_FUNCTION]), 0x01);
    EXPECT_EQ(uint8_t(cfg[8 + EXTCSD_PARTITION_CFG]), EXTCSD_PARTITION_CFG ^ 0x5A);
    EXPECT_EQ(uint8_t(cfg[8 + EXTCSD_GPP_SIZE_MULT]), 128);  // 1024 MB * 2 / (16 * 1)
    EXPECT_EQ(uint8_t(cfg[8 + 211 + 162]), 1);
    EXPECT_EQ(uint8_t(cfg[8 + 211 + 179]), 0);
    const std::string& header = state.Tags[progsim::kTagEMMCDrvPara];
    ASSERT_EQ(header.size(), 256u);
    EXPECT_EQ(header[12], 1);
    EXPECT_EQ(header[20], 1);
    EXPECT_TRUE(fsx::Exists(fsx::Join(fsx::ProcessTempFolder(), "MCardAuto.emimg")));
    EXPECT_TRUE(projectLog.Contains("Project for EMMC Created Pass"));

    // The project created from the parameters and the image: it carries the configured
    // card as its eMMC options, downloaded as the site's; the driver configuration ends
    // with the sum of the image's chunk values.
    CProjInfo proj;
    CProjDownload view{proj};
    ASSERT_EQ(proj.LoadProject(CString(project)), 0);
    EXPECT_EQ(proj.m_ChipData.m_ChipInfo.strChipName.str(), "KMC64K");
    EXPECT_EQ(proj.m_BuildInfo.strDescription.str(), "StdMES Auto Create For eMMC");
    DownloadSettings settings;
    ASSERT_EQ(site->pDev->DownloadProject(&view, &settings), 0);
    state = progsim::GetDownloadState(*sim);
    ASSERT_EQ(state.Tags.count(progsim::kTagEMMCOption), 1u);
    const std::string& sent = state.Tags[progsim::kTagEMMCOption];
    const uint32_t chunks = 2;  // 0x18000 bytes in 64 KiB chunks
    ASSERT_EQ(sent.size(), 20u + chunks * 28 + 211 + 32);
    const size_t block = 20 + chunks * 28;
    EXPECT_EQ(uint8_t(sent[block + EXTCSD_RST_N_FUNCTION]), 0x01);
    EXPECT_EQ(uint8_t(sent[block + EXTCSD_GPP_SIZE_MULT]), 128);
    EXPECT_EQ(uint8_t(sent[block + EXTCSD_PARTITION_CFG]), EXTCSD_PARTITION_CFG ^ 0x5A);
    const uint16_t sum = proj.m_pEMMC->PartitionSum();
    const std::string& config = state.Last[progsim::kCmdConfigBlock];
    ASSERT_GE(config.size(), 2u);
    EXPECT_EQ(uint8_t(config[config.size() - 2]), uint8_t(sum));
    EXPECT_EQ(uint8_t(config[config.size() - 1]), uint8_t(sum >> 8));
    EXPECT_EQ(proj.m_SpcBuff.m_block[1022], uint8_t(sum));
    EXPECT_EQ(proj.m_SpcBuff.m_block[1023], uint8_t(sum >> 8));

    std::unique_ptr<IDeviceProject, void (*)(IDeviceProject*)> deviceView(NewProjDeviceView(proj),
                                                                          DeleteProjDeviceView);
    InstallProjDeviceView(deviceView.get());
    EXPECT_EQ(site->pDev->DoCmd(66, nullptr, 0, nullptr), 0);
    InstallProjDeviceView(nullptr);
    // The card's data travel in the image: the job writes the buffer's blank value.
    EXPECT_EQ(sim->ProgrammedData(), std::string(0x10000, '\xFF'));
}

TEST_F(MCardRun, NvxmlRegisterTheCardDoesNotTakeEndsTheRun) {
    ASSERT_TRUE(fsx::WriteFileAtomic(Home("bad.nvxml"),
                                     R"(<eMMC><ExtCSD><Reg Addr="200" Value="0x1" Name="X"/></ExtCSD></eMMC>)"));
    Connect(progsim::kEMMCModel);
    EXPECT_EQ(MakeMCardAuto(Request(Home("bad.nvxml")), Home("never.kxp"), &log), -1);
    EXPECT_TRUE(log.Has("2 Config ExtCSD From NVXML Failed: Not Support Addr:200 Value:0x1")) << log.all;
    EXPECT_FALSE(fsx::Exists(Home("never.kxp")));
    EXPECT_TRUE(progsim::GetDownloadState(*sim).MCardConfig.empty());
}

TEST_F(MCardRun, ASiteWithoutAnSCardGivesNoCard) {
    Connect("KX200");  // an eight-socket programmer: no SCard socket
    EXPECT_EQ(MakeMCardAuto(Request(""), Home("never.kxp"), &log), -1);
    EXPECT_TRUE(log.Has("2 Read MCard Information Failed")) << log.all;
    EXPECT_NE(log.all.find("box Read Chip Information error."), std::string::npos) << log.all;
}

TEST_F(MCardRun, WithoutTheLibraryTheEnvironmentFails) {
    ASSERT_TRUE(fsx::RemoveFile(Home("libzembrin.so")));
    SiteInfo* site = Connect(progsim::kEMMCModel);
    EXPECT_EQ(MakeMCardAuto(Request(""), Home("never.kxp"), &log), -1);
    EXPECT_TRUE(log.Has("2 Prepare MCard Making Environment Failed")) << log.all;
    EXPECT_EQ(site->EnvReady, 1u);  // the site was set up before the library was looked for
    EXPECT_TRUE(progsim::GetDownloadState(*sim).MCardConfig.empty());
}

}  // namespace
