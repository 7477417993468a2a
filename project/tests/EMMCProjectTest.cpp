// An eMMC project made from an image: it loads (options read, partition sum in the driver
// configuration), downloads to a simulated eMMC programmer and runs a Program job whose
// CID records reach the project's CID log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devices/DeviceProject.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/link/Tags.h"
#include "devices/sites/SiteEnv.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/emmc/EMMCProject.h"
#include "project/tests/EMMCFixture.h"
#include "tests/support/project/ProjectBuilder.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace {

using projtest::Bytes;
using projtest::SourceFile;

class EMMCProjectTest : public ::testing::Test {
protected:
    void SetUp() override { projtest::InstallStorageLibrary(); }

    int Load(const std::string& options) {
        const std::string path = emmctest::Path("emmc.kxp");
        EXPECT_EQ(emmctest::WriteProject("KX200C", options, path), 0);
        return proj.LoadProject(CString(path));
    }

    CProjInfo proj;
    CProjDownload view{proj};
};

TEST_F(EMMCProjectTest, ImageProjectLoadsDownloadsAndPrograms) {
    ASSERT_TRUE(emmctest::SampleImage().Write(emmctest::Path("card.emimg")));
    EMMCImageContext ctx;
    CSerial options;
    ASSERT_EQ(BuildEMMCImage(ctx, options, emmctest::Path("card.emimg")), 0);
    ASSERT_EQ(Load(Bytes(options)), 0);
    ASSERT_NE(view.GetEMMC(), nullptr);
    // The chunk sum 0x1234 + 0x0001 in the last two configuration bytes.
    EXPECT_EQ(proj.m_SpcBuff.m_block[1022], 0x35);
    EXPECT_EQ(proj.m_SpcBuff.m_block[1023], 0x12);

    fsx::MakeDirs(emmctest::Path("data"));
    ASSERT_TRUE(fsx::WriteFileAtomic(emmctest::Path("data/eMMCCfg.ini"), "[Config]\nPSNOnly=0\n"));

    progsim::SiteConfig cfg;
    cfg.Port = 0;
    cfg.Model = progsim::kEMMCModel;
    cfg.SN = "EMMCSIM001";
    cfg.ChipSize = 0x10000;
    progsim::SimSite sim(cfg);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    SiteInfo site;
    site.IP = "127.0.0.1";
    site.SN = "EMMCSIM001";
    site.Alias = "E1";
    site.Type = "KX200C";
    site.AdpNum = 8;
    CDevNet dev;
    dev.SetPort(sim.Port());
    ASSERT_TRUE(dev.Open(&site));
    DownloadSettings settings;
    EXPECT_EQ(dev.DownloadProject(&view, &settings), 0);
    EXPECT_EQ(site.EnvReady, 1u);

    auto state = progsim::GetDownloadState(sim);
    ASSERT_EQ(state.Tags.count(progsim::kTagEMMCOption), 1u);
    const std::string& sent = state.Tags[progsim::kTagEMMCOption];
    ASSERT_EQ(sent.size(), 20u + 2 * 28 + 211 + 32);
    EXPECT_EQ(uint8_t(sent[20 + 28]), 0x03);  // the User chunk at sector 0x2003
    EXPECT_EQ(uint8_t(sent[20 + 28 + 1]), 0x20);
    EXPECT_EQ(uint8_t(sent[20 + 56 + 7]), 7);  // ExtCSD block byte 7 from the card record
    EXPECT_EQ(uint8_t(sent.back()), 32);      // the key, unscrambled
    EXPECT_EQ(state.Tags[progsim::kTagEMMCVerifyInfo], emmctest::ChecksumRecords());
    const std::string& config = state.Last[progsim::kCmdConfigBlock];
    ASSERT_GE(config.size(), 2u);
    EXPECT_EQ(uint8_t(config[config.size() - 2]), 0x35);

    // A Program job: the programmer reads the buffer and reports each socket's CID.
    std::unique_ptr<IDeviceProject, void (*)(IDeviceProject*)> deviceView(NewProjDeviceView(proj),
                                                                          DeleteProjDeviceView);
    InstallProjDeviceView(deviceView.get());
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
    InstallProjDeviceView(nullptr);
    EXPECT_EQ(sim.ProgrammedData(), std::string(0x10000, '\x5C'));
    dev.Close();
    sim.Stop();
    progsim::ClearDownloadState(sim);

    proj.m_pEMMC->Clear();  // closes nothing: the logs stay open until the next project
    std::string cidLog;
    for (const std::string& n : fsx::ListDir(emmctest::Path("log")))
        if (n.rfind("emmc-CID-", 0) == 0) fsx::ReadFile(fsx::Join(emmctest::Path("log"), n), cidLog);
    EXPECT_NE(cidLog.find("CID[00000008]:\t"), std::string::npos) << cidLog;
    EXPECT_EQ(cidLog.find("CID[00000009]"), std::string::npos);
}

}  // namespace
