// Jobs on two simulated 8-socket sites, from the Start button to the counted result.
#include <json/json.h>

#include <thread>

#include "devices/link/KestroDev.h"
#include "devices/production/DefaultTags.h"
#include "devices/sites/SiteUtil.h"
#include "jobs/SiteJob.h"
#include "jobs/tests/SiteJobFixture.h"

using namespace jobtest;

namespace {
const std::vector<uint32_t> kAllPass(8, 0);
std::vector<uint32_t> FailOn(std::initializer_list<int> sockets) {
    std::vector<uint32_t> codes(8, 0);
    for (int s : sockets) codes[size_t(s)] = 0x2070 + uint32_t(s);
    return codes;
}
}  // namespace

TEST_F(SiteJobs, CountdownOfTwentyGivesBackFailedUnitsAndRefusesTheJobWhenUsedUp) {
    UseHandler();
    GetDevMng().SetCountdown(66, 0, 20);
    Sim(0).QueueJobCodes(FailOn({2, 7}));
    Sim(1).QueueJobCodes(FailOn({4}));
    Sim(0).QueueJobCodes(kAllPass);

    ASSERT_TRUE(RunJob(0));   // takes 8, two failed chips come back
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 6u);
    ASSERT_TRUE(RunJob(1));   // takes 8, one comes back
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 13u);
    ASSERT_TRUE(RunJob(0));   // 7 remain: the job runs on seven sockets
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 20u);
    EXPECT_EQ(Site(0).AdpEn[7], 0);

    ASSERT_TRUE(RunJob(1));   // nothing remains: refused before the programmer is asked
    EXPECT_TRUE(log.Contains("Countdown remain zero, Work completed, Limit count=20"));
    EXPECT_EQ(CommandCount(1, 66), 1u);
    EXPECT_EQ(handledJobs[1], 1);   // no result handling for the refused job
    EXPECT_TRUE(Panel(1).IsWorkerRunning());
    EXPECT_EQ(sites[1].View.Enabled, 2);
    // The handler hears the refused site is not ready, and gets no result for it.
    EXPECT_EQ(handler.Calls.back(), "start:H2");
    EXPECT_EQ(handler.Done(), (std::vector<std::string>{"done:1 pass=0x7B active=0xFF", "done:2 pass=0xEF active=0xFF",
                                                       "done:1 pass=0x7F active=0x7F"}));

    EXPECT_EQ(Site(0).PassCnt[0], 13u);
    EXPECT_EQ(Site(0).FailCnt[0], 2u);
    EXPECT_EQ(Site(1).PassCnt[0], 7u);
    EXPECT_EQ(Site(1).FailCnt[0], 1u);
    EXPECT_EQ(sites[0].View.Counters.Total, 15u);
    EXPECT_EQ(sites[0].View.Counters.PassYield, "86.67%");
    EXPECT_EQ(sites[0].View.Counters.FailRate, "13.33%");
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 20u);
}

TEST_F(SiteJobs, PartialGrantDisablesTheHighestSocketsAndSendsTheChangedOptions) {
    GetDevMng().SetCountdown(66, 95, 100);
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("Only 5 adapters needed, Disable the unneeded automatically"));
    EXPECT_TRUE(log.Contains("Adapters enable changes, Sync to the Programmer, Active:0x1F"));
    const uint8_t expected[8] = {1, 1, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(Site(0).AdpEn, expected, 8), 0);
    EXPECT_EQ(Site(0).AdpEnMask, 0x1Fu);

    std::vector<progsim::Record> options;
    for (const auto& r : Sim(0).Commands())
        if (r.Code == 14) options.push_back(r);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].Param, std::string("\x1F\0\0\0", 4));
    // The options went out before the job.
    const auto codes = Sim(0).CommandCodes();
    EXPECT_LT(std::find(codes.begin(), codes.end(), 14u), std::find(codes.begin(), codes.end(), 66u));

    EXPECT_EQ(Site(0).PassCnt[0], 5u);
    EXPECT_EQ(Site(0).FailCnt[0], 0u);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 100u);
}

