/*
 * Runs posted callables either at once on the posting thread or, for the queued kind, one by one
 * on whichever thread calls Pump or PumpUntil.
 */
#include "jobs/Dispatcher.h"

#include <algorithm>
#include <chrono>

bool CSyncDispatcher::Post(std::function<void()> fn) {
    if (!fn) return false;
    // Recursive because fn may post again from this thread; that inner callable runs nested,
    // before the outer one has finished.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    fn();
    return true;
}

bool CManualDispatcher::Post(std::function<void()> fn) {
    if (!fn) return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(fn));
    }
    m_cv.notify_all();
    return true;
}

int CManualDispatcher::Pump() {
    int n = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_queue.empty()) return n;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs outside the lock: a Post from within fn takes the same non-recursive mutex and
        // would deadlock.
        fn();
        ++n;
    }
}

bool CManualDispatcher::PumpUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (;;) {
            if (pred()) return true;
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_queue.empty()) break;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
        // Wakes for every post, and in short steps for a condition no post announces.
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits 10 ms at most and never past the end: with 4 ms left, the step is 4 ms.
        const auto step = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        m_cv.wait_until(lock, step, [&] { return !m_queue.empty(); });
    }
}

size_t CManualDispatcher::Pending() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}
