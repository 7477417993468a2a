// The panel's own job starts (test loop, the programmer's status word, the handler's
// ready report) and its end-of-job sounds, on two simulated 8-socket sites.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "jobs/tests/SiteJobFixture.h"

using namespace jobtest;

namespace {

constexpr uint32_t kStatusCmd = 16;

// The handler reports each listed handler site ready once, with its IC-status byte.
class ReadyHandler : public RecordingHandler {
public:
    int GetICReady(const char* name, int& ready, int& ic) override {
        std::lock_guard<std::mutex> lock(Lock);
        ++Asked;
        if (Failures > 0) {
            --Failures;
            return ready = 0, ic = 0xFF, -2;
        }
        auto it = Ready.find(name);
        if (it == Ready.end()) return ready = 0, ic = 0xFF, 0;
        ready = 1;
        ic = it->second;
        Ready.erase(it);
        return 1;
    }
    std::map<std::string, int> Ready;
    std::atomic<int> Asked{0};
    int Failures = 0;   // the next answers that fail (a link's read time-out)
};

// Records what the sound worker asks for; a looping sound plays until the next Stop.
class RecordingPlayer : public ISoundPlayer {
public:
    int Play(const CString& file, int loop) override {
        std::lock_guard<std::mutex> lock(m_lock);
        Calls.push_back("play " + file.str() + " loop=" + std::to_string(loop));
        Looping = loop == 8 ? file.str() : std::string();
        m_cv.notify_all();
        return Answer;
    }
    int Answer = 0;   // what Play returns
    void Stop() override {
        std::lock_guard<std::mutex> lock(m_lock);
        Calls.push_back("stop");
        Looping.clear();
        m_cv.notify_all();
    }
    // The calls once there are n of them (what there is after 5 s).
    std::vector<std::string> WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return Calls.size() >= n; });
        return Calls;
    }
    std::string LoopingNow() {
        std::lock_guard<std::mutex> lock(m_lock);
        return Looping;
    }
    std::vector<std::string> Calls;
    std::string Looping;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
};

class SitePoll : public SiteJobs {
protected:
    void SetUp() override {
        SiteJobs::SetUp();
        GetDevMng().m_setting.SensorInterval = 10;
        for (int i = 0; i < 2; ++i) SetStatusWord(i, 0);
    }
    void TearDown() override {
        for (auto& u : sites)
            if (u.Panel) u.Panel->EnableAutoPoll(0);
        SiteJobs::TearDown();
    }
    // The programmer answers the status command with this flag word from now on (once:
    // only the next time, then with no flags).
    void SetStatusWord(int i, uint32_t flags, bool once = false) {
        auto left = std::make_shared<std::atomic<int>>(once ? 1 : -1);
        Sim(i).SetHandler(kStatusCmd, [flags, left](progsim::Session&, const progsim::Command&) {
            const uint32_t word = *left == 0 ? 0u : flags;
            if (*left > 0) --*left;
            progsim::Reply r;
            r.Data.assign(reinterpret_cast<const char*>(&word), 4);
            return r;
        });
    }
    void StartPolling(int i) {
        Panel(i).EnableAutoPoll(1);
        Panel(i).KickAutoPoll();
    }
    // Pumps site i's GUI thread until it ran n jobs in all and is idle again.
    bool PumpUntilJobs(int i, size_t n, uint32_t timeoutMs = 20000) {
        return sites[i].Gui->PumpUntil(
            [&] { return handledJobs[i] >= int(n) && Panel(i).StartEnabled(); },
            timeoutMs);
    }
    // Lets site i poll its programmer at least n more times, pumping its GUI thread.
    void PumpPolls(int i, size_t n) {
        const size_t target = CommandCount(i, kStatusCmd) + n;
        sites[i].Gui->PumpUntil([&] { return CommandCount(i, kStatusCmd) >= target; }, 10000);
    }

    ReadyHandler ready;
    RecordingPlayer player;
};

}  // namespace