// A command without a countdown answers -1 from the table: unlimited, not "fewer than
// asked" (which would disable every socket).
TEST_F(SiteJobs, WithoutACountdownEverySocketRuns) {
    GetDevMng().m_setting.ReportAutoSave = 1;   // the adapter counters are asked first
    ASSERT_TRUE(RunJob(0));
    const auto records = Sim(0).Commands();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].Code, 163u);
    EXPECT_EQ(records[0].Param.substr(0, 4), std::string("\x03\x04\x00\x20", 4));
    EXPECT_EQ(records[1].Param.substr(0, 4), std::string("\x01\x05\x00\x20", 4));
    EXPECT_EQ(records[2].Code, 66u);
    EXPECT_EQ(Site(0).PassCnt[0], 8u);
    EXPECT_EQ(CommandCount(0, 14), 0u);
    EXPECT_EQ(Site(0).AdpEnMask, 0xFFu);
    EXPECT_FALSE(log.Contains("adapters needed"));
}

TEST_F(SiteJobs, HandlerStopsHearingFromASiteAfterThreeFailingJobsInARow) {
    UseHandler();
    GetDevMng().m_setting.StopWhenErrorSequence = 3;
    for (int i = 0; i < 4; ++i) Sim(0).QueueJobCodes(FailOn({1}));
    Sim(0).QueueJobCodes(kAllPass);
    Sim(0).QueueJobCodes(FailOn({1}));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(handler.Done(), std::vector<std::string>(3, "done:1 pass=0xFD active=0xFF"));
    EXPECT_FALSE(log.Contains("Failure occurs continuously"));

    ASSERT_TRUE(RunJob(0));   // the fourth failing job in a row is not reported
    EXPECT_EQ(handler.Done().size(), 3u);
    EXPECT_TRUE(log.Contains("[Site:A1]Failure occurs continuously"));
    EXPECT_TRUE(log.Contains("The failure occurs continuously more than 3 times, Stop this site automatically"));
    EXPECT_EQ(Site(0).ConsecutiveFail, 4u);

    ASSERT_TRUE(RunJob(0));   // a passing job is reported and starts the count again
    ASSERT_EQ(handler.Done().size(), 4u);
    EXPECT_EQ(handler.Done().back(), "done:1 pass=0xFF active=0xFF");
    EXPECT_EQ(Site(0).ConsecutiveFail, 0u);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(handler.Done().size(), 5u);
    // Every job told the handler the site's chips were taken.
    size_t starts = 0;
    for (const auto& c : handler.Calls) starts += c == "start:H1";
    EXPECT_EQ(starts, 6u);
}

// The job's closing line follows the settled sockets, not only the command's result.
TEST_F(SiteJobs, JobLineSaysPassOnlyWhenNoEnabledSocketFailed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> codes;
        std::vector<int> disabled;
        const char* line;   // the site's line ("" : none of the kind)
        int level;
    };
    const Case cases[] = {
        {"all pass", kAllPass, {}, "[Site:A1]Program pass", LOG_NORMAL},
        {"one socket failed", FailOn({2}), {}, "[Site:A1]Program failed, Failed SKT:3", LOG_ERROR},
        {"two sockets failed", FailOn({0, 7}), {}, "[Site:A1]Program failed, Failed SKT:1,8", LOG_ERROR},
        // A disabled socket has no result; the rest passed.
        {"failure on a disabled socket", FailOn({5}), {5}, "[Site:A1]Program pass", LOG_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int s = 0; s < 8; ++s) Site(0).AdpEn[s] = 1;
        for (int s : c.disabled) Site(0).AdpEn[s] = 0;
        log.Clear();
        Sim(0).QueueJobCodes(c.codes);
        ASSERT_TRUE(RunJob(0));
        EXPECT_TRUE(log.Contains(c.line));
        if (c.level == LOG_ERROR) EXPECT_FALSE(log.Contains("Program pass"));
        else EXPECT_FALSE(log.Contains("Program failed"));
    }
}

