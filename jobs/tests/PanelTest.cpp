// The panel controller without a programmer: the dispatcher, the site-window contract the
// device layer relies on, and the counter display.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"
#include "jobs/reports/Reporter.h"
#include "tests/support/TestSupport.h"

namespace {

// Tests the panel controller against a recording view and a task queue that the test drains by
// hand. The fixture builds a new controller on a shared site record for each test and keeps a
// handle on its dispatcher. Calls on the controller change the site record directly, while socket
// states, progress and status lines wait in the queue until Pump runs them into the view. Counter
// updates reach the view without a pump. Tests then compare the record, the view and the captured
// log.
struct View : ISiteView {
    void ShowStatus(const CString& text, int level) override { Status.emplace_back(text.str(), level); }
    void ShowProgress(int percent) override { Progress.push_back(percent); }
    void ShowSocketStates(const uint32_t* states, int count) override { States.assign(states, states + count); }
    void ShowCounters(const SiteCounterView& c) override { Counters = c; }
    std::vector<std::pair<std::string, int>> Status;
    std::vector<int> Progress;
    std::vector<uint32_t> States;
    SiteCounterView Counters;
};

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        // The device manager is shared through GetDevMng, so a countdown set by one test would
        // otherwise carry into the next.
        ResetDevMng();
        site.SN = "S1";
        site.Alias = "P1";
        site.Type = "KX200";
        site.AdpNum = 8;
        auto d = std::make_unique<CManualDispatcher>();
        // Taken before the move below empties d. The panel owns the dispatcher from then on, so
        // this pointer must not be used after panel.reset().
        gui = d.get();
        panel = std::make_unique<CDlgSite>(record, 66, std::move(d), &view);
    }
    // Harmless when a test has already reset the panel, since resetting an empty unique_ptr does
    // nothing.
    void TearDown() override { panel.reset(); }

    testsupport::LogCapture log;
    SiteRef record = std::make_shared<SiteInfo>();
    // Binds to *record, so record has to be declared first.
    SiteInfo& site = *record;
    View view;
    CManualDispatcher* gui = nullptr;
    std::unique_ptr<CDlgSite> panel;
};

}  // namespace

