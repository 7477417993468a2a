// Marks a scan as running for its lifetime; the second of two scans at once is refused.
#pragma once
#include <atomic>

class ScanGuard {
public:
    explicit ScanGuard(std::atomic<int>& flag) : m_flag(flag) {
        int expected = 0;
        m_owner = m_flag.compare_exchange_strong(expected, 1);
    }
    ~ScanGuard() {
        if (m_owner) m_flag.store(0);
    }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;
    bool Owner() const { return m_owner; }

private:
    std::atomic<int>& m_flag;
    bool m_owner = false;
};