TEST_F(SiteJobs, JobEndEventCarriesEachEnabledSocketsResult) {
    GetDevMng().m_setting.SysLogEnable = 1;
    const std::string path = testsupport::ProgramFolder() + "/sysevents.txt";
    ASSERT_EQ(project.SysLog.OpenFile(path.c_str()), 1);
    Site(0).AdpEn[5] = 0;
    Sim(0).QueueJobCodes(FailOn({2}));
    ASSERT_TRUE(RunJob(0));

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    ASSERT_NE(all.find("\"StartDoCmd\""), std::string::npos);
    // Both events take their ids from the loaded project's id generator.
    EXPECT_NE(all.find("\"CmdExecID\" : \"E001\""), std::string::npos) << all;
    const size_t at = all.rfind("]{");
    ASSERT_NE(at, std::string::npos);
    Json::Value event;
    std::istringstream(all.substr(at + 1)) >> event;
    EXPECT_EQ(event["EName"].asString(), "CMDDONE");
    const Json::Value& data = event["EData"];
    EXPECT_EQ(data["SiteSN"].asString(), "SIM1");
    EXPECT_EQ(data["ProjectID"].asString(), "PID-1");
    EXPECT_EQ(data["Command"].asString(), "Program");
    EXPECT_EQ(data["CmdExecID"].asString(), "E002");
    EXPECT_EQ(data["AdapterEn"].asString(), "0xDF");
    ASSERT_EQ(data["SKTInfo"].size(), 7u);
    std::vector<std::string> results;
    std::vector<int> skts;
    for (const auto& s : data["SKTInfo"]) {
        results.push_back(s["Result"].asString());
        skts.push_back(s["Skt"].asInt());
    }
    EXPECT_EQ(skts, (std::vector<int>{1, 2, 3, 4, 5, 7, 8}));
    EXPECT_EQ(results, (std::vector<std::string>{"PASS", "PASS", "FAIL", "PASS", "PASS", "PASS", "PASS"}));
    EXPECT_TRUE(log.Contains("EventName CMDDONE, OutJson="));
}

TEST_F(SiteJobs, LinkDropMidJobFailsEveryEnabledSocketOnce) {
    GetDevMng().SetCountdown(66, 0, 100);
    Site(0).AdpEn[0] = 0;
    Site(0).AdpEn[6] = 0;
    progsim::Fault drop;
    drop.DropMidFrame = true;   // states and results are sent, the final reply is cut
    Sim(0).SetFault(66, drop);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(Site(0).PassCnt[0], 0u);
    EXPECT_EQ(Site(0).FailCnt[0], 6u);
    EXPECT_EQ(Site(0).SktResult[0], 0u);
    EXPECT_TRUE(log.Contains("Program failed, RtnCode:"));
    // The six units the job held are all back.
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);
    EXPECT_EQ(handledJobs[0], 1);
}

// A job that fails before its device command counts nothing, hands nothing on and gives
// its reservation back, whatever the job before it left in the site record.
// A job that fails before its device command: the handler's done frame knows pass or
// fail only, so it bins the enabled sockets' chips as failed; the counters count them so.
TEST_F(SiteJobs, JobFailingBeforeItsDeviceCommandFailsTheChipsTheHandlerFails) {
    UseHandler();
    GetDevMng().SetCountdown(66, 0, 100);
    Sim(0).QueueJobCodes(FailOn({0, 3}));
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 6u);

    Site(0).AdpEn[1] = 0;   // the options change, and the programmer refuses them
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(14, refuse);
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("Adapters enable changes, Download Chip Option failed, Ret="));
    EXPECT_TRUE(log.Contains("Update Adapter Active Failed"));
    EXPECT_EQ(CommandCount(0, 66), 1u);
    EXPECT_EQ(handledJobs[0], 2);
    EXPECT_EQ(Site(0).PassCnt[0], 6u);
    EXPECT_EQ(Site(0).FailCnt[0], 2u + 7u) << "the seven enabled sockets' chips failed";
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 6u) << "failed chips use no countdown unit";
    ASSERT_EQ(handler.Done().size(), 2u);
    EXPECT_EQ(handler.Done()[0], "done:1 pass=0xF6 active=0xFF");
    EXPECT_EQ(handler.Done()[1], "done:1 pass=0x00 active=0xFD");
}

// Counts the serial-number look that ends every job message on the worker.
struct JobEnds : IJobSerialNumbers {
    int PreScanSN(SiteRef, uint32_t) override { return ++Ends, -1; }
    std::atomic<int> Ends{0};
};

