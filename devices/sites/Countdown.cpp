/*
 * Keeps a used/limit pair for each job command behind one mutex. Calls that name a command first
 * turn its code into an index, then read and change the entry under a single lock, so two sites
 * cannot be granted the same units. Reserving moves the count up towards the limit and giving back
 * moves it down towards zero.
 */
#include "devices/sites/Countdown.h"

#include "devices/sites/SiteUtil.h"
#include "foundation/LogMsg.h"

int CCountdownTable::SetCountdown(uint32_t command, uint32_t current, uint32_t limit) {
    const int index = GetCmdIndex(command);
    if (index < 0) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries[index].Limit = limit;
    m_entries[index].Current = current;
    return 1;
}

CountdownEntry CCountdownTable::GetCountdown(uint32_t command) const {
    const int index = GetCmdIndex(command);
    if (index < 0) return {};
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries[index];
}

int CCountdownTable::TakeCountdown(uint32_t command, uint32_t n) {
    const int index = GetCmdIndex(command);
    if (index < 0) return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    CountdownEntry& e = m_entries[index];
    if (e.Limit == 0) return -1;
    // The comparison guards the unsigned subtraction: 12 used of 10 would otherwise wrap to a huge
    // remainder.
    const uint32_t remaining = e.Current >= e.Limit ? 0 : e.Limit - e.Current;
    if (remaining == 0) return 0;
    // A partial grant: with 95 used of 100, a request for 8 gets 5 and the entry is used up.
    if (remaining < n) {
        e.Current = e.Limit;
        return int(remaining);
    }
    e.Current += n;
    return int(n);
}

int CCountdownTable::ReturnCountdown(uint32_t command, uint32_t n) {
    const int index = GetCmdIndex(command);
    if (index < 0) return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    CountdownEntry& e = m_entries[index];
    if (e.Limit == 0) return -1;
    // Stops at zero instead of wrapping: returning 5 when 3 are used takes back 3.
    if (e.Current < n) {
        const uint32_t old = e.Current;
        e.Current = 0;
        return int(old);
    }
    e.Current -= n;
    return int(n);
}

bool CCountdownTable::IsCountdownCompleted(CLogMsg* log) const {
    // Working on a copy keeps the lock from being held while warnings are written.
    CountdownEntry copy[kCmdCounterNum];
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < kCmdCounterNum; ++i) copy[i] = m_entries[i];
    }
    // Stays true when no command has a limit; the loop runs to its end so that each unfinished
    // entry is logged.
    bool completed = true;
    for (int i = 0; i < kCmdCounterNum; ++i) {
        if (copy[i].Limit == 0 || copy[i].Current == copy[i].Limit) continue;
        completed = false;
        if (log)
            log->Log(LOG_WARNING, "Operation %s Countdown Not Completed, Countdown %d/%d",
                     GetCmdNameByIndex(i).GetString(), int(copy[i].Current), int(copy[i].Limit));
    }
    return completed;
}

void CCountdownTable::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& e : m_entries) e = {};
}
