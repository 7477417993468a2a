/*
 * Turns site and command codes into display text, counter indexes and socket counts, and adds up
 * job durations. The functions share no changing state: they work on their arguments, the model
 * table and the constant command table. GetCmdIndex and GetCmdNameByIndex are two directions
 * through that one table. AddElapsedTime is the exception to plain lookup, as it changes both of
 * its durations.
 */
#include "devices/sites/SiteUtil.h"
#include "devices/link/SiteStatus.h"

#include <cstring>

#include "devices/sites/ModelTable.h"

CString GetSiteStateName(const SiteInfo& site) {
    switch (site.State) {
    case SITE_STATE_IDLE: return "Idle";
    case SITE_STATE_OFFLINE: return "Offline Working";
    case SITE_STATE_USB_CONNECTED: return "USB Connected";
    case SITE_STATE_NET_CONNECTED: return "NET Connected";
    default: return "UnKnow";
    }
}

CString GetSiteLinkName(const SiteInfo& site) {
    CString name;
    if (site.Link & SITE_LINK_USB) name += "USB|";
    if (site.Link & SITE_LINK_NET) name += "NET|";
    // Each name was added with a trailing bar, so the last character is dropped: "USB|NET|"
    // becomes "USB|NET".
    if (!name.IsEmpty()) name = name.Left(name.GetLength() - 1);
    return name;
}

uint8_t GetSiteAdapterNum(const SiteInfo& site) {
    return uint8_t(GetModelAdapterNum(site.Type));
}

bool IsSiteFWVersionAtLeast(const CString& version, const SiteInfo* site) {
    if (!site) return false;
    return std::strcmp(site->FwVersion.GetString(), version.GetString()) >= 0;
}

namespace {
struct CmdName {
    uint32_t code;
    const char* name;
};
// A row's position is its counter index, so reordering rows changes what GetCmdIndex returns.
// CMD_INSERTION_CHECK has no row and gives -1.
constexpr CmdName kCmdNames[kCmdCounterNum] = {
    {CMD_PROGRAM, "Program"}, {CMD_VERIFY, "Verify"}, {CMD_READ, "Read"},
    {CMD_SECURE, "Secure"},   {CMD_ERASE, "Erase"},   {CMD_BLANK, "Blank Check"},
    {CMD_ILLEGAL, "Illegal Check"},
};
}  // namespace

int GetCmdIndex(uint32_t code) {
    for (int i = 0; i < kCmdCounterNum; ++i)
        if (kCmdNames[i].code == code) return i;
    return -1;
}

CString GetCmdNameByIndex(int index) {
    if (index < 0 || index >= kCmdCounterNum) return CString();
    return kCmdNames[index].name;
}

void AddElapsedTime(ElapsedTime& total, ElapsedTime& add, int secondMinus) {
    if (secondMinus > 0) {
        const unsigned s = unsigned(secondMinus);
        // The correction applies from 13 seconds upwards, or once there is a whole minute.
        if (add.Seconds > 12 || add.Minutes > 0) {
            if (add.Seconds >= s) {
                add.Seconds = uint8_t(add.Seconds - s);
            } else if (add.Minutes > 0 && add.Seconds + 60u >= s) {
                // Borrows a minute: 1 min 5 s less 10 s becomes 0 min 55 s.
                add.Minutes = uint8_t(add.Minutes - 1);
                add.Seconds = uint8_t(add.Seconds + 60 - s);
            } else {
                // A correction larger than the duration leaves no seconds rather than
                // wrapping the byte round.
                add.Seconds = 0;
            }
        }
    }
    total.Milliseconds += add.Milliseconds;
    // Carries run from the smallest unit up, each total being reduced only after its carry is
    // taken. 59 min 58.7 s plus 1.4 s gives 1100 ms, then 60 s, then 60 min, and ends as one hour
    // and 100 ms.
    uint32_t seconds = total.Seconds + add.Seconds + total.Milliseconds / 1000;
    total.Milliseconds %= 1000;
    uint32_t minutes = total.Minutes + add.Minutes + seconds / 60;
    total.Seconds = uint8_t(seconds % 60);
    total.Hours += add.Hours + minutes / 60;
    total.Minutes = uint8_t(minutes % 60);
}