TEST_F(SiteJobs, ResultHandlingCountsTheSnapshotNotWhatTheNextJobLeft) {
    JobEnds ends;
    Panel(0).SetSerialNumbers(&ends);
    Sim(0).QueueJobCodes(FailOn({0}));
    Sim(0).QueueJobCodes(kAllPass);
    // Two jobs end on the worker before the GUI thread handles the first result.
    ASSERT_EQ(Panel(0).OnStart(), 0);
    ASSERT_EQ(Panel(0).OnStart(), 0);
    for (int i = 0; i < 1000 && ends.Ends < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ends.Ends, 2);
    sites[0].Gui->Pump();
    EXPECT_EQ(handledJobs[0], 2);
    EXPECT_EQ(Site(0).PassCnt[0], 15u);
    EXPECT_EQ(Site(0).FailCnt[0], 1u);
}

TEST_F(SiteJobs, UnconfirmedAdapterNotificationFailsTheJobAfterItsBound) {
    GetDevMng().SetCountdown(66, 0, 100);
    GetDevMng().SetAdpNotifyPass(0, 0);
    JobWaits waits;
    waits.AdpNotifyStepMs = 20;
    waits.AdpNotifyLimitMs = 300;
    Panel(0).SetWaits(waits);
    ASSERT_TRUE(RunJob(0, 5000));
    size_t reminders = 0;
    for (const auto& line : log.Lines()) reminders += line.find("Please Close The Adapter Notification Dialog First") != std::string::npos;
    EXPECT_EQ(reminders, 1u);   // once, after five looks
    EXPECT_TRUE(log.Contains("The adapter notification was not confirmed within 300 ms, job not started"));
    EXPECT_TRUE(log.Contains("Program failed, RtnCode:-38"));
    EXPECT_EQ(CommandCount(0, 66), 0u);
    EXPECT_EQ(Site(0).PassCnt[0], 0u);
    EXPECT_EQ(Site(0).FailCnt[0], 8u) << "the job failed every enabled socket's chip";
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);
    // The next job after the confirmation runs.
    GetDevMng().SetAdpNotifyPass(1, 0);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(Site(0).PassCnt[0], 8u);
}

// A GUI queue whose posts from other threads return late, as on a busy PC: a worker that a
// failed job ends is still ending when its Start button is back.
class SlowPostDispatcher : public CManualDispatcher {
public:
    bool Post(std::function<void()> fn) override {
        const bool posted = CManualDispatcher::Post(std::move(fn));
        if (std::this_thread::get_id() != m_gui) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return posted;
    }

private:
    const std::thread::id m_gui = std::this_thread::get_id();
};

TEST_F(SiteJobs, StartRightAfterAFailedJobRunsTheNextJob) {
    auto& u = sites[0];
    u.Panel.reset();
    auto gui = std::make_unique<SlowPostDispatcher>();
    u.Gui = gui.get();
    u.Panel = std::make_unique<CDlgSite>(u.Site, 66, std::move(gui), &u.View);
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(66, refuse);
    ASSERT_TRUE(RunJob(0));   // fails: its worker ends after it
    EXPECT_TRUE(log.Contains("Program failed, RtnCode:5"));
    Sim(0).ClearFaults();
    ASSERT_TRUE(RunJob(0, 5000));   // started at once, while that worker may still be ending
    EXPECT_EQ(CommandCount(0, 66), 2u);
    EXPECT_TRUE(log.Contains("[Site:A1]Program pass"));
}

// A programmed serial number the server does not confirm in time is not a pass to hand on:
// the job waits once for all its chips, on the job worker, and the chip's verdict is the
// same for the counters, the handler and the socket.
struct SilentServer : IJobSerialNumbers {
    bool Enabled() override { return true; }
    void RecordJob(SiteRef, const int32_t* snIndex, const uint32_t* states, uint32_t count, uint32_t waitMs,
                   int* verdicts) override {
        Waits.push_back(waitMs);
        OnGuiThread = std::this_thread::get_id() == gui;
        for (uint32_t s = 0; s < count; ++s) verdicts[s] = s == 2 ? -1 : 1;
    }
    std::vector<uint32_t> Waits;
    bool OnGuiThread = true;
    std::thread::id gui = std::this_thread::get_id();
};

