// What a settled job shows its operator beyond the counters, from the settled states of
// its sockets: the line its end logs ("Program pass" / "Program failed ..."), not only from
// the device command's result (a command that ended well while a socket failed, by the
// programmer's verdict or the serial-number server's refusal made after it, is a failed
// job for the operator), and the serial numbers its chips carry.
#pragma once
#include <cstdint>

#include "devices/SiteInfo.h"
#include "jobs/SiteJob.h"
#include "platform/CString.h"

// The enabled sockets (adpEn 1) whose settled state is failed; bit s: socket s.
inline uint32_t FailedSocketMask(const uint8_t* adpEn, const uint32_t* states, uint32_t count) {
    uint32_t mask = 0;
    for (uint32_t s = 0; s < count && s < kMaxSockets; ++s)
        if (adpEn[s] == 1 && (states[s] & SKT_STATE_FAIL)) mask |= 1u << s;
    return mask;
}

// "1,3,8": the 1-based numbers of the sockets in mask.
inline CString FailedSocketList(uint32_t mask) {
    CString list;
    for (uint32_t s = 0; s < kMaxSockets; ++s) {
        if (!(mask & (1u << s))) continue;
        if (!list.IsEmpty()) list += ",";
        list.AppendFormat("%u", s + 1);
    }
    return list;
}

// The serial numbers of a settled job's chips, per socket: the number's index of each chip
// that passed with its number (its fate judged used), -1 for every other socket. What the
// panel shows and the report keeps.
inline void UsedSerialNumbers(const JobOutcome& outcome, int32_t (&numbers)[kMaxSockets]) {
    for (uint32_t s = 0; s < kMaxSockets; ++s)
        numbers[s] = s < outcome.Sockets && outcome.SNFates[s] == SN_FATE_USED ? outcome.SNIndex[s] : -1;
}
