// The eMMC site type of the simulated programmer: the eMMC tags of a project download,
// checked for their sizes and kept in the download state; the CID and command-response
// records of each Program job; the card record of the ExtCSD read.
#include <cstring>
#include <string>

#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteCommands.h"

namespace progsim {

bool IsEMMCSite(const SimSite& site) { return site.Config().Model == kEMMCModel; }

namespace {

// The master-card configuration: u32 2, u32 flags, the ExtCSD block, 512 write flags, key.
constexpr size_t kMCardConfigBytes = 8 + 211 + 512 + 32;

uint32_t Le32(std::string_view p, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(p[at + size_t(i)]);
    return v;
}

// Whether a payload has the size its tag's layout gives.
bool SizeOk(uint32_t tag, std::string_view p) {
    switch (tag) {
    case kTagEMMCOption: {
        if (p.size() < 12) return false;
        if (Le32(p, 0) == 2) return p.size() == kMCardConfigBytes;
        const uint32_t sel = Le32(p, 8);
        if (sel == 1) return p.size() == 12 + 8 * 17 + 211 + 512 + 32;
        if (sel != 0 || p.size() < 20) return false;
        return p.size() == 20 + uint64_t(Le32(p, 16)) * 28 + 211 + 32;
    }
    case kTagEMMCDrvPara: return p.size() == 256;
    case kTagEMMCVerifyInfo: return p.size() == 56;
    case kTagEMMCIgnoreRegs: return p.size() >= 2 && p.size() <= 256 && p.size() % 2 == 0;
    case kTagEMMCSizeFilter:
        return p.size() >= 2 && p.size() == 2 + 13 * size_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
    default: return false;
    }
}

Reply OnEMMCTag(Session& s, uint32_t tag, std::string_view payload) {
    if (!IsEMMCSite(s.Site()) || !SizeOk(tag, payload)) return Reply{false, kStatusBadParam, "bad eMMC tag", {}};
    if (tag == kTagEMMCOption && Le32(payload, 0) == 2) {
        StoreMCardConfig(s.Site(), payload);
        return Reply{};
    }
    StoreDownloadTag(s.Site(), tag, payload);
    return Reply{};
}

// Where the registers of a master-card configuration sit in the ExtCSD block: the write
// flag's ExtCSD address, the block position and the byte count.
struct RegPlace {
    uint32_t addr, pos, bytes;
};
constexpr RegPlace kRegPlaces[] = {
    {226, 35, 1}, {179, 70, 1}, {178, 71, 1}, {177, 72, 1}, {175, 73, 1}, {173, 75, 1}, {171, 76, 1},
    {169, 77, 1}, {168, 78, 1}, {167, 79, 2}, {163, 83, 1}, {162, 84, 1}, {156, 90, 1}, {155, 91, 1},
    {143, 92, 3}, {146, 95, 3}, {149, 98, 3}, {152, 101, 3}, {136, 107, 4}, {134, 111, 1}, {53, 189, 2},
};

// The card in the SCard socket: its ExtCSD block at bytes 32 to 242, byte j = j ^ 0x5A
// except the group sizes (erase group 1, write-protect group 16); the registers the last
// master-card configuration marked hold its values.
Reply OnExtCSDRead(Session& s, uint32_t, std::string_view payload) {
    if (!IsEMMCSite(s.Site()) || payload.size() != 4) return Reply{false, kStatusBadParam, "bad ExtCSD read", {}};
    std::string card(291, '\0');
    for (size_t j = 0; j < 211; ++j) card[32 + j] = char(j ^ 0x5A);
    card[32 + 37] = 1;
    card[32 + 40] = 16;
    const std::string config = GetDownloadState(s.Site()).MCardConfig;
    if (config.size() == kMCardConfigBytes) {
        const std::string_view block(config.data() + 8, 211), flags(config.data() + 8 + 211, 512);
        for (const RegPlace& r : kRegPlaces)
            if (flags[r.addr] == 1) card.replace(32 + r.pos, r.bytes, block.substr(r.pos, r.bytes));
    }
    s.SendTag(kTagEMMCExtCSDRead, card);
    return Reply{};
}

struct Registrations {
    Registrations() {
        for (uint32_t tag : {kTagEMMCOption, kTagEMMCDrvPara, kTagEMMCVerifyInfo, kTagEMMCIgnoreRegs, kTagEMMCSizeFilter})
            RegisterTag(tag, OnEMMCTag);
        RegisterTag(kTagEMMCExtCSDRead, OnExtCSDRead);
    }
} registrations;

// A socket's CID: the site serial number's bytes, then the socket number, 16 bytes.
std::string SimCID(const std::string& sn, uint32_t socket) {
    std::string cid(16, '\0');
    for (size_t i = 0; i < 15 && i < sn.size(); ++i) cid[i] = sn[i];
    cid[10] = char(0xA0 + socket);  // the serial-number bytes (10 to 13) differ per socket
    cid[15] = char(socket);
    return cid;
}

}  // namespace

void SendEMMCJobRecords(Session& s) {
    if (!IsEMMCSite(s.Site()) || GetDownloadState(s.Site()).Tags.count(kTagEMMCOption) == 0) return;
    const SiteConfig& cfg = s.Site().Config();
    std::string resp(1, char(cfg.Sockets));
    for (uint32_t socket = 1; socket <= cfg.Sockets; ++socket) {
        const std::string cid = SimCID(cfg.SN, socket);
        s.SendTag(kTagEMMCCIDLog, cid);
        resp += cid;
        resp += char(1);
    }
    s.SendTag(kTagEMMCCmdRespLog, resp);
}

}  // namespace progsim