TEST(Dispatcher, ManualRunsInOrderOnlyWhenPumpedAndTakesLaterPosts) {
    CManualDispatcher d;
    std::vector<int> order;
    d.Post([&] {
        order.push_back(1);
        // Posted while the queue is being drained, so it lands behind the task that pushes 2. The
        // same Pump still runs it, which gives the count of 3.
        d.Post([&] { order.push_back(3); });
    });
    d.Post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(d.Pump(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(d.Post(nullptr));
}

TEST(Dispatcher, PumpUntilRunsPostsFromOtherThreadsAndGivesUpAtItsBound) {
    CManualDispatcher d;
    // A plain int is enough: the worker only posts the lambda, and PumpUntil runs it on this
    // thread.
    int seen = 0;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        d.Post([&] { seen = 1; });
    });
    EXPECT_TRUE(d.PumpUntil([&] { return seen == 1; }, 5000));
    worker.join();
    const auto start = std::chrono::steady_clock::now();
    // The condition never holds, so this must return false, and not before the full 50 ms have
    // passed.
    EXPECT_FALSE(d.PumpUntil([] { return false; }, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    CSyncDispatcher now;
    int ran = 0;
    // The synchronous dispatcher runs the task inside Post, so the result is there without a pump.
    EXPECT_TRUE(now.Post([&] { ran = 1; }));
    EXPECT_EQ(ran, 1);
}

TEST_F(Panel, TakesTheSiteWindowAndGivesItBack) {
    EXPECT_EQ(site.pDlg, panel.get());
    EXPECT_EQ(site.CurCmd, 66u);
    panel.reset();
    // The record outlives the panel, so a pointer left here would dangle for whoever calls through
    // it.
    EXPECT_EQ(site.pDlg, nullptr);
}

TEST_F(Panel, SocketResultsKeepOnlyEnabledSocketsAndRefuseBadCounts) {
    site.AdpEn[3] = 0;
    // A marker that differs from states[0], so a refused call that wrote anything would show up
    // below.
    site.SktResult[0] = 4;
    // Nine entries keep the count of 9 within the array; it is refused for exceeding the site's 8
    // sockets.
    const uint32_t states[9] = {2, 2, 4, 2, 2, 2, 2, 2, 2};
    for (uint32_t bad : {0u, 9u}) EXPECT_EQ(panel->SetSocketResults(states, bad), -3);
    EXPECT_EQ(panel->SetSocketResults(nullptr, 8), -3);
    EXPECT_EQ(site.SktResult[0], 4u);
    EXPECT_EQ(panel->SetSocketResults(states, 8), 0);
    EXPECT_EQ(site.SktResult[2], 4u);
    EXPECT_EQ(site.SktResult[3], 0u);
    gui->Pump();
    // Socket 3 was sent as 2 but is disabled, so both the record and the view get 0 for it.
    EXPECT_EQ(view.States, (std::vector<uint32_t>{2, 2, 4, 0, 2, 2, 2, 2}));
}

TEST_F(Panel, ProgressAndLogLinesReachTheViewOnlyThroughTheGuiThread) {
    panel->SetProgress(5, 0);   // never divides by zero
    // 1 of 4 gives 25. The zero total above adds no entry, so 25 is the only value the view
    // receives.
    panel->SetProgress(1, 4);
    panel->Log(LOG_ERROR, "%s", "bad chip");
    const std::string longLine(2047, 'x');
    panel->LogText(LOG_NORMAL, longLine.c_str());
    EXPECT_TRUE(view.Progress.empty());
    EXPECT_TRUE(view.Status.empty());
    gui->Pump();
    EXPECT_EQ(view.Progress, std::vector<int>{25});
    // The long line is logged but not shown.
    ASSERT_EQ(view.Status.size(), 1u);
    EXPECT_EQ(view.Status[0], std::make_pair(std::string("bad chip"), int(LOG_ERROR)));
    EXPECT_TRUE(log.Contains("[Site:P1]bad chip"));
}

TEST_F(Panel, DefaultsOfTheOptionalSiteWindowOperations) {
    EXPECT_EQ(panel->SendInsertionOption(), 0);   // no project that senses chips: nothing to send
    EXPECT_EQ(panel->KickAutoPoll(), 1);
    EXPECT_EQ(panel->PreScanSN(66), -1);
}

TEST_F(Panel, CountersShowYieldsAndTimeAndCrossCheckTheReport) {
    // With nothing counted, both rates read 0.00% instead of dividing by zero.
    EXPECT_EQ(panel->UpdateCounters(), 0);
    EXPECT_EQ(view.Counters.PassYield, "0.00%");
    EXPECT_EQ(view.Counters.FailRate, "0.00%");
    site.PassCnt[0] = 2;
    site.FailCnt[0] = 1;
    site.CmdTime[0].Hours = 1;
    site.CmdTime[0].Minutes = 2;
    site.CmdTime[0].Seconds = 3;
    // The callback is keyed by serial number and returns whether it knows the site. Its 3 passes
    // against the site's 2 cause the mismatch line, yet UpdateCounters still returns 0.
    panel->SetReportTotals([](const CString& sn, ReportSiteTotals& t) {
        t.Pass = 3;
        t.PassBits = 0x07;
        t.FailBits = 0x08;
        return sn == "S1";
    });
    EXPECT_EQ(panel->UpdateCounters(), 0);
    EXPECT_EQ(view.Counters.Total, 3u);
    EXPECT_EQ(view.Counters.PassYield, "66.67%");
    EXPECT_EQ(view.Counters.FailRate, "33.33%");
    // Hours are not padded; minutes and seconds take two digits.
    EXPECT_EQ(view.Counters.Time, "1:02:03");
    EXPECT_TRUE(log.Contains("[Site:P1] PassCnt:    2, FailCnt:    1, TotalCnt:    3"));
    EXPECT_TRUE(log.Contains("PassCnt Not Match, ReportCnt:3,LogCnt:2, PassBit:0x07, FailBit:0x08"));

    CDlgSite other(record, 57);   // a command without counters
    EXPECT_EQ(other.UpdateCounters(), -3);
}

// Without a totals source of its own the panel asks the report it was given, which knows
// the site by its serial number (not by its alias); the installed reporter is not asked.
TEST_F(Panel, CountersAreCrossCheckedWithTheGivenReportBySerialNumber) {
    site.PassCnt[0] = 2;
    CReporter report;
    report.Install();
    ASSERT_EQ(report.AddSiteRecord("S1", "P1", 8), 0);
    // Three words of 0x4000 count as passes against the site's 2, so consulting the installed
    // report would log a mismatch.
    const uint32_t words[8] = {0x4000, 0x2071, 0x4000, 0x4000, 0, 0, 0, 0};
    AdapterCounter counters[8] = {};
    ASSERT_EQ(report.UpdateSite("S1", words, counters, 8), 0);
    EXPECT_EQ(panel->UpdateCounters(), 0);   // no report given: nothing to compare
    EXPECT_FALSE(log.Contains("PassCnt Not Match"));

    CReporter given;
    panel->SetReport(&given);
    EXPECT_EQ(panel->UpdateCounters(), 0);   // the site is not in the report yet
    ASSERT_EQ(given.AddSiteRecord("S1", "P1", 8), 0);
    ASSERT_EQ(given.UpdateSite("S1", words, counters, 8), 0);
    EXPECT_FALSE(log.Contains("PassCnt Not Match"));

    EXPECT_EQ(panel->UpdateCounters(), 0);
    EXPECT_TRUE(log.Contains("PassCnt Not Match, ReportCnt:3,LogCnt:2, PassBit:0x03, FailBit:0x01"));
    // Drops the earlier mismatch line, which would otherwise fail the last check.
    log.Clear();
    site.PassCnt[0] = 3;
    EXPECT_EQ(panel->UpdateCounters(), 0);
    EXPECT_TRUE(log.Contains("PassCnt:    3"));
    EXPECT_FALSE(log.Contains("PassCnt Not Match"));   // the counts agree: no line
    panel->SetReport(nullptr);   // the report goes before the panel
}

TEST_F(Panel, StartNeedsTheProjectOnTheSite) {
    site.EnvReady = 0;
    EXPECT_EQ(panel->OnStart(), -1);
    EXPECT_FALSE(panel->IsWorkerRunning());
    EXPECT_TRUE(log.Contains("[Site:P1]Please load project first!"));
}

TEST_F(Panel, FailedJobWithoutStatesGivesBackItsWholeReservationAndCountsNothing) {
    GetDevMng().SetCountdown(66, 8, 20);
    JobOutcome outcome;
    outcome.Command = 66;
    outcome.Result = 3;
    outcome.DeviceRan = true;
    outcome.Sockets = 8;
    for (int i = 0; i < 8; ++i) outcome.AdpEn[i] = 1;
    outcome.States[0] = 2;
    outcome.States[1] = 4;
    outcome.AdpEn[5] = 0;   // disabled after the reservation: no state, its unit comes back
    outcome.Reserved = 8;
    panel->HandleJobResult(outcome);
    panel->OnJobDone(outcome, true);
    EXPECT_EQ(site.PassCnt[0], 1u);
    EXPECT_EQ(site.FailCnt[0], 1u);
    // Of the 8 reserved units only socket 0's pass (state 2) is kept. The failed socket and the
    // six without a state return theirs: 8 - 7 = 1.
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 1u);
    // The two calls for one job raise the run of failures once, not twice.
    EXPECT_EQ(site.ConsecutiveFail, 1u);
}

TEST_F(Panel, AdapterMenuKeepsTheLastAdapterOfASingleSocketSite) {
    const uint8_t boxes[8] = {1, 0, 1, 0, 0, 0, 0, 1};
    panel->OnAdapterChecks(boxes, 8);
    EXPECT_EQ(std::memcmp(site.AdpEn, boxes, 8), 0);
    EXPECT_EQ(panel->ClearAllAdapters(), 0);
    for (uint8_t e : site.AdpEn) EXPECT_EQ(e, 0);
    panel->SetAllAdapters();
    for (uint8_t e : site.AdpEn) EXPECT_EQ(e, 1);

    site.AdpNum = 1;
    EXPECT_EQ(panel->ClearAllAdapters(), -1);   // the prompt's safe answer, nothing changes
    // Still 1 from SetAllAdapters above, so the refused clear left the only socket enabled.
    EXPECT_EQ(site.AdpEn[0], 1);
}

TEST(SocketColours, StatesAndTheInsertionCheckSwap) {
    // The swap exchanges the pass and fail colours of states 2 and 4, while idle stays idle.
    // States 1 and 3 share the busy colour.
    struct Case {
        uint32_t State;
        bool Swap;
        uint32_t Colour;
    } cases[] = {
        {0, false, SKT_COLOUR_IDLE}, {1, false, SKT_COLOUR_BUSY}, {3, false, SKT_COLOUR_BUSY},
        {2, false, SKT_COLOUR_PASS}, {4, false, SKT_COLOUR_FAIL}, {2, true, SKT_COLOUR_FAIL},
        {4, true, SKT_COLOUR_PASS},  {0, true, SKT_COLOUR_IDLE},
    };
    for (const Case& c : cases) EXPECT_EQ(SocketColour(c.State, c.Swap), c.Colour) << c.State << " " << c.Swap;
}
