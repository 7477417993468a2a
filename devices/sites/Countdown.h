// The production countdown: one quantity per job command that every site counts down
// together. A job reserves its enabled sockets before it starts and gives back the chips
// that failed afterwards. Entries are indexed by the job command's counter index
// (GetCmdIndex); a limit of 0 means the command has no countdown.
#pragma once
#include <cstdint>
#include <mutex>

#include "devices/SiteInfo.h"

class CLogMsg;

struct CountdownEntry {
    uint32_t Current = 0;   // units reserved so far
    uint32_t Limit = 0;     // 0: no countdown
};

class CCountdownTable {
public:
    // Stores both values as given (a current above the limit too: it grants nothing more
    // and is not finished): 1, or 0 for a code that is not a job command.
    int SetCountdown(uint32_t command, uint32_t current, uint32_t limit);
    // A copy; {0, 0} for a code that is not a job command.
    CountdownEntry GetCountdown(uint32_t command) const;
    // Reserves up to n units and returns how many were granted (0 when used up), or -1
    // when the command has no countdown.
    int TakeCountdown(uint32_t command, uint32_t n);
    // Gives n units back and returns how many were taken back (never more than were
    // reserved), or -1 when the command has no countdown.
    int ReturnCountdown(uint32_t command, uint32_t n);
    // True when every entry with a limit is finished. With a log, each unfinished entry
    // logs a warning "Operation %s Countdown Not Completed, Countdown %d/%d".
    bool IsCountdownCompleted(CLogMsg* log) const;
    // Every entry back to {0, 0}.
    void Clear();

private:
    mutable std::mutex m_lock;
    CountdownEntry m_entries[kCmdCounterNum];
};