TEST_F(SiteJobs, InsertResultTimeOutIsNotAPass) {
    UseHandler();
    SilentServer sn;
    Panel(0).SetSerialNumbers(&sn);
    JobWaits waits;
    waits.InsertResultMs = 250;
    Panel(0).SetWaits(waits);
    for (int s = 0; s < 8; ++s) Site(0).SNIndex[s] = 100 + s;
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(sn.Waits, std::vector<uint32_t>{250});
    EXPECT_FALSE(sn.OnGuiThread);
    EXPECT_TRUE(log.Contains("[Site:A1] SKT3: no insert result from the serial-number server, the chip fails"));
    EXPECT_EQ(handler.Done(), std::vector<std::string>{"done:1 pass=0xFB active=0xFF"});
    EXPECT_EQ(Site(0).SktResult[2] & 2u, 0u);
    EXPECT_EQ(Site(0).PassCnt[0], 7u);
    EXPECT_EQ(Site(0).FailCnt[0], 1u);
    // The chip carries its number: spent, never handed out again.
    EXPECT_TRUE(log.Contains("SN Index=102 of SKT3: the chip's outcome is not known, the number is spent"));
}

TEST_F(SiteJobs, UnsupportedCommandLeavesTheWorkerRunning) {
    auto gui = std::make_unique<CManualDispatcher>();
    CManualDispatcher* pump = gui.get();
    RecordingView view;
    sites[1].Panel.reset();
    CDlgSite panel(sites[1].Site, 57, std::move(gui), &view);
    ASSERT_EQ(panel.OnStart(), 0);
    ASSERT_TRUE(pump->PumpUntil([&] { return view.Enabled > 0; }, 5000));
    EXPECT_TRUE(log.Contains(" not support yet"));
    EXPECT_TRUE(panel.IsWorkerRunning());
    EXPECT_EQ(CommandCount(1, 57), 0u);
}

TEST_F(SiteJobs, ClosingThePanelEndsAJobWaitingForTheAdapterNotification) {
    GetDevMng().SetAdpNotifyPass(0, 0);
    JobWaits waits;
    waits.AdpNotifyStepMs = 20;
    waits.AdpNotifyLimitMs = 60000;
    Panel(0).SetWaits(waits);
    ASSERT_EQ(Panel(0).OnStart(), 0);
    ASSERT_EQ(Panel(0).OnStart(), 0);   // a second job queued behind it
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    sites[0].Panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Site(0).pDlg, nullptr);
    EXPECT_EQ(CommandCount(0, 66), 0u);
    GetDevMng().SetAdpNotifyPass(1, 0);
}

// The remote-control service runs the command itself and tells the panel before and after.
TEST_F(SiteJobs, RemoteJobReservesAndGivesBackThroughThePanel) {
    GetDevMng().SetCountdown(66, 0, 100);
    Site(0).AdpEn[7] = 0;
    Sim(0).QueueJobCodes(FailOn({1, 2}));
    ASSERT_EQ(Panel(0).OnRemoteJobStart(66), 0);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 7u);
    EXPECT_EQ(Site(0).SktResult[7], 1u);
    ASSERT_EQ(Site(0).pDev->DoCmd(66, nullptr, 0, nullptr), 0);
    Panel(0).OnRemoteJobEnd(66, 0);
    sites[0].Gui->Pump();
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 5u);
    // The command ended well, two of its sockets failed: a failed job.
    EXPECT_TRUE(log.Contains("[Site:A1]Program failed, Failed SKT:2,3"));
    EXPECT_FALSE(log.Contains("Program pass"));
    EXPECT_TRUE(log.Contains("[Site:A1]End Program"));
    EXPECT_EQ(sites[0].View.Progress.empty() ? -1 : sites[0].View.Progress.back(), 100) << "the panel's bar ends full";
    EXPECT_EQ(handledJobs[0], 0);   // counters refreshed, no result handling
    EXPECT_EQ(Site(0).PassCnt[0], 0u);

    // A start the countdown refuses holds nothing.
    GetDevMng().SetCountdown(66, 100, 100);
    EXPECT_EQ(Panel(0).OnRemoteJobStart(66), -39);
    Panel(0).OnRemoteJobEnd(66, -39);
    EXPECT_TRUE(log.Contains("[Site:A1]Program failed"));
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 100u);
}

