/*
 * Two parts share this code: a pair of flags that jobs block on, and arithmetic that turns adapter
 * counters into a bit mask. Flag writers store under the mutex and then notify; a waiter tests the
 * flags again after each wake-up. The mask is built by testing each adapter against its threshold,
 * and it does not touch the flags: acting on it is left to the caller.
 */
#include "devices/sites/AdapterNotify.h"

#include <chrono>

#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"

void CAdpNotify::SetAdpNotifyPass(uint32_t isPass, uint32_t bEixtApp) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_isPass = isPass;
        m_exitApp = bEixtApp;
        DebugTrace("SetAdpNotifyPass isPass=%d,bEixtApp=%d", int(isPass), int(bEixtApp));
    }
    m_cv.notify_all();
}

uint32_t CAdpNotify::IsPass() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_isPass;
}

uint32_t CAdpNotify::IsExitApp() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_exitApp;
}

int CAdpNotify::WaitForPass(uint32_t timeoutMs, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Fixed once, so repeated wake-ups cannot stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_isPass == 1) return WAIT_PASS;
        if (cancel && cancel->load()) return WAIT_CANCELLED;
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The flag may have been set just as time ran out, so a pass still wins over the
            // time-out.
            if (m_isPass == 1) return WAIT_PASS;
            return (cancel && cancel->load()) ? WAIT_CANCELLED : WAIT_TIMEOUT;
        }
    }
}

// The empty locked block matters: a waiter that has tested its cancel flag but not yet slept holds
// the lock, so the notification cannot fall into that gap and be lost.
void CAdpNotify::Wake() {
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_cv.notify_all();
}

uint32_t AdapterNotifyThreshold(const AdapterCounter& counter, int absEn, uint32_t absValue,
                                uint32_t percentValue) {
    if (absEn) return absValue;
    // 64 bits: a large limit times the percentage does not fit 32.
    return uint32_t(uint64_t(counter.Limit) * percentValue / 100);
}

bool IsAdapterOverThreshold(const AdapterCounter& counter, int absEn, uint32_t absValue,
                            uint32_t percentValue) {
    // Tested first, so such an adapter is not reported even with an absolute threshold.
    if (counter.Limit == 0xFFFFFFFFu) return false;
    return counter.Current >= AdapterNotifyThreshold(counter, absEn, absValue, percentValue);
}

uint32_t AdaptersOverThreshold(const SiteInfo& site, const GlbSetting& setting) {
    if (!setting.NotifyEn) return 0;
    const uint32_t count = site.AdapterCount > uint32_t(kMaxSockets) ? kMaxSockets : site.AdapterCount;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (IsAdapterOverThreshold(site.AdpCounter[i], setting.AbsEn, uint32_t(setting.AbsValue),
                                   uint32_t(setting.PercentValue)))
            mask |= 1u << i;
    return mask;
}
