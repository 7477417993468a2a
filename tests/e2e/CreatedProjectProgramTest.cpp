// A project created from parameters (chip of the generated chip database, a HEX file as
// target, an Option parameter) is loaded, downloaded to a simulated programmer, and a
// Program job writes exactly the imported bytes over the chip's blank value.
#include <gtest/gtest.h>

#include <memory>

#include "devices/DeviceProject.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/sites/SiteEnv.h"
#include "project/ProjDownload.h"
#include "project/create/CreateProject.h"
#include "project/create/ProjParams.h"
#include "project/tests/CreateFixture.h"
#include "project/tests/ImportRecords.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace {

TEST(CreatedProjectProgram, ProgramWritesTheImportedBytes) {
    createtest::InstallCreationFolder();
    testsupport::LogCapture log;
    std::vector<uint8_t> data(0x300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 3);
    std::string hex;
    for (size_t at = 0; at < data.size(); at += 0x10)
        hex += importtest::HexLine(0, uint16_t(0x1000 + at), std::vector<uint8_t>(data.begin() + at, data.begin() + at + 0x10));
    hex += importtest::HexEof();
    const std::string target = importtest::DataFile("image.hex", hex);

    CProjInfo proj;
    ASSERT_EQ(SetProjectParameter(proj, "Option", "{ChecksumType}{1}"), 0);
    CreateProjParam req;
    req.strChipName = "KE28C64";  // 8 KiB, blank at 0x00
    req.strAdapter = "PLCC32-U07";
    req.strTargetFile = CString(target);
    req.nQuantity = 10;
    req.nFuncMode = 3;
    const std::string path = fsx::Join(fsx::ProgramFolder(), "created.kxp");
    ASSERT_EQ(CreateProject(req, proj, CString(path)), 0);

    CProjInfo loaded;
    ASSERT_EQ(loaded.LoadProject(CString(path)), 0);
    const uint64_t size = loaded.m_ChipData.m_ChipInfo.GetBuffSize();
    ASSERT_EQ(size, 0x2000u);
    // The chip's blank value 0x00 everywhere but where the file went.
    std::string expected(size, '\0');
    std::copy(data.begin(), data.end(), expected.begin() + 0x1000);

    progsim::SiteConfig cfg;
    cfg.Port = 0;
    cfg.SN = "CREATE0001";
    cfg.ChipSize = size;
    progsim::SimSite sim(cfg);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    SiteInfo site;
    site.IP = "127.0.0.1";
    site.SN = "CREATE0001";
    site.Alias = "C1";
    site.Type = "KX050";
    site.AdpNum = 8;
    CDevNet dev;
    dev.SetPort(sim.Port());
    ASSERT_TRUE(dev.Open(&site));
    CProjDownload view(loaded);
    DownloadSettings settings;
    EXPECT_EQ(dev.DownloadProject(&view, &settings), 0);
    EXPECT_EQ(site.EnvReady, 1u);

    std::unique_ptr<IDeviceProject, void (*)(IDeviceProject*)> deviceView(NewProjDeviceView(loaded), DeleteProjDeviceView);
    InstallProjDeviceView(deviceView.get());
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
    InstallProjDeviceView(nullptr);
    EXPECT_TRUE(sim.ProgrammedData() == expected) << "the programmed image differs from the imported bytes";
    dev.Close();
    sim.Stop();
    progsim::ClearDownloadState(sim);
}

}  // namespace