struct RecordingSN : IJobSerialNumbers {
    bool Enabled() override { return On; }
    void TellSNResult(int index, int result) override { Calls.push_back("tell " + std::to_string(index) + "=" + std::to_string(result)); }
    int PutToReuseQueue(int index) override {
        Calls.push_back("reuse " + std::to_string(index));
        return index == 17 ? 1 : 0;
    }
    void SaveBreakPoint() override { Calls.push_back("save"); }
    bool On = false;
    std::vector<std::string> Calls;
};

TEST_F(SiteJobs, SerialNumberResultsFollowTheSocketsOnlyWithAGenerator) {
    RecordingSN sn;
    Panel(0).SetSerialNumbers(&sn);
    for (int i = 0; i < 8; ++i) Site(0).SNIndex[i] = -1;
    Site(0).SNIndex[0] = 16;
    Site(0).SNIndex[2] = 17;
    Site(0).SNIndex[4] = 18;
    Sim(0).QueueJobCodes(FailOn({2, 4}));
    ASSERT_TRUE(RunJob(0));   // the generator is "Disable": nothing to tell
    EXPECT_TRUE(sn.Calls.empty());

    sn.On = true;
    Sim(0).QueueJobCodes(FailOn({2, 4}));
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(sn.Calls, (std::vector<std::string>{"tell 16=1", "reuse 17", "tell 17=0", "reuse 18", "tell 18=0", "save"}));
    EXPECT_TRUE(log.Contains("SN Index=17 program failed, Put it to the reused queue"));
    EXPECT_TRUE(log.Contains("SN Index=18 program failed, Discards it"));
    EXPECT_EQ(Site(0).SNIndex[2], -1);
    EXPECT_EQ(Site(0).SNIndex[0], 16);
}

// The programmer ends the job with an error while its sockets are still busy: a failed
// job. Every enabled busy socket fails with the command's code, the counters, the
// production record and the handler say so, the fail sound is asked for and the error
// stays on the status line.
struct SoundCalls : ISoundPlayer {
    int Play(const CString& file, int loop) override {
        std::lock_guard<std::mutex> lock(Lock);
        Played.push_back(file.str());
        return 0;
    }
    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> lock(Lock);
        return Played;
    }
    std::mutex Lock;
    std::vector<std::string> Played;
};

TEST_F(SiteJobs, DeviceCommandFailingWhileSocketsAreBusyFailsThem) {
    UseHandler();
    GlbSetting& s = GetDevMng().m_setting;
    s.SoundEn = 1;
    s.SoundErr = "./sound/error.wav";
    s.SoundPass = "./sound/pass.wav";
    SoundCalls sound;
    Panel(0).SetSoundPlayer(&sound);
    Panel(0).StartSoundThread();
    GetDevMng().SetCountdown(66, 0, 100);
    Site(0).AdpEn[1] = 0;
    // Part way through, the programmer ends the command with status 13; the sockets have
    // reported nothing yet.
    Sim(0).SetHandler(66, [](progsim::Session& session, const progsim::Command&) {
        progsim::Reply reply;
        session.Progress(3, 10);
        session.LogText(2, "Program Read Buffer Failed\n");
        reply.Status = 13;
        return reply;
    });
    ASSERT_TRUE(RunJob(0));
    sites[0].Gui->PumpUntil([] { return false; }, 50);

    EXPECT_EQ(Site(0).PassCnt[0], 0u);
    EXPECT_EQ(Site(0).FailCnt[0], 7u);
    EXPECT_EQ(sites[0].View.Counters.Fail, 7u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Site(0).SktResult[i], i == 1 ? 0u : 4u) << i;
        if (i != 1) {
            EXPECT_EQ(Site(0).SktErrCode[i], JobFailureWord(13)) << i;
        }
    }
    EXPECT_EQ(JobFailureWord(13), 0x200Du);
    // The production record counted the seven failures with that code.
    ASSERT_EQ(reporter.Calls.size(), 1u);
    EXPECT_EQ(reporter.Calls[0].SN, "SIM1");
    EXPECT_EQ(reporter.Calls[0].Codes[0], 0x200Du);
    EXPECT_EQ(reporter.Calls[0].Codes[1], 0u);
    EXPECT_EQ(handler.Done(), std::vector<std::string>{"done:1 pass=0x00 active=0xFD"});
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);   // nothing was made
    // The last status line is the error, not "End Program".
    ASSERT_FALSE(sites[0].View.Status.empty());
    EXPECT_EQ(sites[0].View.Status.back(), "Program failed, RtnCode:13");
    EXPECT_TRUE(log.Contains("End Program"));
    for (int i = 0; i < 200 && sound.Taken().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sound.Taken(), std::vector<std::string>{s.GetSoundErrPath().str()});

    // The next job starts with a clear status line again.
    Sim(0).SetHandler(66, nullptr);
    ASSERT_TRUE(RunJob(0));
    sites[0].Gui->PumpUntil([] { return false; }, 50);
    EXPECT_EQ(sites[0].View.Status.back(), "End Program");
    EXPECT_EQ(Site(0).PassCnt[0], 7u);
    sites[0].Panel.reset();   // its sound worker goes before the player
}

