// Site records used by several threads while they are released: a release waits for the
// site's workers however long they take, and the record with its device and window
// objects stays with whoever still holds it, reading as released.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "devices/tests/ProductionFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/SimSite.h"

namespace {

constexpr uint32_t kWorkerCmd = 70;   // the remote job's command: the programmer works a while
constexpr uint32_t kOptionCmd = 71;   // what the fake project sends for new adapter enables
constexpr uint32_t kReleaseCmd = 25;

std::atomic<int> g_devicesFreed{0};
std::atomic<int> g_windowsFreed{0};

struct CountedDev : CDevNet {
    using CDevNet::CDevNet;
    ~CountedDev() override { ++g_devicesFreed; }
};

struct ClosedDev : prodfakes::NullDev {
    ~ClosedDev() override { ++g_devicesFreed; }
};

struct CountedWindow : fakes::FakeDlgSite {
    ~CountedWindow() override { ++g_windowsFreed; }
    void PostAdapterMask(uint32_t) override {
        std::lock_guard<std::mutex> hold(Lock);
        ++Posted;
    }
    int Posted = 0;
};

// A loaded project whose chip options reach the programmer as one short command.
struct OptionProject : prodfakes::FakeProject {
    int DownloadChipOption(CKestroDev& dev, uint32_t) override {
        return dev.DoCmd(kOptionCmd, nullptr, 0, nullptr);
    }
};

// Something a test opens once; waits on it are bounded.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
    std::vector<std::string> events;

    void Open() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    bool WaitOpen() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return open; });
    }
    void Enter() {
        std::lock_guard<std::mutex> hold(lock);
        ++entered;
        changed.notify_all();
    }
    bool WaitEntered(int n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return entered >= n; });
    }
    void Note(const std::string& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    }
};

// Polls cond every few milliseconds for at most 30 s.
template <typename Cond>
bool Eventually(Cond cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

size_t CountLines(const testsupport::LogCapture& log, const std::string& needle) {
    size_t n = 0;
    for (const std::string& line : log.Lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

Gate* g_gate = nullptr;

// A remote job that cannot end before the test lets it, then still uses the site's device.
int32_t BlockedJob(MSG, void* data) {
    g_gate->Enter();
    if (!g_gate->WaitOpen()) return 1;
    auto* site = static_cast<SiteInfo*>(data);
    g_gate->Note(site->pDev && site->pDev->IsNet() ? "job used the device" : "job found no device");
    return 0;
}

TEST(SiteLifetime, ReleaseWaitsForABusyWorkerAndFreesNothingUntilItEnds) {
    testsupport::LogCapture log;
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    mng.SetWorkerWaitReportMs(20);
    g_devicesFreed = 0;
    g_windowsFreed = 0;
    Gate gate;
    g_gate = &gate;

    auto* site = new SiteInfo;
    site->SN = "SNL01";
    site->Alias = "Busy";
    site->State = SITE_STATE_NET_CONNECTED;
    site->pDev = new ClosedDev;
    site->pDlg = new CountedWindow;
    ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, site), 0);
    site->RmtJobWorker.SetCallback(BlockedJob);
    site->RmtJobWorker.SetUserData(site);
    ASSERT_EQ(site->RmtJobWorker.Start(), 1);
    ASSERT_TRUE(site->RmtJobWorker.PostThreadMessage(WM_USER + 1));
    ASSERT_TRUE(gate.WaitEntered(1));

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, "SNL01"), 1);
        released = true;
    });
    // Many report intervals later the release still waits, says so, and has freed nothing.
    EXPECT_TRUE(Eventually([&] { return CountLines(log, "Release of SNL01(Busy) waits for its worker") >= 3; }));
    EXPECT_FALSE(released.load());
    EXPECT_EQ(g_devicesFreed.load(), 0);
    EXPECT_EQ(g_windowsFreed.load(), 0);
    EXPECT_FALSE(IsSiteReleased(*site));
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);   // out of the queue already

    gate.Open();
    releaser.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(gate.events, std::vector<std::string>{"job used the device"});
    // The queue was the last holder: the release freed the record with its objects.
    EXPECT_EQ(g_devicesFreed.load(), 1);
    EXPECT_EQ(g_windowsFreed.load(), 1);
    g_gate = nullptr;
}

// The remote job worker's message: one command that keeps the programmer busy.
int32_t RemoteCommand(MSG, void* data) {
    auto* site = static_cast<SiteInfo*>(data);
    site->pDev->DoCmd(kWorkerCmd, nullptr, 0, nullptr);
    return 0;
}