TEST_F(SitePoll, TestLoopRunsAJobEachIntervalUntilItsLimitThenTurnsItselfOff) {
    SiteInfo& site = Site(0);
    site.LoopEn = 1;
    site.LoopInterval = 2;   // ten cycles of 200 ms of loop time each
    site.LoopCntLimit = 3;
    site.LoopStartCnt = 0;
    StartPolling(0);
    ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return site.LoopEn == 0; }, 30000));
    EXPECT_TRUE(PumpUntilJobs(0, 3));
    EXPECT_EQ(CommandCount(0, 66), 3u);
    EXPECT_EQ(site.LoopStartCnt, 3u);
    EXPECT_EQ(handledJobs[0], 3);
    EXPECT_TRUE(log.Contains("TestLoop enable, Counter=3/3"));
    EXPECT_TRUE(log.Contains("Start doing command automatically"));
    // About ten status polls between two loop jobs: the loop counts cycles, not jobs.
    EXPECT_GE(CommandCount(0, kStatusCmd), 3u * 9u);
    EXPECT_EQ(CommandCount(1, 66), 0u);

    // A limit already reached turns the loop off at its first due cycle without a job.
    site.LoopEn = 1;
    site.LoopInterval = 0;
    StartPolling(0);
    ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return site.LoopEn == 0; }, 10000));
    PumpPolls(0, 3);
    EXPECT_EQ(CommandCount(0, 66), 3u);
}

// A start count already above its limit (the window lets the operator type any count)
// turns the loop off at its first due cycle: no job, and the loop does not run on.
TEST_F(SitePoll, TestLoopWithItsCountAboveTheLimitStopsWithoutAJob) {
    SiteInfo& site = Site(0);
    site.LoopEn = 1;
    site.LoopInterval = 0;
    site.LoopCntLimit = 2;
    site.LoopStartCnt = 5;
    StartPolling(0);
    EXPECT_TRUE(sites[0].Gui->PumpUntil([&] { return site.LoopEn == 0; }, 5000));
    PumpPolls(0, 3);
    EXPECT_EQ(CommandCount(0, 66), 0u);
    EXPECT_EQ(site.LoopStartCnt, 5u);
    EXPECT_FALSE(log.Contains("TestLoop enable, Counter="));
}

// A Start (the operator's, the handler's or a remote job's) while the poll worker waits
// between two cycles ends that wait at once: the job never waits out the poll interval.
TEST_F(SitePoll, StartDoesNotWaitOutThePollInterval) {
    GetDevMng().m_setting.SensorInterval = 3000;
    StartPolling(0);
    ASSERT_TRUE(Panel(0).IsPollRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // the worker is in its wait
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Panel(0).OnStart(), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "Start waited for the poll worker's interval";
    EXPECT_FALSE(Panel(0).IsPollRunning());
    EXPECT_TRUE(PumpUntilJobs(0, 1));
    // Switching the poll off is as quick, and the panel closes without the wait too.
    ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return Panel(0).IsPollRunning(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t1 = std::chrono::steady_clock::now();
    Panel(0).EnableAutoPoll(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(1000));
    StartPolling(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t2 = std::chrono::steady_clock::now();
    sites[0].Panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t2, std::chrono::milliseconds(1000));
}

// A job pauses the poll worker and its end resumes it: no cycle runs while the job does,
// and the same worker polls on afterwards (no thread is ended and made again per job).
TEST_F(SitePoll, AJobPausesThePollWorkerAndItsEndResumesIt) {
    StartPolling(0);
    PumpPolls(0, 2);
    const uint32_t worker = Panel(0).PollWorkerId();
    ASSERT_NE(worker, 0u);
    std::atomic<int> pollingInJob{-1};
    std::atomic<size_t> polledInJob{0};
    Sim(0).SetHandler(66, [&](progsim::Session&, const progsim::Command&) {
        pollingInJob = Panel(0).IsPollRunning() ? 1 : 0;
        const size_t before = CommandCount(0, kStatusCmd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // ten poll intervals
        polledInJob = CommandCount(0, kStatusCmd) - before;
        return progsim::Reply();
    });
    for (size_t job = 1; job <= 3; ++job) {
        SCOPED_TRACE(job);
        ASSERT_EQ(Panel(0).OnStart(), 0);
        ASSERT_TRUE(PumpUntilJobs(0, job));
        EXPECT_EQ(pollingInJob, 0);
        EXPECT_EQ(polledInJob, 0u);
        ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return Panel(0).IsPollRunning(); }, 5000));
        PumpPolls(0, 2);
        EXPECT_EQ(Panel(0).PollWorkerId(), worker);
    }
}