// The engine's rule for what a job's sockets end with, the same for every front: what the
// programmer reported of a socket stands (its state, else its result code), whatever the
// command's status and also when the link broke after it; a socket it left without a word
// fails with the command's failure word when the command failed, and is not counted when
// it ended well. Sockets 1-7 enabled, socket 8 not; socket 3 failed on the programmer.
TEST_F(SiteJobs, TheEngineSettlesWhatTheProgrammerReportedAndFailsTheRestOfAFailedCommand) {
    struct Case {
        const char* name;
        int result;
        uint32_t reports;
        uint32_t status, pass, fail;
    } cases[] = {
        {"passed job", 0, JOB_REPORT_SOCKET_STATES | JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"failed status with states", 1, JOB_REPORT_SOCKET_STATES | JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"failed status with states only", 5, JOB_REPORT_SOCKET_STATES, 0x2ABA, 6, 1},
        {"failed status with codes only", 1, JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"passed job with codes only", 0, JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"refused before it ran", 5, 0, 0x3FFF, 0, 7},
        {"link lost before any report", -24, 0, 0x3FFF, 0, 7},
        {"link lost after the states", -24, JOB_REPORT_SOCKET_STATES | JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"link lost after the codes", -24, JOB_REPORT_RESULT_CODES, 0x2ABA, 6, 1},
        {"passed job without a word", 0, 0, 0, 0, 0},
    };
    SiteInfo& site = Site(0);
    IJobSerialNumbers none;
    CLogMsg engineLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSiteCounters(site);
        for (uint32_t i = 0; i < 8; i++) {
            site.AdpEn[i] = i < 7;
            site.SktResult[i] = SKT_STATE_PASS;   // an earlier job's
        }
        CSiteJob job(sites[0].Site, none, engineLog);
        job.MarkBusy();
        for (uint32_t i = 0; i < 8; i++) {
            const bool failed = i == 2;
            const bool states = c.reports & JOB_REPORT_SOCKET_STATES;
            const bool codes = c.reports & JOB_REPORT_RESULT_CODES;
            if (states && i < 7) site.SktResult[i] = failed ? SKT_STATE_FAIL : SKT_STATE_PASS;
            site.SktErrCode[i] = codes ? (failed ? 0x2074 : i < 7 ? kJobPassCode : 0) : 0;
        }
        site.pDev->m_jobReports = c.reports;
        const uint32_t unfinished = job.SettleSockets(c.result);
        JobOutcome outcome = job.Snapshot(CMD_PROGRAM, c.result, true);
        outcome.Unfinished = unfinished;
        const JobTally tally = job.Tell(outcome);
        EXPECT_EQ(tally.StatusWord, c.status);
        EXPECT_EQ(site.PassCnt[0], c.pass);
        EXPECT_EQ(site.FailCnt[0], c.fail);
        EXPECT_EQ(unfinished, c.reports ? 0u : c.result != 0 ? 0x7Fu : 0u);
        if (c.reports == 0 && c.result != 0) {
            EXPECT_EQ(site.SktErrCode[0], JobFailureWord(c.result));
        }
    }
}
