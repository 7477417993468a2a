// Whole jobs against the simulated programmer: the programmer drives, the PC serves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/SimSite.h"

namespace {

// Runs whole jobs through CDevNet::DoCmd while a simulated programmer on loopback pulls or
// delivers the chip data. A test calls Start first, which starts the simulator on a free port,
// opens the device to it and fills the buffer, then issues one command and compares buffer, site
// record and dialog. The device holds the site and the site points to the dialog, so TearDown
// closes the device before the simulator stops.
class Job : public ::testing::Test {
protected:
    void Start(uint32_t sockets, std::vector<uint32_t> codes) {
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        cfg.Sockets = sockets;
        cfg.SocketCodes = std::move(codes);
        // 262244 bytes in slices of 24576 make ten full slices and a rest of 16484.
        cfg.ChipSize = buffer.Bytes.size();
        cfg.SliceSize = 24 * 1024;   // the last slice is a short one
        sim = std::make_unique<progsim::SimSite>(cfg);
        ASSERT_TRUE(sim->Start());
        site.IP = "127.0.0.1";
        site.SN = "JOB1";
        site.Alias = "J1";
        site.AdpNum = uint8_t(sockets);
        site.pDlg = &dlg;
        dev.SetPort(sim->Port());
        ASSERT_TRUE(dev.Open(&site));
        // The shifted term adds one per 512 bytes, so neighbouring blocks differ and a slice
        // stored at the wrong place shows up.
        for (size_t i = 0; i < buffer.Bytes.size(); i++) buffer.Bytes[i] = uint8_t(i * 7 + (i >> 9));
        project.Buffer = &buffer;
    }
    void TearDown() override {
        dev.Close();
        if (sim) sim->Stop();
    }

    fakes::MemDataBuffer buffer{256 * 1024 + 100};
    fakes::FakeDeviceProject project;
    fakes::FakeReporter reporter;
    fakes::FakeDlgSite dlg;
    std::unique_ptr<progsim::SimSite> sim;
    SiteInfo site;
    CDevNet dev;
};

}  // namespace

TEST_F(Job, ProgramOnEightSocketsReadsTheWholeBufferAndReportsEachSocket) {
    testsupport::LogCapture log;
    Start(8, {0, 0, 0x2074, 0, 0, 0, 0, 0x2075});
    // Index 5 is the sixth socket: its record stays 0 below, while the dialog still gets 2 for it.
    site.AdpEn[5] = 0;
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(sim->ProgrammedData() == std::string(buffer.Bytes.begin(), buffer.Bytes.end()));
    // The programmer's codes are recorded in the site record; the report hears the job
    // from the job's engine once its verdict is settled, not from the device layer.
    EXPECT_EQ(std::vector<uint32_t>(site.SktErrCode, site.SktErrCode + 8),
              (std::vector<uint32_t>{0x4000, 0x4000, 0x2074, 0x4000, 0x4000, 0, 0x4000, 0x2075}));
    EXPECT_TRUE(reporter.Calls.empty());
    ASSERT_EQ(dlg.SocketResults.size(), 1u);
    // The sockets with codes 0x2074 and 0x2075 become 4, the others 2.
    EXPECT_EQ(dlg.SocketResults[0], (std::vector<uint32_t>{2, 2, 4, 2, 2, 2, 2, 4}));
    ASSERT_FALSE(dlg.Progress.empty());
    EXPECT_EQ(dlg.Progress.back().first, dlg.Progress.back().second);
    EXPECT_TRUE(log.Contains("[Site:J1]Program Start\n"));
    EXPECT_TRUE(log.Contains("[Site:J1]Program Done\n"));
    EXPECT_TRUE(log.Contains("[Site:J1]S[1]EC=0x4000 S[2]EC=0x4000 S[3]EC=0x2074"));
}

TEST_F(Job, ReadWritesIntoTheBuffer) {
    Start(1, {0});
    sim->ReadJobData = std::string(buffer.Bytes.size(), '\0');
    for (size_t i = 0; i < sim->ReadJobData.size(); i++) sim->ReadJobData[i] = char(i * 3 + 1);
    EXPECT_EQ(dev.DoCmd(61, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(std::string(buffer.Bytes.begin(), buffer.Bytes.end()) == sim->ReadJobData);
    EXPECT_EQ(site.SktErrCode[0], 0x4000u);
    EXPECT_TRUE(reporter.Calls.empty());
}

TEST_F(Job, ProgramWithoutABufferEndsWithTheShortReadStatus) {
    Start(8, {});
    // Start sets the buffer, so it has to be taken away afterwards.
    project.Buffer = nullptr;
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 13);
    EXPECT_TRUE(reporter.Calls.empty());
}