// A status reply whose flag word is not 4 bytes is logged and the site is polled on: a
// start request after it still starts the job.
TEST_F(SitePoll, MalformedStatusWordIsLoggedAndPollingGoesOn) {
    Sim(0).SetHandler(kStatusCmd, [](progsim::Session&, const progsim::Command&) {
        progsim::Reply r;
        r.Data = std::string("\x00\x01", 2);
        return r;
    });
    StartPolling(0);
    PumpPolls(0, 4);
    EXPECT_TRUE(Panel(0).IsPollRunning());
    size_t said = 0;
    for (const std::string& line : log.Lines()) said += line.find("status word of 2 byte(s)") != std::string::npos;
    EXPECT_EQ(said, 1u);   // once, not every cycle
    EXPECT_EQ(CommandCount(0, 66), 0u);
    SetStatusWord(0, 0x100, true);
    EXPECT_TRUE(PumpUntilJobs(0, 1));
    EXPECT_EQ(CommandCount(0, 66), 1u);
}

TEST_F(SitePoll, CtrlQDisablesTheTestLoop) {
    Site(0).LoopEn = 1;
    Panel(0).DisableTestLoop();
    EXPECT_EQ(Site(0).LoopEn, 0u);
    EXPECT_TRUE(log.Contains("Disable Site[A1] TestLoop"));
}

TEST_F(SitePoll, StatusWordStartRequestStartsAJob) {
    struct Case {
        uint32_t flags;
        bool starts;
        int chipState;
        const char* line;
    };
    const Case cases[] = {
        {0x100, true, 0, nullptr},
        {0x1000, true, 0, nullptr},
        {0x100000 | 0x100, true, 1, "All ic is ready"},
        {0x100000, false, 1, "All ic is ready"},
        {0x10000, false, 2, "All ic is out"},
    };
    size_t jobs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SetStatusWord(0, c.flags, true);
        StartPolling(0);
        if (c.starts) {
            ++jobs;
            EXPECT_TRUE(PumpUntilJobs(0, jobs));
            PumpPolls(0, 2);
            Panel(0).EnableAutoPoll(0);
        } else {
            PumpPolls(0, 3);
            Panel(0).EnableAutoPoll(0);
        }
        EXPECT_EQ(CommandCount(0, 66), jobs);
        if (c.chipState) {
            EXPECT_EQ(Panel(0).ChipState(), c.chipState);
        }
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
    }
    // The other site's programmer asked for nothing.
    EXPECT_EQ(CommandCount(1, 66), 0u);
}

TEST_F(SitePoll, ChipInsertionFlagsTable) {
    struct Case {
        uint32_t flags;
        int result;
        int chipState;   // after the case, starting from the previous one's
    };
    const Case cases[] = {
        {0x0, 0, 0},   {0x100, -43, 0},      {0x1000, -43, 0},  {0x100000, 0, 1},
        {0x0, 0, 1},   {0x10000, 0, 2},      {0x110000, 0, 1},  {0x10000 | 0x1000, -43, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Panel(0).CheckChipInsertion(c.flags), c.result);
        EXPECT_EQ(Panel(0).ChipState(), c.chipState);
    }
}

// Mend: the state the programmer reports every cycle is logged once per change, not once
// per cycle (an idle bench with the chips out filled the log 15 times a second).
TEST_F(SitePoll, ChipStateIsLoggedOncePerChange) {
    const uint32_t cycles[] = {0x10000, 0x10000, 0x10000, 0x0, 0x10000, 0x100000, 0x100000, 0x10000, 0x10000};
    for (uint32_t flags : cycles) Panel(0).CheckChipInsertion(flags);
    size_t out = 0, in = 0;
    for (const std::string& line : log.Lines()) {
        out += line.find("All ic is out") != std::string::npos;
        in += line.find("All ic is ready") != std::string::npos;
    }
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(in, 1u);
}

