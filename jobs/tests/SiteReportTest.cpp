// Site jobs feeding the production report: the report installed as the device layer's
// reporter, both sites added to it as a project download adds them, and the panels'
// counters checked against what the report counted.
#include <chrono>
#include <cstring>

#include "jobs/reports/Reporter.h"
#include "jobs/tests/SiteJobFixture.h"

using namespace jobtest;

namespace {

class SiteJobsReport : public SiteJobs {
protected:
    void SetUp() override {
        SiteJobs::SetUp();
        if (HasFatalFailure()) return;
        report.Install();
        for (auto& u : sites) {
            ASSERT_EQ(ReporterInstance()->AddSite(u.Site.get()), 0);
            u.Panel->SetReport(&report);
        }
    }

    // Starts a job on both panels at once and pumps both GUI queues until each worker is
    // done with its job; false on time-out.
    bool RunJobsTogether(uint32_t timeoutMs = 60000) {
        int before[2];
        for (int i = 0; i < 2; ++i) before[i] = sites[i].View.Enabled;
        for (int i = 0; i < 2; ++i)
            if (Panel(i).OnStart() != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto done = [&](int i) { return sites[i].View.Enabled > before[i]; };
        while (!done(0) || !done(1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (int i = 0; i < 2; ++i) sites[i].Gui->PumpUntil([&] { return done(i); }, 5);
        }
        return true;
    }

    SiteReport ReportOf(int i) {
        for (const SiteReport& r : report.GetSiteReports())
            if (r.SiteSN == Site(i).SN) return r;
        ADD_FAILURE() << "no report for site " << i;
        return SiteReport();
    }

    CReporter report;   // outlives the panels (TearDown) and the fake reporter's turn
};

}  // namespace

TEST_F(SiteJobsReport, BottomBoardReachesTheReportBeforeAJobWhenReportsSaveThemselves) {
    for (int i = 0; i < 2; ++i) {
        Site(i).BtmBoardFlag = 1;
        std::strcpy(Site(i).BtmBoardName, "EMMC");
        Site(i).BtmBoardUID = 0xABC0u + uint64_t(i);
    }
    GetDevMng().m_setting.ReportAutoSave = 1;
    ASSERT_TRUE(RunJob(0));
    GetDevMng().m_setting.ReportAutoSave = 0;
    ASSERT_TRUE(RunJob(1));   // reports not saved automatically: the board is not copied

    BottomBoardInfo board = ReportOf(0).BottomBoard;
    EXPECT_EQ(board.Present, 1);
    EXPECT_STREQ(board.Name, "EMMC");
    EXPECT_EQ(board.UID, 0xABC0u);
    board = ReportOf(1).BottomBoard;
    EXPECT_EQ(board.Present, -1);
    EXPECT_EQ(board.UID, kNoAdapterSN);

    // Another board fitted between jobs is the report's from the next job on.
    std::strcpy(Site(0).BtmBoardName, "UFS");
    Site(0).BtmBoardUID = 0xDEF0u;
    GetDevMng().m_setting.ReportAutoSave = 1;
    ASSERT_TRUE(RunJob(0));
    board = ReportOf(0).BottomBoard;
    EXPECT_STREQ(board.Name, "UFS");
    EXPECT_EQ(board.UID, 0xDEF0u);
    // The job went on to ask for the adapters' counters and serial numbers.
    EXPECT_EQ(CommandCount(0, 163), 4u);
}

// Fifty rounds, both sites started together each round, failures scripted per job: what
// the report counted on the job threads equals what the panels counted on the GUI thread,
// per site and per socket, and the panels' own cross-check never complains.
TEST_F(SiteJobsReport, ReportTotalsEqualThePanelsCountersAfterFiftyParallelJobs) {
    GetDevMng().m_setting.ReportAutoSave = 1;
    constexpr int kRounds = 50;
    uint32_t scriptPass[2][8] = {}, scriptFail[2][8] = {};
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < 2; ++i) {
            std::vector<uint32_t> codes(8, 0);
            if ((r + i) % 3 != 0) codes[size_t((r * 5 + i * 3) % 8)] = 0x2070u + uint32_t(r % 7);
            if (r % 7 == i) codes[size_t((r + 4) % 8)] = 0x6000;
            for (int s = 0; s < 8; ++s) ++(codes[size_t(s)] ? scriptFail : scriptPass)[i][s];
            Sim(i).QueueJobCodes(codes);
        }

    uint32_t shownPass[2][8] = {}, shownFail[2][8] = {};
    for (int r = 0; r < kRounds; ++r) {
        ASSERT_TRUE(RunJobsTogether()) << "round " << r;
        for (int i = 0; i < 2; ++i)
            for (int s = 0; s < 8; ++s) {
                const uint32_t state = Site(i).SktResult[s];
                if (state & 2) ++shownPass[i][s];
                else if (state & 4) ++shownFail[i][s];
            }
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("site " + std::to_string(i));
        EXPECT_EQ(handledJobs[i], kRounds);
        EXPECT_EQ(CommandCount(i, 66), size_t(kRounds));
        int pass = -1, fail = -1;
        ASSERT_EQ(report.GetSiteTotals(Site(i).SN, pass, fail), 0);
        EXPECT_EQ(uint32_t(pass), Site(i).PassCnt[0]);
        EXPECT_EQ(uint32_t(fail), Site(i).FailCnt[0]);
        EXPECT_EQ(Site(i).PassCnt[0] + Site(i).FailCnt[0], 8u * kRounds);
        EXPECT_EQ(sites[i].View.Counters.Pass, Site(i).PassCnt[0]);
        for (int s = 0; s < 8; ++s) {
            SCOPED_TRACE("socket " + std::to_string(s));
            EXPECT_EQ(shownPass[i][s], scriptPass[i][s]);
            EXPECT_EQ(shownFail[i][s], scriptFail[i][s]);
            ASSERT_EQ(report.GetSocketTotals(Site(i).SN, s, pass, fail), 0);
            EXPECT_EQ(uint32_t(pass), shownPass[i][s]);
            EXPECT_EQ(uint32_t(fail), shownFail[i][s]);
        }
    }
    EXPECT_FALSE(log.Contains("PassCnt Not Match"));
}
