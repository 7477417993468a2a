/*
 * Keeps what the simulated sites were sent, in one static map from site to state that a single
 * mutex guards. Handlers registered during static initialisation check a download's size, then
 * change the state under that lock; a refused command returns before it is counted or its payload
 * kept. Payloads stay in message buffers and become strings when GetDownloadState makes its copy.
 * Serial numbers wait per socket from their download until EndProgramJob uses them up. The socket
 * query's record is worked out from the site's config instead.
 */
#include "tools/progsim/Download.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tools/progsim/Production.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteCommands.h"
#include "tools/progsim/SiteTools.h"
#include "tools/progsim/SimWire.h"

namespace progsim {

namespace {

// The last payload of a download command, in a message buffer of its own.
struct KeptPayload {
    MsgBuffer Bytes;
    size_t Offset = 0;
    size_t Length = 0;
    std::string_view View() const { return Bytes.View().substr(Offset, Length); }
};

// A site's state; the payloads of State.Last are kept in Kept until a copy is asked for.
struct SiteDownloads {
    DownloadState State;
    std::map<uint32_t, KeptPayload> Kept;
};

// The mutex is not recursive, so a function that takes it must not call another one here that
// does.
std::mutex& StateLock() {
    static std::mutex m;
    return m;
}
// The key is the site's address, and an entry lasts until ClearDownloadState erases it. Use
// references into the map with StateLock held.
std::map<const SimSite*, SiteDownloads>& States() {
    static std::map<const SimSite*, SiteDownloads> s;
    return s;
}

// Payloads from this length on are kept without a copy where possible: the command's
// message storage and the storage kept from the last time change places when the kept one
// is as large, so the message buffer never shrinks and nothing is copied. A payload that
// is copied into new storage gets room for the whole message buffer, so that it can change
// places the next time; storage that holds it already is never replaced (new storage is
// costly to touch the first time).
constexpr size_t kKeepInPlaceFrom = 64 * 1024;

void KeepPayload(KeptPayload& kept, Session& s, const Command& c) {
    MsgBuffer* bytes = s.CommandBytes();
    // The offset kept below counts from the start of the message buffer, so a swap needs the raw
    // command to start there and the parameter to lie wholly inside it.
    const bool large = bytes && c.Param.size() >= kKeepInPlaceFrom && c.Raw.data() == bytes->View().data() &&
                       c.Param.data() >= c.Raw.data() && c.Param.data() + c.Param.size() <= c.Raw.data() + c.Raw.size();
    // With a 4 MiB message buffer, a command's first large payload finds too little kept storage
    // and is copied with room for 4 MiB; its next one finds equal capacity and swaps.
    if (large && kept.Bytes.Capacity() >= bytes->Capacity()) {
        const size_t offset = size_t(c.Param.data() - c.Raw.data());
        kept.Bytes.Swap(*bytes);
        kept.Offset = offset;
        kept.Length = c.Param.size();
        return;
    }
    const bool grows = kept.Bytes.Capacity() < c.Param.size();
    kept.Bytes.Assign(c.Param, large && grows ? bytes->Capacity() : 0);
    kept.Offset = 0;
    kept.Length = c.Param.size();
}

// The caller must have checked for four bytes; memcpy reads them at any alignment, in the
// machine's byte order.
uint32_t Word(std::string_view p) {
    uint32_t v = 0;
    std::memcpy(&v, p.data(), 4);
    return v;
}

// The smallest payload each download command must carry to be taken.
size_t MinimumPayload(uint32_t code) {
    switch (code) {
    case kCmdConfigBlock: return 1024;
    case kCmdSNMode: return 4;
    case kCmdFirmwareBegin: return 2;   // a name and its NUL
    case kCmdFirmwareEnd: return 0;
    default: return 1;
    }
}

Reply Refuse(const char* why) { return Reply{false, kStatusBadParam, why, {}}; }

// The config's fwfailslice=N: the Nth firmware data slice of a download is refused.
bool FirmwareFailsAt(const SiteConfig& c, uint32_t slice) {
    // Slices count from 1, as the caller raises the counter before asking, so a value of 0 or a
    // text that is not a number refuses none.
    auto it = c.Extra.find("fwfailslice");
    return it != c.Extra.end() && std::strtoul(it->second.c_str(), nullptr, 0) == slice;
}

Reply OnDownload(Session& s, const Command& c) {
    // This check comes first because the cases below rely on it: back() needs a byte and Word
    // needs four.
    if (c.Param.size() < MinimumPayload(c.Code)) return Refuse("short parameter");
    std::unique_lock<std::mutex> lk(StateLock());
    SiteDownloads& site = States()[&s.Site()];
    DownloadState& st = site.State;
    bool install = false;
    std::string installed;
    switch (c.Code) {
    case kCmdFirmwareBegin:
        if (c.Param.back() != '\0') return Refuse("firmware name not terminated");
        // The two-byte minimum leaves at least one character once the NUL is dropped, so an empty
        // FirmwareName means that no firmware was begun.
        st.FirmwareName.assign(c.Param.data(), c.Param.size() - 1);
        st.Firmware.clear();
        st.FirmwareSlices = 0;
        st.FirmwareDone = false;
        break;
    case kCmdFirmwareData:
        if (st.FirmwareName.empty() || st.FirmwareDone) return Refuse("no firmware begun");
        if (c.Param.size() > 32768) return Refuse("firmware slice too long");
        // The counter goes up before the test, so a refused slice has used its number: with
        // fwfailslice=2 the second slice is refused and not appended, and the same bytes sent
        // again are slice 3 and pass. Slices refused by the two checks above are not counted.
        if (FirmwareFailsAt(s.Config(), ++st.FirmwareSlices)) return Refuse("firmware flash write failed");
        st.Firmware.append(c.Param);
        break;
    case kCmdFirmwareEnd:
        if (st.FirmwareName.empty() || st.FirmwareDone) return Refuse("no firmware begun");
        st.FirmwareDone = true;
        installed = st.Firmware;
        install = true;
        break;
    case kCmdChipData:
        st.SNMode = 0;   // a new chip ends the serial-number mode
        break;
    case kCmdSNMode:
        st.SNMode = Word(c.Param);
        break;
    case kCmdMultiDirectSN: {
        if (s.Config().Extra.count("refusesn")) return Refuse("serial numbers refused");
        std::vector<MultiSNEntry> entries;
        // Numbers still waiting are dropped before parsing, so a malformed payload leaves none and
        // ProgramHasItsSN then fails in mode 4; the refusal above leaves them in place.
        st.PendingSN.clear();
        // A payload that does not parse is taken whole (Last) but holds no socket's number.
        if (!ParseMultiSN(c.Param, entries)) break;
        // When a socket occurs twice the later entry wins. The entries are copied here because the
        // next line may move them away.
        for (const MultiSNEntry& e : entries) st.PendingSN[e.Socket] = e;
        if (s.Site().KeepRecords) st.MultiSN.push_back(std::move(entries));
        break;
    }
    default:
        break;
    }
    st.Count[c.Code]++;
    if (s.Site().KeepPayloads) KeepPayload(site.Kept[c.Code], s, c);   // the last use of the command's bytes
    // InstallFirmwareImage runs without the lock, on a copy of the image, so a new firmware begun
    // meanwhile on another thread cannot change what is installed.
    lk.unlock();
    // The programmer restarts with the new image: it reports the image's version from now on.
    if (install) InstallFirmwareImage(s.Site(), installed);
    return Reply{};
}

// The download tags: the security record is 45 bytes, the mode tags one word.
Reply OnDownloadTag(Session& s, uint32_t tag, std::string_view payload) {
    if (tag == kTagSecurityConfig ? payload.size() != 45 : payload.size() != 4) return Refuse("bad tag payload");
    std::lock_guard<std::mutex> lk(StateLock());
    States()[&s.Site()].State.Tags[tag].assign(payload);
    return Reply{};
}

}  // namespace

void StoreDownloadTag(const SimSite& site, uint32_t tag, std::string_view payload) {
    std::lock_guard<std::mutex> lk(StateLock());
    States()[&site].State.Tags[tag].assign(payload);
}

void StoreMCardConfig(const SimSite& site, std::string_view payload) {
    std::lock_guard<std::mutex> lk(StateLock());
    States()[&site].State.MCardConfig.assign(payload);
}

namespace {

Reply OnQuerySocket(Session& s, const Command&) { return Reply{false, 0, {}, SocketRecord(s.Site())}; }

struct Registrations {
    Registrations() {
        for (uint32_t code : {kCmdDriverFile, kCmdFpgaFile, kCmdConfigBlock, kCmdAppFile, kCmdChipData, kCmdChipOption,
                              kCmdBlockMap, kCmdFirmwareBegin, kCmdFirmwareData, kCmdFirmwareEnd, kCmdGang8FpgaFile,
                              kCmdSNMode, kCmdDriverParams, kCmdMultiDirectSN})
            RegisterCommand(code, OnDownload);
        RegisterCommand(kCmdQuerySocket, OnQuerySocket);
        for (uint32_t tag : {kTagSecurityConfig, kTagServerSNMode, kTagUIDMode, kTagOverlapCheck})
            RegisterTag(tag, OnDownloadTag);
    }
} registrations;

}  // namespace

// Walks the payload with one cursor and fails at the first field that does not fit. Entries read
// before a failure stay in out, so use them only on true. One entry with a single group of 3 bytes
// takes 1 + 1 + 4 + 4 + 8 + 4 + 3 = 25 bytes, of which Data holds the last 19.
bool ParseMultiSN(std::string_view p, std::vector<MultiSNEntry>& out) {
    size_t pos = 0;
    auto take = [&](void* dst, size_t n) {
        // Comparing with what is left avoids a sum that a huge n could overflow; pos never passes
        // the end, so the subtraction cannot wrap.
        if (p.size() - pos < n) return false;
        if (dst) std::memcpy(dst, p.data() + pos, n);
        pos += n;
        return true;
    };
    uint8_t count = 0;
    if (!take(&count, 1)) return false;
    for (uint8_t i = 0; i < count; ++i) {
        MultiSNEntry e;
        uint32_t groups = 0;
        if (!take(&e.Socket, 1) || e.Socket >= 8 || !take(&e.Index, 4)) return false;
        const size_t begin = pos;
        if (!take(&groups, 4)) return false;
        // A group takes at least 12 bytes, so a huge group count fails at the payload's end
        // instead of running on.
        for (uint32_t g = 0; g < groups; ++g) {
            uint32_t size = 0;
            if (!take(nullptr, 8) || !take(&size, 4) || !take(nullptr, size)) return false;
        }
        e.Data.assign(p.substr(begin, pos - begin));
        out.push_back(std::move(e));
    }
    return pos == p.size();
}

// The position in states is the 0-based socket number. With states {2, 0} and numbers waiting for
// both sockets, socket 0's number counts as written, socket 1's is dropped, and neither waits any
// longer; a number for a socket beyond the list stays.
uint32_t EndProgramJob(const SimSite& site, const std::vector<uint32_t>& states) {
    std::lock_guard<std::mutex> lk(StateLock());
    DownloadState& st = States()[&site].State;
    auto log = site.Config().Extra.find("snlog");
    std::FILE* f = log == site.Config().Extra.end() ? nullptr : std::fopen(log->second.c_str(), "a");
    for (size_t s = 0; s < states.size(); ++s) {
        auto it = st.PendingSN.find(uint8_t(s));
        if (it == st.PendingSN.end()) continue;
        if (states[s] == 2) {
            if (site.KeepRecords) st.ProgrammedSN.push_back(it->second);
            if (f) std::fprintf(f, "%s %u %u\n", site.Config().SN.c_str(), unsigned(s + 1), unsigned(it->second.Index));
        }
        st.PendingSN.erase(it);
    }
    if (f) std::fclose(f);
    return ++st.ProgramJobs;
}

bool ProgramHasItsSN(const SimSite& site) {
    std::lock_guard<std::mutex> lk(StateLock());
    // Unlike the index operator, find adds no entry for a site that has received nothing; such a
    // site is not in mode 4 and may start.
    auto it = States().find(&site);
    if (it == States().end()) return true;
    const DownloadState& st = it->second.State;
    return st.SNMode != 4 || !st.PendingSN.empty();
}

DownloadState GetDownloadState(const SimSite& site) {
    std::lock_guard<std::mutex> lk(StateLock());
    auto it = States().find(&site);
    if (it == States().end()) return DownloadState();
    DownloadState copy = it->second.State;
    // Last stays empty inside the map and is filled in the copy alone, so later swaps of the kept
    // buffers cannot change the caller's strings.
    for (const auto& [code, kept] : it->second.Kept) copy.Last[code] = std::string(kept.View());
    return copy;
}

void ClearDownloadState(const SimSite& site) {
    std::lock_guard<std::mutex> lk(StateLock());
    States().erase(&site);
}

SimSocketInfo SocketInfoOf(const SiteConfig& c) {
    const auto extra = [&c](const char* key) {
        auto it = c.Extra.find(key);
        return it == c.Extra.end() ? std::string() : it->second;
    };
    const uint32_t sockets = c.Sockets ? c.Sockets : 1;
    SimSocketInfo info;
    const std::string id = extra("adpid");
    info.AdapterId = uint16_t(id.empty() ? 0x3A00 + sockets : std::strtoul(id.c_str(), nullptr, 16));
    const std::string serial = extra("adpserial");
    info.Serial = !serial.empty() ? serial : "AD" + (c.SN.size() > 4 ? c.SN.substr(c.SN.size() - 4) : c.SN);
    const std::string version = extra("adpversion");
    info.Version = uint8_t(version.empty() ? 3 : std::strtoul(version.c_str(), nullptr, 0));
    info.Sites = uint8_t(sockets);
    std::string date = extra("adpdate");
    if (date.size() != 6) date = "251104";
    for (int i = 0; i < 3; ++i) info.Date[i] = uint8_t(std::strtoul(date.substr(size_t(2 * i), 2).c_str(), nullptr, 10));
    const std::vector<SimAdapter> adapters = SimAdapters(c);
    if (!adapters.empty()) {
        info.LimitCount = adapters[0].Limit;
        info.CurrentCount = adapters[0].Current;
        info.FailCount = adapters[0].Fail;
        info.Flag = adapters[0].Flag;
    } else {
        info.LimitCount = info.CurrentCount = info.FailCount = 0xFFFFFFFFu;
    }
    const std::string pins = extra("adppins");
    for (uint32_t n = 0; n < 64; ++n) info.Pins[n] = n < 48 ? uint16_t(n + 1) : 0xFFFF;
    if (!pins.empty()) {
        size_t pos = 0;
        for (uint32_t n = 0; n < 64; ++n) {
            // Past the end means the list is used up. For "5,NC,7" pos goes 0, 2, 5 and then 7,
            // beyond the length 6, so the first three pins become 5, 0xFFFF and 7 and the rest
            // 0xFFFF.
            if (pos > pins.size()) {
                info.Pins[n] = 0xFFFF;
                continue;
            }
            const size_t end = std::min(pins.find(',', pos), pins.size());
            const std::string item = pins.substr(pos, end - pos);
            info.Pins[n] = item == "NC" || item == "nc" || item.empty() ? 0xFFFF
                                                                         : uint16_t(std::strtoul(item.c_str(), nullptr, 0));
            pos = end + 1;
        }
    }
    return info;
}

// The sizes must add up to kSocketRecordBytes: 14 bytes up to the date, 14 for the counts and
// flag, 10 zeros and 128 for the pins make 166.
std::string SocketRecord(const SimSite& site) {
    const SimSocketInfo info = SocketInfoOf(site.Config());
    char serial[7] = {};
    std::memcpy(serial, info.Serial.data(), std::min<size_t>(info.Serial.size(), 7));
    ByteWriter w;
    w.U16(info.AdapterId).Raw(serial, 7).U8(info.Version).U8(info.Sites).Raw(info.Date, 3);
    w.U32(info.LimitCount).U32(info.CurrentCount).U8(info.Flag).U8(0).U32(info.FailCount);
    w.Bytes(std::string(10, '\0'));
    for (uint16_t pin : info.Pins) w.U16(pin);
    return w.Take();
}

}  // namespace progsim