TEST_F(SitePoll, HandlerReadyStartsThatSitesJobWithItsIcStatusEnables) {
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &ready;
    ready.Ready["H1"] = 0x0F;
    StartPolling(0);
    StartPolling(1);
    ASSERT_TRUE(PumpUntilJobs(0, 1));
    sites[1].Gui->PumpUntil([&] { return ready.Asked >= 6; }, 5000);
    EXPECT_TRUE(log.Contains("Automatic: Find A1 Ready"));
    EXPECT_EQ(Site(0).AdpEnMask, 0x0Fu);
    EXPECT_EQ(Site(0).PassCnt[0], 4u);
    EXPECT_EQ(CommandCount(0, 66), 1u);
    EXPECT_EQ(CommandCount(1, 66), 0u);
    EXPECT_EQ(Site(1).AdpEnMask, 0xFFu);
    // In automatic mode the handler is asked, not the programmer's status word.
    EXPECT_EQ(CommandCount(0, kStatusCmd), 0u);
}

// The serial-number range is used up while the handler keeps the site's chips ready: the
// job fails without touching the chips, the handler is told no socket passed, the operator
// sees the error, and the site starts nothing by itself until the next Start.
TEST_F(SitePoll, SerialNumbersUsedUpStopTheSiteAndTellTheHandler) {
    class AlwaysReady : public RecordingHandler {
    public:
        int GetICReady(const char*, int& ready, int& ic) override { return ready = 0, ic = 0xFF, 1; }
    } handler;
    class UsedUp : public IJobSerialNumbers {
    public:
        bool Enabled() override { return true; }
        int PrepareSN(SiteRef, uint32_t) override { return ++Calls, -45; }
        std::atomic<int> Calls{0};
    } numbers;
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &handler;
    Panel(0).SetSerialNumbers(&numbers);
    StartPolling(0);
    ASSERT_TRUE(PumpUntilJobs(0, 1, 5000));
    sites[0].Gui->PumpUntil([] { return false; }, 30 * uint32_t(GetDevMng().m_setting.SensorInterval));
    EXPECT_EQ(numbers.Calls, 1);
    EXPECT_FALSE(Panel(0).IsPollRunning());
    EXPECT_EQ(CommandCount(0, 66), 0u);
    const std::vector<std::string> done = handler.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rfind("done:1 pass=0x00 ", 0), 0u) << done[0];
    EXPECT_EQ(Site(0).PassCnt[0] + Site(0).FailCnt[0], 0u);   // no chip was counted
    bool shown = false;
    for (const std::string& line : sites[0].View.Status) shown |= line.find("Serial numbers used up") != std::string::npos;
    EXPECT_TRUE(shown);
    // The operator's Start tries again.
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(numbers.Calls, 2);
    Panel(0).SetSerialNumbers(nullptr);
}

// A programmer that does not answer the status command leaves the site not ready: no job
// starts, not even the customer MES's retry of the job that failed before, and the site
// goes on being polled.
TEST_F(SitePoll, UnreachableProgrammerGivesMinus38NoJobAndPollingGoesOn) {
    GlbSetting& s = GetDevMng().m_setting;
    s.MESEn = 1;
    s.MESManu = "Ambrel";
    s.AmbrelTryWhenFailed = 3;
    s.AmbrelDelay = 0;
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(66, refuse);
    progsim::Fault drop;
    drop.Drop = true;
    Sim(0).SetFault(kStatusCmd, drop);
    ASSERT_TRUE(RunJob(0));   // fails; the poll starts after it
    EXPECT_EQ(Panel(0).AmbrelRetryCount(), 1);
    ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return Panel(0).ProgrammerUnreachable(); }, 10000));
    EXPECT_EQ(Panel(0).PollAutoStart(), -38);
    sites[0].Gui->PumpUntil([] { return false; }, 20 * uint32_t(GetDevMng().m_setting.SensorInterval));
    EXPECT_TRUE(Panel(0).IsPollRunning());
    EXPECT_EQ(CommandCount(0, 66), 1u);
    EXPECT_TRUE(log.Contains("Site not ready: the programmer does not answer"));
}

