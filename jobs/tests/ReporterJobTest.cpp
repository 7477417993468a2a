// The report fed by the real device layer and the site-job engine: a site against the
// simulated programmer is added by its project download, and each job's settled verdict
// (the programmer's result tags, read by the device layer) reaches the report once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/tests/FakeDownloadProject.h"
#include "jobs/SiteJob.h"
#include "jobs/reports/Reporter.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/SimSite.h"

namespace {

class ReporterJob : public ::testing::Test {
protected:
    void SetUp() override {
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        cfg.Sockets = 8;
        cfg.Firmware = "V0.80";
        cfg.SocketCodes = {0, 0x2074, 0, 0, 0, 0, 0, 0x2075};
        // The last socket's adapter has no serial number.
        cfg.Extra["adpsn"] = "5A000001,5A000002,5A000003,5A000004,5A000005,5A000006,5A000007,FFFFFFFFFFFFFFFF";
        sim = std::make_unique<progsim::SimSite>(cfg);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        site.IP = "127.0.0.1";
        site.SN = "SIMREP1";
        site.Alias = "REP1";
        site.Type = "KX200";
        site.AdpNum = 8;
        site.pDlg = &dlg;
        project.DevType = "KX200";
        dev.SetPort(sim->Port());
        NetTimeouts t;
        t.ReceiveMs = 2000;
        dev.SetTimeouts(t);
        ASSERT_TRUE(dev.Open(&site));
        site.pDev = &dev;
        rep.Install();
    }
    void TearDown() override {
        dev.Close();
        if (sim) sim->Stop();
        site.pDlg = nullptr;
        site.pDev = nullptr;
    }

    // One job as every front runs it after its preparation: the device command, its
    // sockets settled, the receivers told.
    int RunJob(uint32_t command) {
        IJobSerialNumbers none;
        CLogMsg log;
        CSiteJob job(SiteRef(std::shared_ptr<SiteInfo>(), &site), none, log);
        job.MarkBusy();
        const int r = dev.DoCmd(command, nullptr, 0, nullptr);
        const uint32_t unfinished = job.SettleSockets(r);
        JobOutcome outcome = job.Snapshot(command, r, true);
        outcome.Unfinished = unfinished;
        job.Tell(outcome);
        return r;
    }

    CReporter rep;
    fakes::FakeDlgSite dlg;
    dltest::FakeDownloadProject project;
    std::unique_ptr<progsim::SimSite> sim;
    SiteInfo site;
    CDevNet dev;
};

}  // namespace

TEST_F(ReporterJob, DownloadedSitesCountTheirJobsPerSocketAndAdapter) {
    int pass = -1, fail = -1;
    // Not prepared yet: the job's results are not the report's.
    ASSERT_EQ(RunJob(65), 0);
    EXPECT_EQ(rep.GetSiteTotals("SIMREP1", pass, fail), -3);

    ASSERT_EQ(dev.DownloadProject(&project), 0);
    std::vector<SiteReport> sites = rep.GetSiteReports();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].SiteAlias, "REP1");
    EXPECT_EQ(sites[0].SocketCount, 8);

    // What the job worker asks before a job: the adapters' counters and serial numbers.
    ASSERT_EQ(dev.CustomDoCmd(0x20000403, 0, nullptr), 0);
    ASSERT_EQ(dev.CustomDoCmd(0x20000501, 0, nullptr), 0);
    site.AdpEn[5] = 0;   // a disabled socket reports no result
    ASSERT_EQ(RunJob(65), 0);
    ASSERT_EQ(RunJob(65), 0);
    // An insertion check is not counted.
    ASSERT_EQ(RunJob(57), 0);

    ASSERT_EQ(rep.GetSiteTotals("SIMREP1", pass, fail), 0);
    EXPECT_EQ(pass, 10);   // sockets 1, 3, 4, 5, 7 twice
    EXPECT_EQ(fail, 2);    // socket 2 twice; socket 8's adapter is unnamed
    const int expected[8][2] = {{2, 0}, {0, 2}, {2, 0}, {2, 0}, {2, 0}, {0, 0}, {2, 0}, {0, 0}};
    for (int s = 0; s < 8; s++) {
        ASSERT_EQ(rep.GetSocketTotals("SIMREP1", s, pass, fail), 0);
        EXPECT_EQ(pass, expected[s][0]) << "socket " << s;
        EXPECT_EQ(fail, expected[s][1]) << "socket " << s;
    }
    sites = rep.GetSiteReports();
    const SiteReport& r = sites[0];
    ASSERT_EQ(r.Adapters[1].size(), 1u);
    const AdapterStat& second = r.Adapters[1][0];
    EXPECT_EQ(second.AdapterSN, 0x5A000002u);
    EXPECT_EQ(second.ErrCodes, (std::map<uint32_t, int32_t>{{0x2074, 2}}));
    // The wear counters are the site record's, as the programmer last reported them.
    for (int s = 0; s < 7; s++) {
        ASSERT_EQ(r.Adapters[s].size(), 1u) << "socket " << s;
        const AdapterStat& a = r.Adapters[s][0];
        EXPECT_EQ(a.Current, site.AdpCounter[s].Current);
        EXPECT_EQ(a.Limit, site.AdpCounter[s].Limit);
        EXPECT_EQ(a.FailCount, site.AdpCounter[s].FailCount);
        EXPECT_EQ(a.Limit, 100000u);
    }
    EXPECT_TRUE(r.Adapters[7].empty());
}
