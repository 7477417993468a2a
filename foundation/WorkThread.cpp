/*
 * Runs a callback on its own thread, fed from a bounded queue and ended by a quit message. Start
 * makes a fresh State, registers it under a new id and launches Run; posts go through Enqueue, and
 * the stopping methods post WM_QUIT and wait until done is set. Owner and thread share the State,
 * so either may go first. An id of 0 means no running worker. The registry, state and queue locks
 * are never held together here, so no lock order has to be kept.
 */
#include "foundation/WorkThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "foundation/CrashDump.h"
#include "platform/Time.h"

// One run of a worker; Start makes a new one each time. lock guards queue and done, while id and
// exitCode are atomic so the getters can read them without it.
struct CWorkThread::State {
    std::mutex lock;
    std::condition_variable wake;    // a message arrived
    std::condition_variable ended;   // the worker has ended
    std::deque<MSG> queue;
    bool done = false;
    std::atomic<uint32_t> id{0};
    std::atomic<int32_t> exitCode{0};
};

namespace {

std::mutex g_registryLock;
// Weak references, so an entry does not keep the State of an ended worker alive.
std::map<uint32_t, std::weak_ptr<CWorkThread::State>> g_registry;
std::atomic<uint32_t> g_nextId{0x1000};

uint32_t NewThreadId() {
    uint32_t id;
    // Skips 0 when the counter wraps, since 0 stands for "not running".
    do {
        id = g_nextId.fetch_add(1);
    } while (id == 0);
    return id;
}

bool Enqueue(CWorkThread::State& s, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    MSG m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<uint32_t>(TickCountMs());
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Run sets done and clears the queue under this same lock, so no message can slip into a
        // queue that will not be read again.
        if (s.done) return false;
        // WM_QUIT always gets in, so that Stop works on a flooded worker.
        if (message != WM_QUIT && s.queue.size() >= CWorkThread::kMaxQueued) return false;
        s.queue.push_back(m);
    }
    // Notifying after the lock is released lets the worker take it at once.
    s.wake.notify_one();
    return true;
}

// Takes its shared pointer by value, which keeps the State alive even after the CWorkThread object
// is gone.
void Run(std::shared_ptr<CWorkThread::State> s, WorkThreadCallback callback, void* userData) {
    // A stack overflow on this thread still leaves a crash dump.
    PrepareThreadForCrashDump();
    int32_t result = 0;
    for (;;) {
        MSG m;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            // The predicate covers spurious wake-ups and messages posted before the wait began.
            s->wake.wait(hold, [&] { return !s->queue.empty(); });
            // The message is copied out and the lock released before the callback, so the callback
            // itself may post to this queue.
            m = s->queue.front();
            s->queue.pop_front();
        }
        // WM_QUIT takes its turn in the queue: messages posted before it still reach the callback,
        // unless one of them ends the worker first.
        if (m.message == WM_QUIT) {
            result = static_cast<int32_t>(m.wParam);
            break;
        }
        if (!callback) {
            result = -1;
            break;
        }
        int32_t r = callback(m, userData);
        if (r != 0) {
            result = r;
            break;
        }
    }
    {
        // Unregistered first, so a post by id already fails while the worker winds down.
        std::lock_guard<std::mutex> hold(g_registryLock);
        g_registry.erase(s->id.load());
    }
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->queue.clear();  // what is still queued goes with the queue
        s->done = true;
        // Stored before id becomes 0, so whoever sees the worker ended also reads the exit code of
        // this run.
        s->exitCode = result;
        s->id = 0;
    }
    s->ended.notify_all();
}

}  // namespace

CWorkThread::CWorkThread() = default;

CWorkThread::~CWorkThread() {
    // Waits at most kStopWaitMs. Destroying a std::thread that is still joinable would terminate
    // the program, hence the detach below.
    Stop();
    // A callback that outlived Stop's wait keeps running on its own; it no longer needs
    // this object (the thread holds its shared state).
    if (m_thread.joinable()) m_thread.detach();
}

// Hands out a counted copy, so a Start on another thread that replaces m_state cannot free the
// State in use.
std::shared_ptr<CWorkThread::State> CWorkThread::CurrentState() const {
    std::lock_guard<std::mutex> hold(m_stateLock);
    return m_state;
}

uint32_t CWorkThread::GetThreadId() const {
    auto s = CurrentState();
    return s ? s->id.load() : 0;
}

int32_t CWorkThread::GetExitCode() const {
    auto s = CurrentState();
    return s ? s->exitCode.load() : 0;
}

