// Adapter wear notification: the flags that hold every job back while the notification
// is on screen, and the thresholds that decide when an adapter is worn enough to notify.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "devices/SiteInfo.h"

class GlbSetting;

class CAdpNotify {
public:
    // Stores both flags under the notification lock and writes "SetAdpNotifyPass
    // isPass=%d,bEixtApp=%d" to the debug trace. isPass 1 means no notification is
    // pending; shutdown sets (1, 1) so that no job waits any more.
    void SetAdpNotifyPass(uint32_t isPass, uint32_t bEixtApp);
    uint32_t IsPass() const;
    uint32_t IsExitApp() const;

    enum : int { WAIT_PASS = 1, WAIT_TIMEOUT = 0, WAIT_CANCELLED = -1 };
    // Waits while a notification is pending: WAIT_PASS as soon as isPass is 1,
    // WAIT_CANCELLED when *cancel becomes true (call Wake after setting it), WAIT_TIMEOUT
    // after timeoutMs.
    int WaitForPass(uint32_t timeoutMs, const std::atomic<bool>* cancel = nullptr);
    // Wakes every waiter so that it looks at its cancel flag again.
    void Wake();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    uint32_t m_isPass = 1;
    uint32_t m_exitApp = 0;
};

// The count at which a socket adapter is worn enough to notify: the absolute value when
// it is enabled, else the percentage of the adapter's limit (integer arithmetic).
uint32_t AdapterNotifyThreshold(const AdapterCounter& counter, int absEn, uint32_t absValue,
                                uint32_t percentValue);
// An adapter with a known limit whose current count reached its threshold.
bool IsAdapterOverThreshold(const AdapterCounter& counter, int absEn, uint32_t absValue,
                            uint32_t percentValue);
// Bit i set for each of the site's reported adapters (socket i + 1) over its threshold
// with the [ADPNOTIFY] settings; 0 when notification is off.
uint32_t AdaptersOverThreshold(const SiteInfo& site, const GlbSetting& setting);