// A handler link that fails an answer (one read time-out) does not end the site's poll:
// the handler is asked again after a back-off, and its ready report then starts the job.
TEST_F(SitePoll, AHandlerErrorBacksOffAndPollingGoesOn) {
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &ready;
    ready.Failures = 3;
    ready.Ready["H1"] = 0x0F;
    StartPolling(0);
    ASSERT_TRUE(PumpUntilJobs(0, 1, 8000));
    EXPECT_EQ(CommandCount(0, 66), 1u);
    EXPECT_TRUE(log.Contains("Automatic: the handler does not answer for site A1 (-2), polling on"));
    EXPECT_TRUE(log.Contains("Automatic: the handler answers again for site A1"));
}

// While the handler keeps failing, it is asked less and less often, within a bound.
TEST_F(SitePoll, AFailingHandlerIsAskedWithABoundedBackOff) {
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &ready;
    ready.Failures = 1000000;
    StartPolling(0);
    sites[0].Gui->PumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(Panel(0).IsPollRunning());
    // 10 ms cycles: about 150 without a back-off.
    EXPECT_GE(ready.Asked.load(), 3);
    EXPECT_LE(ready.Asked.load(), 15);
    size_t lines = 0;
    for (const std::string& l : log.Lines()) lines += l.find("Automatic: the handler does not answer for site A1") != std::string::npos;
    EXPECT_EQ(lines, 1u);   // said once, not every cycle
}

TEST_F(SitePoll, AutomaticModeWithAFailedLinkGivesMinus38WithoutAskingTheHandler) {
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &ready;
    ready.Ready["H1"] = 0x0F;
    Site(0).pDev->m_transportFail = -100;
    EXPECT_EQ(Panel(0).PollAutoStart(), -38);
    EXPECT_EQ(ready.Asked, 0);
    EXPECT_TRUE(Panel(0).ProgrammerUnreachable());
    sites[0].Gui->Pump();
    EXPECT_EQ(CommandCount(0, 66), 0u);
}

TEST_F(SitePoll, FailSoundLoopsUntilTheNextStartAndThePassSoundPlaysOnce) {
    GlbSetting& s = GetDevMng().m_setting;
    s.SoundEn = 1;
    s.LoopUntilClear = 1;
    s.SoundErr = "./sound/error.wav";
    s.SoundPass = "./sound/pass.wav";
    const std::string fail = s.GetSoundErrPath().str();
    const std::string pass = s.GetSoundPassPath().str();
    ASSERT_NE(fail.front(), '.');
    Panel(0).SetSoundPlayer(&player);
    Panel(0).StartSoundThread();
    ASSERT_TRUE(Panel(0).IsSoundWorkerRunning());

    Sim(0).QueueJobCodes({0, 0, 0x2072, 0, 0, 0, 0, 0});
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(player.WaitFor(2), (std::vector<std::string>{"stop", "play " + fail + " loop=8"}));
    EXPECT_EQ(player.LoopingNow(), fail);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(player.WaitFor(4), (std::vector<std::string>{"stop", "play " + fail + " loop=8", "stop",
                                                           "play " + pass + " loop=0"}));
    EXPECT_EQ(player.LoopingNow(), "");
}

