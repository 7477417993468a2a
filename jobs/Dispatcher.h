// The GUI thread as core code sees it: a queue of callables that run there in the order
// posted. Workers never touch a panel's view directly; they post to its dispatcher.
// The application gives a queue on the real GUI thread; tests pump one by hand.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class IDispatcher {
public:
    virtual ~IDispatcher() = default;
    // Queues fn for the GUI thread; false when it was refused (nothing runs then).
    virtual bool Post(std::function<void()> fn) = 0;
};

// Runs every callable at once on the posting thread (a headless run with no GUI thread).
class CSyncDispatcher : public IDispatcher {
public:
    bool Post(std::function<void()> fn) override;

private:
    std::recursive_mutex m_lock;   // one callable at a time, as on a GUI thread
};

// Keeps the callables until the owner's thread pumps them.
class CManualDispatcher : public IDispatcher {
public:
    bool Post(std::function<void()> fn) override;
    // Runs what is queued, including what those callables post; the number run.
    int Pump();
    // Pumps until pred() holds (checked after every callable and before waiting) or
    // timeoutMs passed; pred's value at the end.
    bool PumpUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
    size_t Pending() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};
