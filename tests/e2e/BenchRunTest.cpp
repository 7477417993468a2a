// The whole road on a simulated bench: a project made with our builder from the generated
// programmer-software folder is loaded, three programmers of different families are found
// and connected, the project is downloaded to each, then Program and Verify run on every
// site through the device command entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devices/DevMng.h"
#include "devices/KestroDev.h"
#include "devices/NetDiscovery.h"
#include "devices/SiteUtil.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"
#include "tools/demo-bench/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace fs = std::filesystem;

namespace {

// Commands of one site as text, custom tags as "T" and the tag in hex; identity and
// release commands (15, 25) and identity tags are left out.
std::string DownloadSequence(const std::vector<progsim::Record>& records) {
    std::string out;
    for (const progsim::Record& r : records) {
        std::string item;
        if (r.Code == 163 && r.Param.size() >= 4) {
            uint32_t tag;
            memcpy(&tag, r.Param.data(), 4);
            if (tag == 0x20000000) continue;   // the PC's information at connect
            char t[16];
            snprintf(t, sizeof(t), "T%08X", tag);
            item = t;
        } else if (r.Code == 15 || r.Code == 25 || r.Code >= 53) {
            continue;
        } else {
            item = std::to_string(r.Code);
        }
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

class BenchRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string home = testsupport::ProgramFolder();
        fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                      fs::copy_options::overwrite_existing);
        kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        ResetDevMng();
        ResetProjInfo();
    }
    void TearDown() override {
        ResetDevMng();
        ResetProjInfo();
    }
    std::string kestro;
};

}  // namespace

TEST_F(BenchRun, DownloadThenProgramAndVerifyOnThreeFamilies) {
    const uint32_t imageSize = 192 * 1024;
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.12.11", "E2E0001", "Gang", "KX200", 8, {}},
                             {"127.0.12.12", "E2E0002", "Single", "", 1, {}},
                             {"127.0.12.13", "E2E0003", "Bottom", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}}},
                            false, imageSize, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());

    // Project made from the generated programmer-software folder.
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = imageSize;
    spec.AdapterMask = 0x7F;
    std::string path = fsx::Join(testsupport::ProgramFolder(), "projects/e2e.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;

    testsupport::LogCapture log;
    ASSERT_EQ(benchflow::ScanAndConnect(mng), 3);
    ASSERT_EQ(ProjInfo().LoadProject(CString(path)), 0);
    EXPECT_TRUE(log.Contains("Load Project Successfully"));

    EXPECT_EQ(mng.InitAllSites(link.Download()), 0);
    for (const char* sn : {"E2E0001", "E2E0002", "E2E0003"}) {
        SiteInfo* s = mng.FindSiteBySN(QUEUE_CONNECTED, sn);
        ASSERT_NE(s, nullptr) << sn;
        EXPECT_EQ(s->EnvReady, 1u) << sn;
        EXPECT_EQ(s->LastProjName, "e2e");
        EXPECT_TRUE(log.Contains(std::string(sn) + "[" + s->Alias.GetString() + "] Initialized: Pass"));
    }
    EXPECT_EQ(reporter.Added().size(), 3u);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "E2E0003")->AdpNum, 8);

    // Exactly what each family received.
    const std::string tail = "8 12 13 17 10 14 28 28 T20000005";
    EXPECT_EQ(DownloadSequence(bench.Site(0).Commands()), "9 23 " + tail);
    EXPECT_EQ(DownloadSequence(bench.Site(1).Commands()), "9 " + tail);
    EXPECT_EQ(DownloadSequence(bench.Site(2).Commands()), "9 T20000100 T20000502 23 " + tail);
    // The files arrived whole; every site got its options with the project's mask.
    std::string driver, fpga;
    ASSERT_TRUE(fsx::ReadFile(spec.DriverFile, driver));
    ASSERT_TRUE(fsx::ReadFile(spec.FpgaFile, fpga));
    for (size_t i = 0; i < 3; i++) {
        progsim::DownloadState st = progsim::GetDownloadState(bench.Site(i));
        EXPECT_EQ(st.Last[progsim::kCmdDriverFile], driver);
        EXPECT_EQ(st.Last[progsim::kCmdFpgaFile], fpga);
        EXPECT_EQ(st.Last[progsim::kCmdConfigBlock].size(), 1024u);
        CSerial opt;
        ProjInfo().m_ChipOption.Serialize(opt, 0x7F);
        EXPECT_EQ(st.Last[progsim::kCmdChipOption],
                  std::string(reinterpret_cast<const char*>(opt.GetBuffer()), opt.GetLength()));
        EXPECT_EQ(st.Tags[progsim::kTagSecurityConfig].size(), 45u);
    }

    // A second initialisation finds every site up to date and sends nothing.
    for (size_t i = 0; i < 3; i++) bench.Site(i).ClearCommands();
    EXPECT_EQ(mng.InitAllSites(link.Download()), 0);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(DownloadSequence(bench.Site(i).Commands()), "");

    // Program, then Verify, on every site at once.
    std::string image(imageSize, '\0');
    for (size_t i = 0; i < image.size(); i++) image[i] = char(benchflow::ImageByte(i));
    bench.Site(1).MutableConfig().SocketCodes = {0};
    bench.Site(0).MutableConfig().SocketCodes = {0, 0, 0x2074, 0, 0, 0, 0, 0};
    for (uint32_t command : {uint32_t(CMD_PROGRAM), uint32_t(CMD_VERIFY)}) {
        SCOPED_TRACE(command);
        auto results = benchflow::RunJobOnAllSites(mng, command);
        ASSERT_EQ(results.size(), 3u);
        for (auto& [sn, r] : results) EXPECT_EQ(r, 0) << sn;
        for (size_t i = 0; i < 3; i++) EXPECT_TRUE(bench.Site(i).ProgrammedData() == image) << i;
        EXPECT_EQ(reporter.Last("E2E0001"),
                  (std::vector<uint32_t>{0x4000, 0x4000, 0x2074, 0x4000, 0x4000, 0x4000, 0x4000, 0}));
        EXPECT_EQ(reporter.Last("E2E0002"), (std::vector<uint32_t>{0x4000}));
        EXPECT_EQ(reporter.Last("E2E0003"),
                  (std::vector<uint32_t>{0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0}));
    }
}
