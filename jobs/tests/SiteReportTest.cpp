// Site jobs feeding the production report: the report installed as the device layer's
// reporter, both sites added to it as a project download adds them.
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
        for (auto& u : sites) ASSERT_EQ(ReporterInstance()->AddSite(u.Site.get()), 0);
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
