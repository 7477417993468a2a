// The production countdown shared by all sites, the adapter-notification flags and the
// notification thresholds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/sites/AdapterNotify.h"
#include "devices/sites/Countdown.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/GlbSetting.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CountdownTest, TakeAndReturnFollowTheQuantity) {
    CCountdownTable t;
    ASSERT_EQ(t.SetCountdown(CMD_PROGRAM, 8, 10), 1);
    // The quantity runs out in the middle of a reservation: only what is left is granted.
    EXPECT_EQ(t.TakeCountdown(CMD_PROGRAM, 8), 2);
    EXPECT_EQ(t.GetCountdown(CMD_PROGRAM).Current, 10u);
    EXPECT_TRUE(t.IsCountdownCompleted(nullptr));
    EXPECT_EQ(t.TakeCountdown(CMD_PROGRAM, 1), 0);

    EXPECT_EQ(t.ReturnCountdown(CMD_PROGRAM, 3), 3);
    EXPECT_EQ(t.GetCountdown(CMD_PROGRAM).Current, 7u);
    EXPECT_EQ(t.TakeCountdown(CMD_PROGRAM, 2), 2);

    // Giving back more than was reserved gives back only what was reserved.
    ASSERT_EQ(t.SetCountdown(CMD_VERIFY, 2, 50), 1);
    EXPECT_EQ(t.ReturnCountdown(CMD_VERIFY, 5), 2);
    EXPECT_EQ(t.GetCountdown(CMD_VERIFY).Current, 0u);
}

// A current above its limit is kept as given; it grants nothing and is not finished.
TEST(CountdownTest, CurrentAboveTheLimitIsStoredAsGiven) {
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.SetCountdown(CMD_PROGRAM, 15, 10), 1);
    const CountdownEntry e = mng.GetCountdown(CMD_PROGRAM);
    EXPECT_EQ(e.Current, 15u);
    EXPECT_EQ(e.Limit, 10u);
    EXPECT_EQ(mng.TakeCountdown(CMD_PROGRAM, 1), 0);
    EXPECT_FALSE(mng.IsCountdownCompleted(0));
    EXPECT_EQ(mng.ReturnCountdown(CMD_PROGRAM, 5), 5);
    EXPECT_EQ(mng.GetCountdown(CMD_PROGRAM).Current, 10u);
    EXPECT_TRUE(mng.IsCountdownCompleted(0));
    ResetDevMng();
}

TEST(CountdownTest, CommandsWithoutCountdown) {
    CCountdownTable t;
    // Limit 0: no countdown for the command; it never makes the table unfinished.
    ASSERT_EQ(t.SetCountdown(CMD_ERASE, 0, 0), 1);
    EXPECT_EQ(t.TakeCountdown(CMD_ERASE, 1), -1);
    EXPECT_EQ(t.ReturnCountdown(CMD_ERASE, 1), -1);
    EXPECT_TRUE(t.IsCountdownCompleted(nullptr));
    // Codes that are not job commands have no entry.
    EXPECT_EQ(t.SetCountdown(CMD_INSERTION_CHECK, 1, 5), 0);
    EXPECT_EQ(t.TakeCountdown(CMD_INSERTION_CHECK, 1), -1);
    EXPECT_EQ(t.ReturnCountdown(163, 1), -1);
    const CountdownEntry none = t.GetCountdown(163);
    EXPECT_EQ(none.Current, 0u);
    EXPECT_EQ(none.Limit, 0u);
}

TEST(CountdownTest, UnfinishedEntriesAreLogged) {
    testsupport::LogCapture log;
    CCountdownTable t;
    t.SetCountdown(CMD_BLANK, 3, 20);
    t.SetCountdown(CMD_READ, 5, 5);
    EXPECT_FALSE(t.IsCountdownCompleted(&GlobalLog()));
    EXPECT_TRUE(log.Contains("Operation Blank Check Countdown Not Completed, Countdown 3/20"));
    EXPECT_FALSE(log.Contains("Operation Read Countdown"));
}

TEST(CountdownTest, ManySitesNeverOverdrawOrUnderflow) {
    CCountdownTable t;
    constexpr uint32_t kLimit = 5000;
    t.SetCountdown(CMD_PROGRAM, 0, kLimit);
    std::atomic<int64_t> granted{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 16; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 2000; ++round) {
                const int got = t.TakeCountdown(CMD_PROGRAM, 8);
                if (got < 0 || got > 8) bad = true;
                granted += got;
                // Half the chips fail and are given back.
                const uint32_t back = uint32_t(got) / 2 + uint32_t(k & 1);
                const int returned = t.ReturnCountdown(CMD_PROGRAM, back > uint32_t(got) ? uint32_t(got) : back);
                if (returned < 0) bad = true;
                granted -= returned;
                const CountdownEntry e = t.GetCountdown(CMD_PROGRAM);
                if (e.Current > kLimit) bad = true;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad.load());
    const CountdownEntry e = t.GetCountdown(CMD_PROGRAM);
    EXPECT_LE(e.Current, kLimit);
    EXPECT_EQ(int64_t(e.Current), granted.load());
}

