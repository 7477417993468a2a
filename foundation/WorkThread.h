// Worker threads with their own message queue.
//
// The owner sets a callback (and user data), calls Start, then posts thread messages to the
// worker (PostThreadMessage on the object, or the free PostThreadMessage with the thread
// id). The callback runs on the worker, once per message in the order posted; 0 keeps the
// worker waiting for the next message, any other value ends it. WM_QUIT (what Stop posts)
// ends the worker without reaching the callback.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/LogMsg.h"
#include "platform/CString.h"

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

struct POINT {
    int32_t x = 0;
    int32_t y = 0;
};

// A thread message, as the callback receives it.
struct MSG {
    void* hwnd = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0;  // milliseconds tick when posted
    POINT pt;
};

using WorkThreadCallback = int32_t (*)(MSG msg, void* userData);

class CWorkThread : public CLogMsg {
public:
    // Messages a queue holds at most; a post to a full queue fails.
    static constexpr size_t kMaxQueued = 10000;
    static constexpr uint32_t kStartRetryMs = 400;      // Start's wait for a previous thread
    static constexpr uint32_t kStopWaitMs = 120000;     // Stop's wait for the running callback
    static constexpr uint32_t kStopReportMs = 10000;    // StopAndWait's report interval

    CWorkThread();
    ~CWorkThread() override;
    CWorkThread(const CWorkThread&) = delete;
    CWorkThread& operator=(const CWorkThread&) = delete;

    // Callback and user data are taken by Start: set them before it.
    void SetCallback(WorkThreadCallback cb) { m_callback = cb; }
    void SetUserData(void* data) { m_userData = data; }
    void* GetUserData() const { return m_userData; }

    // 1 when the worker runs (its queue takes messages from now on), 0 with the reason in
    // GetLastErrorText. A previous thread that has not ended is waited for three times
    // startRetryMs (see SetStartRetryMs).
    int Start();
    // Ends the worker and waits for it; 1 when it has ended (or was not running). When the
    // current callback does not return within waitMs, 0: the worker goes on and ends after
    // that callback (the thread id stays set until then).
    int Stop(uint32_t waitMs = kStopWaitMs);
    // Called while StopAndWait waits: the worker's id and the milliseconds waited so far.
    using WaitReport = std::function<void(uint32_t threadId, uint64_t waitedMs)>;
    // Ends the worker and waits for it without a time limit, for an owner that is about to
    // free what the callback uses. While the current callback runs, report is called every
    // reportMs (with no report, a debug trace line is written). Always 1.
    int StopAndWait(uint32_t reportMs = kStopReportMs, const WaitReport& report = nullptr);

    bool PostThreadMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

    uint32_t GetThreadId() const;
    bool IsRunning() const { return GetThreadId() != 0; }
    // Exit code of the last ended worker: the callback's non-zero result, 0 after WM_QUIT,
    // -1 when no callback was set.
    int32_t GetExitCode() const;
    const CString& GetLastErrorText() const { return m_lastError; }

    void SetStartRetryMs(uint32_t ms) { m_startRetryMs = ms; }

    struct State;  // shared with the thread and the id registry

private:
    mutable std::mutex m_stateLock;  // guards m_state (posters read it from any thread)
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    void* m_userData = nullptr;
    WorkThreadCallback m_callback = nullptr;
    CString m_lastError;
    uint32_t m_startRetryMs = kStartRetryMs;

    void ReapEnded();
    // Posts WM_QUIT; false when there is nothing to wait for (not running, ended meanwhile,
    // or called from the worker's own callback).
    bool PostQuit(uint32_t id, std::shared_ptr<State>& s);
    std::shared_ptr<State> CurrentState() const;
};

// Posts a thread message to the worker with that id; false when no worker with the id runs
// or its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
