// The simulated programmer's production tags: adapter counters in both firmware
// generations' forms, adapter serial numbers, the status query word, and builders of the
// UID list and serial-number check requests a job sends to the PC.
//
// Extra keys read: adapters (number of adapters reported, default the socket count),
// adpcurrent, adplimit, adpfail (comma-separated per adapter), adpsn (comma-separated
// hexadecimal serial numbers), statusword (the status query's flag word, default 0x10000;
// SimSite::SetStatusWord and SimSite::QueueStatusWords script it in process).
// Firmware before "V0.75" does not know the second counter form and refuses it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/progsim/SimSite.h"

namespace progsim {

constexpr uint32_t kTagCounterV1 = 0x20000401, kTagCounterV2 = 0x20000403, kTagAdapterSN = 0x20000501,
                   kTagUIDList = 0x20000302, kTagSNCheck = 0x20000305, kTagSiteOption = 0x20000004;
constexpr uint32_t kStatusQuery = 16;
// Flags of the status query's word: every socket holds a chip, no socket holds one, and
// the two start requests (the programmer's start key, the handler's start line).
constexpr uint32_t kStatusAllChipsIn = 0x100000, kStatusAllChipsOut = 0x10000, kStatusStartKey = 0x100,
                   kStatusStartLine = 0x1000;

struct SimAdapter {
    uint32_t Current = 0;
    uint32_t Limit = 0;
    uint32_t Fail = 0;
    uint8_t Flag = 1;
    uint64_t SN = 0;
};
// The adapters a site reports (at most eight); defaults: current 1000 * socket, limit
// 100000, fail count socket - 1, serial number 0x5A000000 + socket.
std::vector<SimAdapter> SimAdapters(const SiteConfig& config);
// u32 count, then {u32 current, u32 limit} per adapter.
std::string CounterPayloadV1(const std::vector<SimAdapter>& adapters);
// byte count, byte and u16 unused, then 64-byte records {current, limit, fail, flag, 51 unused}.
std::string CounterPayloadV2(const std::vector<SimAdapter>& adapters);
// Eight u64 serial numbers: those listed in adpsn, else the reported adapters' own, else
// 0xFF bytes.
std::string AdapterSNPayload(const SiteConfig& config);

// A serial-number check request: first byte, active mask, then per socket {byte socket,
// u32 n, n records {u64 value, u32 m, m bytes}}.
struct SNCheckRequestSocket {
    uint8_t Socket = 0;
    std::vector<std::pair<uint64_t, std::string>> Records;
};
std::string SNCheckPayload(uint8_t first, uint8_t mask, const std::vector<SNCheckRequestSocket>& sockets);

// Sent by every job before its socket states, as the site's config asks: Extra "uidlist=1"
// sends the sockets' UIDs (tag 0x20000302; sockets in "uidfail" did not read theirs),
// "sncheck=1" a serial-number check request (tag 0x20000305) with one record per socket
// {value: socket number, bytes: "SN" and the socket number}.
void SendJobProductionTags(Session& s);

// The status query's flag word of a site's config (key statusword, default all chips out).
uint32_t SimStatusWord(const SiteConfig& config);

}  // namespace progsim