TEST(CountdownTest, DeviceManagerResetAsksOnlyWhenUnfinished) {
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    // All limits 0: nothing to ask, reset at once.
    EXPECT_EQ(mng.ResetCountdown(), 1);
    mng.SetCountdown(CMD_PROGRAM, 4, 10);
    // Without an operator the question takes the safe answer: nothing changes.
    EXPECT_EQ(mng.ResetCountdown(), 0);
    EXPECT_EQ(mng.GetCountdown(CMD_PROGRAM).Current, 4u);
    mng.SetCountdown(CMD_PROGRAM, 10, 10);
    EXPECT_EQ(mng.ResetCountdown(), 1);
    EXPECT_EQ(mng.GetCountdown(CMD_PROGRAM).Limit, 0u);
    ResetDevMng();
}

TEST(CountdownTest, ResetClearsTheSitesJobState) {
    for (int automatic : {0, 1}) {
        ResetDevMng();
        CDevMng& mng = GetDevMng();
        mng.m_setting.AutoEn = automatic;
        auto* site = new SiteInfo;
        site->Type = "KX200";
        site->AdpNum = 3;   // out of step with the type
        site->AdpEnMask = 0x0F;
        site->PassCnt[0] = 5;
        site->SktResult[2] = 4;
        site->ConsecutiveFail = 2;
        mng.AppendSite(QUEUE_CONNECTED, site);
        EXPECT_EQ(mng.ResetCountdown(), 1);
        EXPECT_EQ(site->PassCnt[0], 0u);
        EXPECT_EQ(site->SktResult[2], 0u);
        EXPECT_EQ(site->ConsecutiveFail, 0u);
        EXPECT_EQ(site->AdpNum, GetSiteAdapterNum(*site));
        // In automatic mode the handler's adapter enables stay.
        EXPECT_EQ(site->AdpEnMask, automatic ? 0x0Fu : 0u) << automatic;
        EXPECT_EQ(site->AdpEn[0], automatic ? 1 : 0) << automatic;
    }
    ResetDevMng();
}

TEST(AdapterNotifyTest, JobsWaitWhileTheNotificationIsShown) {
    CAdpNotify n;
    EXPECT_EQ(n.IsPass(), 1u);
    EXPECT_EQ(n.WaitForPass(0), CAdpNotify::WAIT_PASS);

    n.SetAdpNotifyPass(0, 0);
    EXPECT_EQ(n.WaitForPass(20), CAdpNotify::WAIT_TIMEOUT);

    // The operator closes the notification while a job waits.
    std::atomic<int> result{99};
    std::thread job([&] { result = n.WaitForPass(10000); });
    n.SetAdpNotifyPass(1, 0);
    job.join();
    EXPECT_EQ(result.load(), CAdpNotify::WAIT_PASS);

    // A job that is stopped while it waits.
    n.SetAdpNotifyPass(0, 0);
    std::atomic<bool> cancel{false};
    std::thread stopped([&] { result = n.WaitForPass(10000, &cancel); });
    cancel = true;
    n.Wake();
    stopped.join();
    EXPECT_EQ(result.load(), CAdpNotify::WAIT_CANCELLED);

    // Shutdown lets every waiter go.
    n.SetAdpNotifyPass(1, 1);
    EXPECT_EQ(n.WaitForPass(0), CAdpNotify::WAIT_PASS);
    EXPECT_EQ(n.IsExitApp(), 1u);
}

TEST(AdapterNotifyTest, Thresholds) {
    struct Case {
        const char* name;
        uint32_t current, limit;
        int absEn;
        uint32_t absValue, percent;
        bool over;
    } cases[] = {
        {"percent reached", 70000, 100000, 0, 40000, 70, true},
        {"percent not reached", 69999, 100000, 0, 40000, 70, false},
        {"absolute reached", 40000, 100000, 1, 40000, 70, true},
        {"absolute not reached", 39999, 100000, 1, 40000, 70, false},
        {"percent 0 lists every known adapter", 0, 100, 0, 40000, 0, true},
        {"unknown adapter never", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0, false},
        {"large limit does not wrap", 3000000000u, 4000000000u, 0, 0, 70, true},
    };
    for (const auto& c : cases) {
        AdapterCounter a{};
        a.Current = c.current;
        a.Limit = c.limit;
        EXPECT_EQ(IsAdapterOverThreshold(a, c.absEn, c.absValue, c.percent), c.over) << c.name;
    }

    SiteInfo site;
    site.AdapterCount = 3;
    site.AdpCounter[0].Current = 80;
    site.AdpCounter[0].Limit = 100;
    site.AdpCounter[1].Current = 10;
    site.AdpCounter[1].Limit = 100;
    site.AdpCounter[2].Current = 75;
    site.AdpCounter[2].Limit = 100;
    site.AdpCounter[3].Current = 99;   // beyond the reported adapters
    site.AdpCounter[3].Limit = 100;
    GlbSetting s;
    s.NotifyEn = 1;
    s.AbsEn = 0;
    s.PercentValue = 70;
    EXPECT_EQ(AdaptersOverThreshold(site, s), 0x05u);
    s.AbsEn = 1;
    s.AbsValue = 10;
    EXPECT_EQ(AdaptersOverThreshold(site, s), 0x07u);
    s.NotifyEn = 0;
    EXPECT_EQ(AdaptersOverThreshold(site, s), 0u);
}

}  // namespace