// Mend: a PC without an audio output logs it once, not one error per job and site; each
// job's line still names the sound it asked for.
TEST_F(SitePoll, AMissingAudioDeviceIsLoggedOnce) {
    GlbSetting& s = GetDevMng().m_setting;
    s.SoundEn = 1;
    s.SoundPass = "./sound/pass.wav";
    const std::string pass = s.GetSoundPassPath().str();
    player.Answer = SOUND_NO_DEVICE;
    Panel(0).SetSoundPlayer(&player);
    Panel(0).StartSoundThread();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(RunJob(0));
        player.WaitFor(size_t(2 * (i + 1)));
    }
    size_t told = 0, errors = 0, named = 0;
    // The sound worker writes a job's line once the player returned: the last one may
    // still be on its way (bounded wait).
    for (int wait = 0; wait < 500; ++wait) {
        told = errors = named = 0;
        for (const std::string& line : log.Lines()) {
            told += line.find("No audio output device") != std::string::npos;
            errors += line.find("not played, error") != std::string::npos;
            named += line.find("[Site:A1] Pass sound " + pass + " asked for, not played") != std::string::npos;
        }
        if (named >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(named, 3u);
}

// A job whose command failed before any socket was counted (here: no serial number left)
// is no pass: it sounds the fail sound.
TEST_F(SitePoll, AFailedJobWithoutSocketResultsSoundsAsFailed) {
    GlbSetting& s = GetDevMng().m_setting;
    s.SoundEn = 1;
    s.LoopUntilClear = 0;
    s.SoundErr = "./sound/error.wav";
    s.SoundPass = "./sound/pass.wav";
    class UsedUp : public IJobSerialNumbers {
    public:
        bool Enabled() override { return true; }
        int PrepareSN(SiteRef, uint32_t) override { return -45; }
    } numbers;
    Panel(0).SetSerialNumbers(&numbers);
    Panel(0).SetSoundPlayer(&player);
    Panel(0).StartSoundThread();
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(player.WaitFor(2), (std::vector<std::string>{"stop", "play " + s.GetSoundErrPath().str() + " loop=0"}));
    Panel(0).SetSerialNumbers(nullptr);
}

TEST_F(SitePoll, WithSoundOffThereIsNoSoundWorkerAndNothingPlays) {
    GetDevMng().m_setting.SoundEn = 0;
    Panel(0).SetSoundPlayer(&player);
    Panel(0).StartSoundThread();
    EXPECT_FALSE(Panel(0).IsSoundWorkerRunning());
    ASSERT_TRUE(RunJob(0));
    sites[0].Gui->Pump();
    EXPECT_TRUE(player.Calls.empty());   // no worker: nothing else touches the player
}

// A customer MES repeats a failed job up to its retry count; chips taken out end the
// retries.
struct MesRetryCase {
    const char* Manu;
    uint32_t Flags;
    size_t Jobs;
};
class SitePollMes : public SitePoll, public ::testing::WithParamInterface<MesRetryCase> {};

TEST_P(SitePollMes, RepeatsAFailedJobUpToItsCountUnlessTheChipsWentOut) {
    const MesRetryCase& c = GetParam();
    GlbSetting& s = GetDevMng().m_setting;
    s.MESEn = 1;
    s.MESManu = c.Manu;
    s.AmbrelTryWhenFailed = s.TryWhenFailed = 2;
    s.AmbrelDelay = s.Delay = 0;
    SetStatusWord(0, c.Flags);
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(66, refuse);
    ASSERT_TRUE(RunJob(0));
    ASSERT_TRUE(PumpUntilJobs(0, c.Jobs));
    PumpPolls(0, 5);
    EXPECT_EQ(CommandCount(0, 66), c.Jobs);
    EXPECT_EQ(log.Contains("MES Setting: Retry when failure occurs, RetryCnt=2"), c.Jobs == 3);
}

INSTANTIATE_TEST_SUITE_P(Mes, SitePollMes,
                         ::testing::Values(MesRetryCase{"Ambrel", 0, 3}, MesRetryCase{"Excel MES", 0, 3},
                                           MesRetryCase{"Ambrel", 0x10000, 1},
                                           MesRetryCase{"Excel MES", 0x10000, 1}));

// A cycle that runs before the failed job's Start button came back (the GUI thread has not
// handled it yet) must not repeat the job: it has not asked whether the chips went out.
TEST_F(SitePoll, MesRetryWaitsUntilTheSiteIsIdleAgain) {
    GlbSetting& s = GetDevMng().m_setting;
    s.MESEn = 1;
    s.MESManu = "Ambrel";
    s.AmbrelTryWhenFailed = 2;
    s.AmbrelDelay = 0;
    s.WindowEn = 1;   // no poll worker: this test runs the cycles itself
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(66, refuse);
    ASSERT_TRUE(RunJob(0));
    ASSERT_EQ(Panel(0).AmbrelRetryCount(), 1);
    Panel(0).EnableControls(0);
    sites[0].Gui->Pump();
    ASSERT_FALSE(Panel(0).StartEnabled());
    EXPECT_EQ(Panel(0).PollAutoStart(), POLL_NOTHING);
    EXPECT_FALSE(log.Contains("MES Setting: Retry when failure occurs"));
    // Idle again and the chips still in: now the job is repeated.
    Panel(0).EnableControls(1);
    sites[0].Gui->Pump();
    EXPECT_EQ(Panel(0).PollAutoStart(), POLL_START);
    EXPECT_TRUE(log.Contains("MES Setting: Retry when failure occurs, RetryCnt=1"));
}

// A cycle waiting out a customer MES's retry delay does not hold up another cycle.
TEST_F(SitePoll, MesRetryDelayDoesNotHoldUpAnotherCycle) {
    GlbSetting& s = GetDevMng().m_setting;
    s.MESEn = 1;
    s.MESManu = "Excel MES";
    s.TryWhenFailed = 2;
    s.Delay = 0;
    s.WindowEn = 1;   // no poll worker: this test runs the cycles itself
    progsim::Fault refuse;
    refuse.Status = 5;
    Sim(0).SetFault(66, refuse);
    ASSERT_TRUE(RunJob(0));
    ASSERT_EQ(Panel(0).ExcelRetryCount(), 1);
    ASSERT_FALSE(Panel(0).IsPollRunning());
    s.Delay = 2;
    const size_t polled = CommandCount(0, kStatusCmd);
    std::thread waiting([&] { Panel(0).PollAutoStart(); });
    for (int i = 0; i < 500 && CommandCount(0, kStatusCmd) == polled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetStatusWord(0, 0x100);   // the next cycle starts a job at once, no retry delay
    EXPECT_EQ(Panel(0).PollAutoStart(), POLL_START);
    EXPECT_FALSE(log.Contains("MES Setting: Retry when failure occurs"));   // the other still waits
    waiting.join();
    EXPECT_TRUE(log.Contains("MES Setting: Retry when failure occurs, RetryCnt=1"));
}

TEST_F(SitePoll, NoPollWhileTheMainWindowShowsInServerMode) {
    GetDevMng().m_setting.WindowEn = 1;
    StartPolling(0);
    EXPECT_FALSE(Panel(0).IsPollRunning());
    GetDevMng().m_setting.WindowEn = 0;
    StartPolling(0);
    EXPECT_TRUE(Panel(0).IsPollRunning());
    Panel(0).EnableAutoPoll(0);
    EXPECT_FALSE(Panel(0).IsPollRunning());
}

// The site option goes to the programmer only for a project whose insertion mode senses
// chips (option flag 4) on a ready site; it carries the panel's command and makes the
// chips count as out.
TEST_F(SitePoll, InsertionOptionSentOnlyWhenTheProjectSensesChips) {
    struct Case {
        uint32_t optionFlags;
        int envReady;
        int result;
        int64_t option;   // what the programmer holds afterwards
        int chipState;
    };
    const Case cases[] = {
        {0x0, 1, 0, -1, 0},
        {0x3, 1, 0, -1, 0},
        {0x4, 0, 0, -1, 0},
        {0x4, 1, 0, 66, 2},
        {0xD, 1, 0, 66, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.optionFlags << " ready " << c.envReady);
        TearDown();
        SetUp();
        project.OptionFlags = c.optionFlags;
        Site(0).EnvReady = c.envReady;
        EXPECT_EQ(Panel(0).SendInsertionOption(), c.result);
        EXPECT_EQ(Sim(0).SiteOption(), c.option);
        EXPECT_EQ(Panel(0).ChipState(), c.chipState);
        EXPECT_EQ(CommandCount(0, 163), c.option < 0 ? 0u : 1u);
    }
}

TEST_F(SitePoll, InsertionOptionRefusedByTheProgrammerGivesItsStatus) {
    project.OptionFlags = 4;
    progsim::Fault refuse;
    refuse.Status = 7;
    Sim(0).SetFault(163, refuse);
    EXPECT_EQ(Panel(0).SendInsertionOption(), 7);
}

// While the chips of a single-socket site stay out, its panel blinks: busy at the start
// of each cycle, chips out when the programmer says so.
TEST_F(SitePoll, ChipsOutMakesThePanelAlternateBusyAndChipsOut) {
    SetStatusWord(0, 0x10000);
    StartPolling(0);
    sites[0].Gui->PumpUntil([&] { return sites[0].View.DisplayStates.size() >= 5; }, 5000);
    const std::vector<uint32_t> states = sites[0].View.DisplayStates;
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states[0], DISPLAY_CHIPS_OUT);   // nothing known before the first reply
    for (size_t i = 1; i + 1 < states.size(); i += 2) {
        EXPECT_EQ(states[i], DISPLAY_BUSY) << i;
        EXPECT_EQ(states[i + 1], DISPLAY_CHIPS_OUT) << i;
    }
    EXPECT_EQ(CommandCount(0, 66), 0u);
}

// progsim's start button: each press is reported in one status word, so a site polled on
// runs exactly one job per press.
TEST_F(SitePoll, EachStartPressOfTheProgrammerRunsOneJob) {
    struct Case {
        const char* flag;
        int presses;
    };
    for (const Case& c : {Case{"0x100", 2}, Case{"0x1000", 1}}) {
        SCOPED_TRACE(c.flag);
        TearDown();
        SimExtra[0] = {{"startpresses", std::to_string(c.presses)}, {"startflag", c.flag}};
        SetUp();
        Sim(0).SetHandler(kStatusCmd, nullptr);   // progsim's own status word
        StartPolling(0);
        ASSERT_TRUE(PumpUntilJobs(0, size_t(c.presses)));
        PumpPolls(0, 3);   // polled on, no further job
        EXPECT_EQ(CommandCount(0, 66), size_t(c.presses));
        EXPECT_EQ(Sim(0).StartPressesLeft(), 0u);
        EXPECT_EQ(handledJobs[0], c.presses);
    }
}

// A programmer that is gone (its simulator stopped) while the site is polled: the link's
// failure is said once, not at every cycle; the site is marked as not answering (the
// windows are told once) and asked less and less often, within a bound.
TEST_F(SitePoll, AProgrammerThatIsGoneIsSaidOnceMarkedAndAskedLessOften) {
    std::atomic<int> told{0};
    const int listener = GetDevMng().AddAnsweringListener([&] { ++told; });
    StartPolling(0);
    PumpPolls(0, 2);
    EXPECT_FALSE(Site(0).NotAnswering.load());
    Sim(0).Stop();
    ASSERT_TRUE(sites[0].Gui->PumpUntil([&] { return Site(0).NotAnswering.load(); }, 10000));
    sites[0].Gui->PumpUntil([] { return false; }, 1500);   // 10 ms cycles: about 150 without a back-off
    EXPECT_TRUE(Panel(0).IsPollRunning());
    size_t failures = 0, notReady = 0;
    for (const std::string& l : log.Lines()) {
        failures += l.find("DoCmd SendCmdMsg Failed") != std::string::npos ||
                    l.find("DoCmd ReceiveCmdMsg Failed") != std::string::npos;
        notReady += l.find("Site not ready: the programmer does not answer") != std::string::npos;
    }
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(notReady, 1u);
    EXPECT_EQ(told.load(), 1);
    EXPECT_GT(Panel(0).PollWaitMs(), 10 * 8);
    EXPECT_LE(Panel(0).PollWaitMs(), 5000);
    GetDevMng().RemoveAnsweringListener(listener);
}
