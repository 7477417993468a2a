// Wall-clock and monotonic time.
#pragma once
#include <cstdint>
#include <ctime>

struct LocalTime {
    int year, month, day;           // month 1..12
    int hour, minute, second, millisecond;
    int dayOfWeek;                  // 0 = Sunday
};

LocalTime GetLocalTime();
LocalTime ToLocalTime(std::time_t t, int millisecond = 0);
// Milliseconds from an arbitrary start, never going backwards.
uint64_t TickCountMs();
void SleepMs(uint32_t ms);