// Three simulated programmers, connected anew each round and released while a handler
// input thread sets adapter enables, a counter refresh runs and a remote job is busy.
TEST(SiteLifetime, ReleaseUnderConcurrentUsersIsClean) {
    testsupport::LogCapture log;
    OptionProject project;
    const char* sns[] = {"SNL11", "SNL12", "SNL13"};
    std::vector<std::unique_ptr<progsim::SimSite>> sims;
    for (const char* sn : sns) {
        progsim::SiteConfig c;
        c.Port = 0;
        c.SN = sn;
        c.Firmware = "V1.00";
        c.KeepAliveMs = 100;
        sims.push_back(std::make_unique<progsim::SimSite>(c));
        sims.back()->RecordLimit = 0;
        sims.back()->SetHandler(kWorkerCmd, [](progsim::Session& s, const progsim::Command&) {
            s.Work(3, false);
            return progsim::Reply();
        });
        sims.back()->SetHandler(kOptionCmd, [](progsim::Session&, const progsim::Command&) { return progsim::Reply(); });
        std::string error;
        ASSERT_TRUE(sims.back()->Start(&error)) << error;
    }

    g_devicesFreed = 0;
    g_windowsFreed = 0;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ResetDevMng();
        CDevMng& mng = GetDevMng();
        mng.SetWorkerWaitReportMs(50);
        mng.m_setting.AutoEn = 1;
        mng.m_setting.AutoScanAndConnect = 0;
        mng.m_setting.SiteMap = {{"L1", "H1"}, {"L2", "H2"}, {"L3", "H3"}};
        for (size_t i = 0; i < sims.size(); ++i) {
            sims[i]->ClearCommands();
            auto* site = new SiteInfo;
            site->SN = sns[i];
            site->Alias = CString::Formatted("L%d", int(i + 1));
            site->FwVersion = "V1.00";
            site->IP = "127.0.0.1";
            site->State = SITE_STATE_NET_CONNECTED;
            site->AdpNum = 8;
            site->EnvReady = 1;
            auto* dev = new CountedDev(sims[i]->Port());
            NetTimeouts t;
            t.ReceiveMs = 5000;
            dev->SetTimeouts(t);
            site->pDev = dev;
            site->pDlg = new CountedWindow;
            ASSERT_TRUE(dev->Open(site));
            ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, site), 0);
        }
        // The remote client's job on the first site: several commands queued.
        {
            SitePtr busy = mng.FindSiteBySN(QUEUE_CONNECTED, sns[0]);
            ASSERT_NE(busy, nullptr);
            busy->RmtJobWorker.SetCallback(RemoteCommand);
            busy->RmtJobWorker.SetUserData(busy.get());
            ASSERT_EQ(busy->RmtJobWorker.Start(), 1);
            for (int i = 0; i < 4; ++i) ASSERT_TRUE(busy->RmtJobWorker.PostThreadMessage(WM_USER + 2));
        }
        // A caller that holds the last site across the release (a remote call in progress).
        SitePtr late = mng.FindSiteBySN(QUEUE_CONNECTED, sns[2]);
        ASSERT_NE(late, nullptr);

        std::atomic<bool> stop{false};
        std::atomic<int> handlerRuns{0}, refreshRuns{0};
        std::thread handler([&] {
            for (uint32_t mask = 0x0F; !stop; mask ^= 0xFF) {
                mng.SetAdpEnByAutoAlias({{"H1", mask}, {"H2", mask}, {"H3", mask}});
                ++handlerRuns;
            }
        });
        std::thread refresh([&] {
            while (!stop) {
                mng.SaveAdapterInfo();
                ++refreshRuns;
            }
        });
        ASSERT_TRUE(Eventually([&] { return handlerRuns >= 1 && refreshRuns >= 1; }));
        ASSERT_TRUE(sims[0]->WaitForCommands(1, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));

        EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, sns[1]), 1);
        EXPECT_EQ(mng.ReleaseAllDev(QUEUE_CONNECTED), 1);
        EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
        // The late holder's record reads as released and its device no longer talks.
        EXPECT_TRUE(IsSiteReleased(*late));
        ASSERT_NE(late->pDev, nullptr);
        EXPECT_NE(late->pDev->DoCmd(kOptionCmd, nullptr, 0, nullptr), 0);
        stop = true;
        handler.join();
        refresh.join();

        // Every site was told once, last; nothing reached a programmer after its release.
        for (size_t i = 0; i < sims.size(); ++i) {
            const std::vector<uint32_t> codes = sims[i]->CommandCodes();
            ASSERT_FALSE(codes.empty()) << sns[i];
            EXPECT_EQ(codes.back(), kReleaseCmd) << sns[i];
            EXPECT_EQ(std::count(codes.begin(), codes.end(), kReleaseCmd), 1) << sns[i];
        }
        // The remote job's commands all ran before the release command.
        const std::vector<uint32_t> first = sims[0]->CommandCodes();
        EXPECT_EQ(std::count(first.begin(), first.end(), kWorkerCmd), 4);
        EXPECT_EQ(g_devicesFreed.load(), 3 * round + 2);
        late.reset();
        EXPECT_EQ(g_devicesFreed.load(), 3 * (round + 1));
        EXPECT_EQ(g_windowsFreed.load(), 3 * (round + 1));
    }
    ResetDevMng();
    for (auto& s : sims) s->Stop();
}

}  // namespace
