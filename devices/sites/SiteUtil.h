// Small functions about sites and job commands: display names of a site's state and link,
// socket counts, the firmware-version test, job command codes, counter indexes and names,
// and the totals of job durations.
#pragma once
#include <cstdint>

#include "devices/SiteInfo.h"
#include "platform/CString.h"

class CKestroDev;

// Job command codes.
enum : uint32_t {
    CMD_BLANK = 53,
    CMD_INSERTION_CHECK = 57,
    CMD_READ = 61,
    CMD_SECURE = 63,
    CMD_ERASE = 65,
    CMD_PROGRAM = 66,
    CMD_VERIFY = 67,
    CMD_ILLEGAL = 68,
};

CString GetSiteStateName(const SiteInfo& site);
// "USB", "NET", "USB|NET" or empty.
CString GetSiteLinkName(const SiteInfo& site);
// Sockets of the site's type: 1, 8, or 0 for a type outside the model table.
uint8_t GetSiteAdapterNum(const SiteInfo& site);

// True when the site's firmware version text is byte-wise greater than or equal to
// version; false without a site record.
bool IsSiteFWVersionAtLeast(const CString& version, const SiteInfo* site);

// Counter index of a job command (Program 0 ... Illegal Check 6), -1 for others.
int GetCmdIndex(uint32_t code);
// Name of a counter index, empty outside 0..6.
CString GetCmdNameByIndex(int index);

// Adds one job duration to a running total. secondMinus is the setting [Timer]
// SecondMinus: when not 0 the duration is first shortened by that many seconds, in place
// (durations of at most 12 seconds are left as they are).
void AddElapsedTime(ElapsedTime& total, ElapsedTime& add, int secondMinus);
