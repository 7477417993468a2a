/*
 * Tests a worker thread that takes posted messages from a queue and hands them to a callback.
 * Record runs on the worker and fills a Sink, while the test thread posts and then waits on the
 * Sink's condition variable for the messages to arrive. With hold set, the callback parks, so a
 * test can examine a worker that stays busy until Release. Attach has to come before the first
 * message, because a message without a callback ends the worker, and the Sink must stay alive
 * while Record can still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/WorkThread.h"
#include "tests/support/TestSupport.h"

namespace {

// What the callbacks of these tests share with the test.
struct Sink {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MSG> got;
    int endOn = -1;            // a message number whose callback returns 7
    bool hold = false;         // callbacks block while set
    // True from the callback's entry until its message is recorded, which tells a waiting test
    // that the worker is occupied.
    bool inCallback = false;
    // Filled under lock by the worker and by stopper threads, so the order of the entries shows
    // which of them finished first.
    std::vector<std::string> events;

    // Gives up with false after ten seconds, so a lost message fails the test instead of hanging
    // it. The count covers the whole life of the Sink, including earlier runs of a restarted
    // worker.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
    bool WaitInCallback() {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return inCallback; });
    }
    void Release() {
        std::lock_guard<std::mutex> l(lock);
        // Changed under the lock so that the callback cannot miss it between testing hold and
        // going to sleep.
        hold = false;
        changed.notify_all();
    }
};

int32_t Record(MSG m, void* user) {
    auto* s = static_cast<Sink*>(user);
    std::unique_lock<std::mutex> l(s->lock);
    s->inCallback = true;
    s->changed.notify_all();
    // The wait frees the lock, so the test can still call WaitInCallback and Release. It has no
    // time limit: whoever sets hold must also call Release, or the callback never returns.
    s->changed.wait(l, [&] { return !s->hold; });
    s->got.push_back(m);
    s->inCallback = false;
    s->events.push_back("callback returned");
    s->changed.notify_all();
    return int(m.message) == s->endOn ? 7 : 0;
}

void Attach(CWorkThread& w, Sink& sink) {
    w.SetCallback(Record);
    w.SetUserData(&sink);
}

// A started worker whose callback is busy with a first message until sink.Release().
::testing::AssertionResult StartBusy(CWorkThread& w, Sink& sink) {
    // Set before Start, so the very first callback already finds it and blocks.
    sink.hold = true;
    Attach(w, sink);
    if (w.Start() != 1) return ::testing::AssertionFailure() << "Start failed";
    if (!w.PostThreadMessage(WM_USER)) return ::testing::AssertionFailure() << "post failed";
    if (!sink.WaitInCallback()) return ::testing::AssertionFailure() << "callback never ran";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(WorkThread, MessagePostedRightAfterStartIsDelivered) {
    // Fifty fresh workers give a race between starting up and the first post many chances to show.
    for (int round = 0; round < 50; ++round) {
        Sink sink;
        CWorkThread w;
        Attach(w, sink);
        ASSERT_EQ(w.Start(), 1);
        ASSERT_TRUE(w.PostThreadMessage(WM_USER + 1, 11, -22));
        ASSERT_TRUE(sink.WaitFor(1));
        EXPECT_EQ(sink.got[0].message, WM_USER + 1);
        EXPECT_EQ(sink.got[0].wParam, 11u);
        EXPECT_EQ(sink.got[0].lParam, -22);
        EXPECT_EQ(w.Stop(), 1);
        EXPECT_EQ(w.GetThreadId(), 0u);
    }
}

TEST(WorkThread, OrderKeptUnderEightPostingThreads) {
    constexpr int kThreads = 8, kEach = 1000;  // fits the queue even if the worker lags
    Sink sink;
    CWorkThread w;
    Attach(w, sink);
    ASSERT_EQ(w.Start(), 1);
    const uint32_t id = w.GetThreadId();
    ASSERT_NE(id, 0u);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            // Each message carries its sender in lParam and its position in that sender's sequence
            // in wParam, which is what the order check below relies on.
            for (int i = 0; i < kEach; ++i) {
                // Half post through the object, half by thread id.
                bool ok = t % 2 ? w.PostThreadMessage(WM_USER, uintptr_t(i), t)
                                : PostThreadMessage(id, WM_USER, uintptr_t(i), t);
                if (!ok) ADD_FAILURE() << "post failed";
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(sink.WaitFor(kThreads * kEach));
    // Only the order within one sender is fixed; senders may interleave freely. If next[3] is 5,
    // the next message from sender 3 must carry 5, so a lost, doubled or swapped message fails
    // here.
    std::vector<int> next(kThreads, 0);
    for (const MSG& m : sink.got) {
        ASSERT_EQ(m.wParam, uintptr_t(next[size_t(m.lParam)])) << "thread " << m.lParam;
        ++next[size_t(m.lParam)];
    }
    EXPECT_EQ(w.Stop(), 1);
}

TEST(WorkThread, CallbackEndsWorkerAndItCanStartAgain) {
    Sink sink;
    sink.endOn = WM_USER + 9;
    CWorkThread w;
    Attach(w, sink);
    ASSERT_EQ(w.Start(), 1);
    const uint32_t first = w.GetThreadId();
    ASSERT_TRUE(w.PostThreadMessage(WM_USER + 9));
    ASSERT_TRUE(sink.WaitFor(1));
    // WaitFor returns as soon as the message is recorded, which is before the callback has
    // returned 7, so the end of the worker is polled for, up to about five seconds.
    for (int i = 0; i < 1000 && w.GetThreadId() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.GetThreadId(), 0u);
    EXPECT_EQ(w.GetExitCode(), 7);
    EXPECT_FALSE(w.PostThreadMessage(WM_USER));
    // The old id must be refused too, not only the object.
    EXPECT_FALSE(PostThreadMessage(first, WM_USER, 0, 0));
    EXPECT_EQ(w.Stop(), 1);

    ASSERT_EQ(w.Start(), 1);
    EXPECT_NE(w.GetThreadId(), first);
    ASSERT_TRUE(w.PostThreadMessage(WM_USER + 2));
    // Two, because the Sink still holds the message from the first run.
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(w.Stop(), 1);
    EXPECT_EQ(w.GetExitCode(), 0);
}

TEST(WorkThread, NoCallbackEndsWithMinusOne) {
    CWorkThread w;
    ASSERT_EQ(w.Start(), 1);
    ASSERT_TRUE(w.PostThreadMessage(WM_USER));
    for (int i = 0; i < 1000 && w.GetThreadId() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.GetThreadId(), 0u);
    EXPECT_EQ(w.GetExitCode(), -1);
}

TEST(WorkThread, StartWhileRunningFails) {
    CWorkThread w;
    Sink sink;
    Attach(w, sink);
    w.SetStartRetryMs(5);
    ASSERT_EQ(w.Start(), 1);
    const uint32_t id = w.GetThreadId();
    // The second Start must fail and leave its reason, with the id of the running worker, in the
    // error text.
    EXPECT_EQ(w.Start(), 0);
    CString want;
    want.Format("Wait Thread Exit Failed, dwThreadID=0x%08X", id);
    EXPECT_EQ(w.GetLastErrorText(), want);
    EXPECT_EQ(w.GetThreadId(), id);  // the running worker is untouched
    EXPECT_EQ(w.Stop(), 1);
}

TEST(WorkThread, StopWaitsForTheBusyCallback) {
    Sink sink;
    CWorkThread w;
    ASSERT_TRUE(StartBusy(w, sink));

    // A shortened wait gives up while the callback is busy; the worker keeps its id.
    EXPECT_EQ(w.Stop(20), 0);
    EXPECT_NE(w.GetThreadId(), 0u);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(w.Stop(), 1);
        std::lock_guard<std::mutex> l(sink.lock);
        sink.events.push_back("stop returned");
        stopped = true;
    });
    // Gives a Stop that wrongly ignores the callback time to return before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    sink.Release();
    stopper.join();
    EXPECT_EQ(w.GetThreadId(), 0u);
    std::lock_guard<std::mutex> l(sink.lock);
    // Record logs its entry before it returns, so a Stop that really waited can only come second.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"callback returned", "stop returned"}));
}

TEST(WorkThread, DestroyingARunningWorkerStopsIt) {
    Sink sink;
    uint32_t id = 0;
    {
        CWorkThread w;
        Attach(w, sink);
        ASSERT_EQ(w.Start(), 1);
        id = w.GetThreadId();
        ASSERT_TRUE(w.PostThreadMessage(WM_USER));
        ASSERT_TRUE(sink.WaitFor(1));
    }
    // The id outlives the object, so a post to it shows that the destructor has ended the worker.
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
    std::lock_guard<std::mutex> l(sink.lock);
    EXPECT_EQ(sink.got.size(), 1u);
}

TEST(WorkThread, FullQueueRefusesPostsButNotQuit) {
    Sink sink;
    CWorkThread w;
    ASSERT_TRUE(StartBusy(w, sink));
    // The message that keeps the callback busy is no longer queued, so exactly kMaxQueued more fit
    // and the next one is refused.
    for (size_t i = 0; i < CWorkThread::kMaxQueued; ++i) ASSERT_TRUE(w.PostThreadMessage(WM_USER));
    EXPECT_FALSE(w.PostThreadMessage(WM_USER));
    // Stop blocks this thread, so the callback has to be released from another one.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink.Release();
    });
    EXPECT_EQ(w.Stop(), 1);
    release.join();
}

TEST(WorkThread, StopAndWaitOutlastsABusyCallbackAndReportsMeanwhile) {
    Sink sink;
    CWorkThread w;
    ASSERT_TRUE(StartBusy(w, sink));
    const uint32_t id = w.GetThreadId();

    std::mutex reportLock;
    std::condition_variable reported;
    std::vector<std::pair<uint32_t, uint64_t>> reports;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(w.StopAndWait(10, [&](uint32_t threadId, uint64_t waitedMs) {
            std::lock_guard<std::mutex> l(reportLock);
            reports.emplace_back(threadId, waitedMs);
            reported.notify_all();
        }), 1);
        std::lock_guard<std::mutex> l(sink.lock);
        sink.events.push_back("stop returned");
        stopped = true;
    });
    {
        // Far longer than one report interval: the wait goes on and keeps reporting.
        std::unique_lock<std::mutex> l(reportLock);
        // Five reports at an interval of 10 mean that at least 50 ms of waiting were reported
        // while the callback was still blocked.
        ASSERT_TRUE(reported.wait_for(l, std::chrono::seconds(10), [&] { return reports.size() >= 5; }));
    }
    EXPECT_FALSE(stopped.load());
    EXPECT_EQ(w.GetThreadId(), id);
    sink.Release();
    stopper.join();
    EXPECT_EQ(w.GetThreadId(), 0u);
    {
        std::lock_guard<std::mutex> l(reportLock);
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].first, id);
            // The reported time grows by one interval per report: 10, 20, 30 and so on.
            EXPECT_EQ(reports[i].second, 10u * (i + 1));
        }
    }
    std::lock_guard<std::mutex> l(sink.lock);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"callback returned", "stop returned"}));
}