void CWorkThread::ReapEnded() {
    // With id 0 the message loop is over, so the join is short. A thread joining itself would
    // raise an error.
    if (m_thread.joinable() && GetThreadId() == 0 && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

int CWorkThread::Start() {
    // At most three pauses, 3 * 400 = 1200 ms by default, ending early once the id is 0.
    for (int i = 0; i < 3 && GetThreadId() != 0; ++i) SleepMs(m_startRetryMs);
    if (uint32_t id = GetThreadId(); id != 0) {
        m_lastError.Format("Wait Thread Exit Failed, dwThreadID=0x%08X", id);
        return 0;
    }
    // Assigning to a std::thread that is still joinable terminates the program, so the ended one
    // must be joined first.
    ReapEnded();
    if (m_thread.joinable()) {  // Start called from the ended worker's own callback
        m_lastError = "Create Thread Failed";
        return 0;
    }
    auto s = std::make_shared<State>();
    // Id and registry entry must exist before the thread runs, because Run erases the entry at its
    // end; registering later could leave an entry for an ended worker.
    s->id = NewThreadId();
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        g_registry[s->id.load()] = s;
    }
    try {
        m_thread = std::thread(Run, s, m_callback, m_userData);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(g_registryLock);
        // Takes back the registration. m_state still holds the previous run, so its exit code
        // stays readable.
        g_registry.erase(s->id.load());
        m_lastError = "Create Thread Failed";
        return 0;
    }
    // The queue exists before the thread runs: a message posted from now on is kept.
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_state = std::move(s);
    return 1;
}

bool CWorkThread::PostQuit(uint32_t id, std::shared_ptr<State>& s) {
    DebugTrace("Wait Thread ID=0x%X QUIT 0000000", id);
    s = CurrentState();
    // The queue limit does not apply to WM_QUIT, so a refusal means done is already set.
    if (!Enqueue(*s, WM_QUIT, 0, 0)) {
        // Only when it ended on its own in the meantime.
        ReapEnded();
        DebugTrace("Wait Thread ID=0x%X QUIT 222222", GetThreadId());
        return false;
    }
    DebugTrace("Wait Thread ID=0x%X QUIT 111111", id);
    // Called from its own callback: the worker ends when the callback returns.
    return m_thread.get_id() != std::this_thread::get_id();
}

int CWorkThread::Stop(uint32_t waitMs) {
    uint32_t id = GetThreadId();
    if (id == 0) {
        ReapEnded();
        return 1;
    }
    std::shared_ptr<State> s;
    // True only when there is a worker to wait for. From the worker's own callback Stop returns 1
    // without waiting, as waiting would block the very thread it waits for.
    if (!PostQuit(id, s)) return 1;
    bool ended;
    {
        std::unique_lock<std::mutex> hold(s->lock);
        // done changes under this lock, so its notification cannot be missed. A time-out gives
        // false and leaves WM_QUIT queued.
        ended = s->ended.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return s->done; });
    }
    if (!ended) {
        DebugTrace("Wait Thread ID=0x%X QUIT still running after %u ms", id, waitMs);
        return 0;
    }
    ReapEnded();
    DebugTrace("Wait Thread ID=0x%X QUIT 222222", GetThreadId());
    return 1;
}

int CWorkThread::StopAndWait(uint32_t reportMs, const WaitReport& report) {
    uint32_t id = GetThreadId();
    if (id == 0) {
        ReapEnded();
        return 1;
    }
    std::shared_ptr<State> s;
    if (!PostQuit(id, s)) return 1;
    // An interval of 0 would make the loop below spin.
    if (reportMs == 0) reportMs = 1;
    uint64_t waited = 0;
    for (;;) {
        bool ended;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            ended = s->ended.wait_for(hold, std::chrono::milliseconds(reportMs), [&] { return s->done; });
        }
        if (ended) break;
        // Adds up whole intervals and does not measure time: the default reports 10000, then
        // 20000. The queue lock is already released when report runs.
        waited += reportMs;
        if (report) report(id, waited);
        else DebugTrace("Wait Thread ID=0x%X QUIT still running after %llu ms", id, (unsigned long long)waited);
    }
    ReapEnded();
    DebugTrace("Wait Thread ID=0x%X QUIT 222222", GetThreadId());
    return 1;
}

bool CWorkThread::PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<State> s = CurrentState();
    // Before the first Start there is no State. The id test is only an early exit; Enqueue decides
    // under the lock.
    if (!s || s->id.load() == 0) return false;
    return Enqueue(*s, message, wParam, lParam);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<CWorkThread::State> s;
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        auto it = g_registry.find(threadId);
        if (it == g_registry.end()) return false;
        // Gives null when the State is already gone. The strong reference keeps it alive for
        // Enqueue after the registry lock is released.
        s = it->second.lock();
    }
    return s && Enqueue(*s, message, wParam, lParam);
}
