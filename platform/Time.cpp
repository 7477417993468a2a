/*
 * Reads the system's wall and steady clocks and splits wall time into local calendar fields.
 */
#include "platform/Time.h"

#include <chrono>
#include <thread>

LocalTime ToLocalTime(std::time_t t, int millisecond) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, millisecond, tm.tm_wday};
}

LocalTime GetLocalTime() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Both parts come from one reading: 1500 ms gives second 1, millisecond 500.
    return ToLocalTime(std::time_t(ms / 1000), int(ms % 1000));
}

uint64_t TickCountMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
