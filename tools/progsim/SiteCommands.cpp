/*
 * Answers the identity commands of a simulated site out of one SiteIdentity per SimSite, which
 * IdentityOf builds from the configuration and caches. A custom command enters at OnCustom, which
 * unpacks tag and payload, finds the handler in the table filled by RegisterTag and returns that
 * handler's reply; query handlers first push their data to the PC through SendBack. The tag table
 * and the identity cache have a lock each, and the identity's own Lock guards the fields the
 * handlers write. Commands and tags are registered by constructors of static objects, and
 * StartDiscovery hands discovery the same NetIdentity objects the commands use.
 */
#include "tools/progsim/SiteCommands.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "tools/progsim/Download.h"
#include "tools/progsim/Identity.h"
#include "tools/progsim/Production.h"

namespace progsim {

namespace {
constexpr uint32_t kGetSiteInfo = 15, kRelease = 25, kCustom = 163;
constexpr uint32_t kTagPCInfo = 0x20000000, kTagNetSettings = 0x20000001, kTagBtmBoard = 0x20000100,
                   kTagChipUID = 0x20000300, kTagAllChipUID = 0x20000304, kTagSNCheckRet = 0x20000305,
                   kTagBtmBoardUID = 0x20000502;
constexpr uint8_t kStatusRefused = 0xFF;

// Function-local statics, because RegisterTag runs from static constructors in several source
// files, whose order is not fixed: the first call creates the mutex and the table, whichever file
// comes first.
std::mutex& TagLock() {
    static std::mutex m;
    return m;
}
std::map<uint32_t, TagHandlerFn>& Tags() {
    static std::map<uint32_t, TagHandlerFn> t;
    return t;
}

std::mutex& IdLock() {
    static std::mutex m;
    return m;
}
// Keyed by the site's address. The values are shared pointers so that a handler still using an
// identity keeps it alive after the entry is replaced or erased.
std::map<const SimSite*, std::shared_ptr<SiteIdentity>>& Ids() {
    static std::map<const SimSite*, std::shared_ptr<SiteIdentity>> m;
    return m;
}

std::string Extra(const SiteConfig& c, const char* key, const std::string& dflt = "") {
    auto it = c.Extra.find(key);
    return it == c.Extra.end() ? dflt : it->second;
}
// Base 0 accepts decimal, 0x hex and 0-prefixed octal. A missing key and a key with an empty value
// both give dflt; text that does not start with a number gives 0.
uint64_t ExtraNumber(const SiteConfig& c, const char* key, uint64_t dflt) {
    const std::string v = Extra(c, key);
    if (v.empty()) return dflt;
    return std::strtoull(v.c_str(), nullptr, 0);
}

Reply Status(uint8_t s) {
    Reply r;
    r.Status = s;
    return r;
}

// Bit 0 stands for socket 1, so one socket gives 0x01 and four give 0x0F. Eight or more are
// answered apart, which also keeps the shift below the width of the type.
uint32_t SocketMask(const SiteConfig& c) { return c.Sockets >= 8 ? 0xFF : (1u << c.Sockets) - 1; }
}  // namespace

// A second registration of the same tag replaces the first.
void RegisterTag(uint32_t tag, TagHandlerFn handler) {
    std::lock_guard<std::mutex> lock(TagLock());
    Tags()[tag] = std::move(handler);
}

// The record is zeroed first, so fields not set here read as zero or empty text.
NetRecord MakeNetRecord(const SiteConfig& c) {
    NetRecord r;
    std::memset(&r, 0, sizeof(r));
    PS_SET_FIELD(r, SN, c.SN);
    PS_SET_FIELD(r, Alias, c.Alias);
    // A configured model wins; without one a single-socket site leaves the type empty and other
    // socket counts report KX200.
    PS_SET_FIELD(r, Type, !c.Model.empty() ? c.Model : (c.Sockets == 1 ? std::string() : std::string("KX200")));
    PS_SET_FIELD(r, EnterMode, Extra(c, "enter", "Normal"));
    r.State = uint32_t(ExtraNumber(c, "state", 0));
    PS_SET_FIELD(r, FwVersion, c.Firmware);
    PS_SET_FIELD(r, FwDate, Extra(c, "fwdate", "2024-01-01"));
    PS_SET_FIELD(r, SvnVersion, "1000");
    PS_SET_FIELD(r, BootVersion, "B1.00");
    PS_SET_FIELD(r, FlashSize, "256MB");
    PS_SET_FIELD(r, HwVersion, "H1.0");
    char mac[32];
    // The 02 at the front marks a locally administered address. The last two bytes are the length
    // of the serial number and the low byte of its hash, so SIM10000001 (11 characters) gives 0B
    // in the fifth place; the hash byte depends on the standard library and must not be expected
    // as a fixed value.
    std::snprintf(mac, sizeof(mac), "02:00:00:00:%02X:%02X", unsigned(c.SN.size()) & 0xFF,
                  unsigned(std::hash<std::string>()(c.SN) & 0xFF));
    PS_SET_FIELD(r, MAC, mac);
    PS_SET_FIELD(r, IP, c.Ip);
    PS_SET_FIELD(r, NetMask, "255.0.0.0");
    PS_SET_FIELD(r, Gateway, "127.0.0.1");
    PS_SET_FIELD(r, DNS, "127.0.0.1");
    r.Year = 2024;
    r.Month = 1;
    r.Day = 1;
    r.Backlight = 1;
    r.Buzzer = 1;
    r.ShowTime = 1;
    return r;
}

std::string SimChipUID(const std::string& sn, uint32_t socket) {
    std::string uid(8, '\0');
    // Each byte is a serial character XORed with socket * 0x11 + i, and a short serial repeats.
    // With a serial starting "SI", socket 1 begins 0x53 ^ 0x11 = 0x42, 0x49 ^ 0x12 = 0x5B, while
    // socket 2 begins 0x53 ^ 0x22 = 0x71.
    for (size_t i = 0; i < uid.size(); ++i)
        uid[i] = char((sn.empty() ? 0x5A : uint8_t(sn[i % sn.size()])) ^ uint8_t(socket * 0x11 + i));
    return uid;
}

std::string JobChipUID(const SimSite& site, uint32_t socket) {
    const SiteConfig& c = site.Config();
    std::string uid = SimChipUID(c.SN, socket);
    // The job count is XORed into the first four bytes, low byte first. Before the first job it is
    // 0 and the UID equals SimChipUID; after three jobs only byte 0 differs, by 0x03.
    if (ExtraNumber(c, "newchips", 0)) {
        const uint32_t load = GetDownloadState(site).ProgramJobs;
        for (size_t i = 0; i < 4; ++i) uid[i] = char(uint8_t(uid[i]) ^ uint8_t(load >> (8 * i)));
    }
    return uid;
}

// The cached identity is reused only while serial number and address still match; otherwise a
// fresh one takes its slot, without the PC name, release count and check results of the old one.
// Lookup and building share one lock, so two sessions asking at the same time get the same object.
std::shared_ptr<SiteIdentity> IdentityOf(SimSite& site) {
    std::lock_guard<std::mutex> lock(IdLock());
    auto& slot = Ids()[&site];
    const SiteConfig& c = site.Config();
    // A site made later at the same address is another site.
    if (slot && slot->MadeFor == c.SN + "@" + c.Ip) return slot;
    auto id = std::make_shared<SiteIdentity>();
    id->MadeFor = c.SN + "@" + c.Ip;
    id->Net = std::make_shared<NetIdentity>(MakeNetRecord(c));
    id->Net->SetHeldCounter(site.HeldCounter());
    id->OldSettings = Extra(c, "oldsettings") == "1";
    id->SDJson = Extra(c, "sdjson");
    id->SiteInfoCut = uint32_t(ExtraNumber(c, "siteinfocut", 0));
    // Only the word "none" means no board: the key given with an empty value still makes a board,
    // with an empty name. Without a board the UID keeps its default of all ones.
    const std::string board = Extra(c, "btmboard", "none");
    if (board != "none") {
        id->BtmBoardFlag = 1;
        id->BtmBoardName = board;
        id->BtmBoardUID = ExtraNumber(c, "btmuid", 0x0123456789ABCDEFull);
    }
    id->UIDFailMask = uint8_t(ExtraNumber(c, "uidfail", 0));
    id->AllUIDFail = ExtraNumber(c, "alluidfail", 0) != 0;
    slot = id;
    return slot;
}

// Sessions already holding the identity keep it; the next IdentityOf call builds a new one from
// the configuration.
void ForgetIdentity(SimSite& site) {
    std::lock_guard<std::mutex> lock(IdLock());
    Ids().erase(&site);
}

bool StartDiscovery(Discovery& discovery, const std::vector<SimSite*>& sites, std::string* error) {
    // The site's own NetIdentity is passed, not a copy of its record, and all sites are added
    // before Start.
    for (SimSite* s : sites) discovery.AddSite({s->Config().Ip, IdentityOf(*s)->Net});
    return discovery.Start(error);
}

// ---- commands -----------------------------------------------------------------------

static Reply OnGetSiteInfo(Session& s, const Command&) {
    auto id = IdentityOf(s.Site());
    Reply r;
    r.Data = BuildSiteInfoData(id->Net->Get(), id->OldSettings, id->SDJson);
    // A cut of 0 means the reply stays whole, and a reply already shorter than the cut is not
    // padded.
    if (id->SiteInfoCut && r.Data.size() > id->SiteInfoCut) r.Data.resize(id->SiteInfoCut);
    return r;
}

static Reply OnRelease(Session& s, const Command&) {
    auto id = IdentityOf(s.Site());
    std::lock_guard<std::mutex> lock(id->Lock);
    ++id->Releases;
    return Reply();
}

// The parameter is a u32 tag, a u32 payload length, then the payload. The size test comes first,
// so that size() - 8 cannot wrap around; bytes beyond the stated length are dropped before the
// handler sees them.
static Reply OnCustom(Session& s, const Command& c) {
    if (c.Param.size() < 8) return Status(kStatusRefused);
    uint32_t tag = 0, length = 0;
    std::memcpy(&tag, c.Param.data(), 4);
    std::memcpy(&length, c.Param.data() + 4, 4);
    if (length > c.Param.size() - 8) return Status(kStatusRefused);
    TagHandlerFn handler;
    {
        // The handler is copied out and run after the lock is released, so a slow one does not
        // hold up other sessions, and a handler could itself call RegisterTag without a deadlock.
        std::lock_guard<std::mutex> lock(TagLock());
        auto it = Tags().find(tag);
        if (it != Tags().end()) handler = it->second;
    }
    if (!handler) return Status(kStatusRefused);
    return handler(s, tag, c.Param.substr(8, length));
}

static const CommandRegistrar kRegGetSiteInfo(kGetSiteInfo, OnGetSiteInfo);
static const CommandRegistrar kRegRelease(kRelease, OnRelease);
static const CommandRegistrar kRegCustom(kCustom, OnCustom);

// ---- tags -----------------------------------------------------------------------------

namespace {
// The answer of a query tag: the programmer sends the tag back with the data while the
// command runs, then ends the command.
Reply SendBack(Session& s, uint32_t tag, const std::string& data) {
    Answer a;
    if (!s.SendTag(tag, data, &a)) return Status(kStatusRefused);
    return Reply();
}

struct TagRegistrations {
    TagRegistrations() {
        RegisterTag(kTagPCInfo, [](Session& s, uint32_t, std::string_view p) {
            // 64 bytes of PC name, then 32 bytes of address text.
            if (p.size() < 96) return Status(kStatusRefused);
            auto id = IdentityOf(s.Site());
            std::lock_guard<std::mutex> lock(id->Lock);
            id->PCName = FieldText(p.data(), 64);
            id->PCIP = FieldText(p.data() + 64, 32);
            return Reply();
        });
        RegisterTag(kTagNetSettings, [](Session& s, uint32_t, std::string_view p) {
            // Byte 1 goes to Apply along with the record, which starts at byte 2; it is copied out
            // because it is not aligned there.
            if (p.size() < 2 + sizeof(NetRecord)) return Status(kStatusRefused);
            NetRecord requested;
            std::memcpy(&requested, p.data() + 2, sizeof(requested));
            auto id = IdentityOf(s.Site());
            // The record must carry the serial number the site has now; one meant for another
            // programmer changes nothing.
            if (PS_FIELD(requested, SN) != PS_FIELD(id->Net->Get(), SN)) return Status(kStatusRefused);
            id->Net->Apply(uint8_t(p[1]), requested);
            return Reply();
        });
        RegisterTag(kTagBtmBoard, [](Session& s, uint32_t tag, std::string_view) {
            auto id = IdentityOf(s.Site());
            return SendBack(s, tag, BtmBoardInfoPayload(id->BtmBoardFlag, id->BtmBoardName));
        });
        RegisterTag(kTagBtmBoardUID, [](Session& s, uint32_t tag, std::string_view) {
            auto id = IdentityOf(s.Site());
            return SendBack(s, tag, BtmBoardUIDPayload(id->BtmBoardUID));
        });
        RegisterTag(kTagChipUID, [](Session& s, uint32_t tag, std::string_view p) {
            if (p.size() < 4) return Status(kStatusRefused);
            uint32_t socket = 0;
            std::memcpy(&socket, p.data(), 4);
            auto id = IdentityOf(s.Site());
            const uint32_t mask = SocketMask(s.Config());
            // The range test must stay in front: socket 0 would otherwise shift by a huge count.
            // With one socket the mask is 0x01 and socket 2 is refused; with uidfail=4 socket 3
            // is.
            if (socket < 1 || socket > 8 || !(mask & (1u << (socket - 1))) || (id->UIDFailMask & (1u << (socket - 1))))
                return Status(kStatusRefused);
            return SendBack(s, tag, SingleUIDPayload(JobChipUID(s.Site(), socket)));
        });
        RegisterTag(kTagAllChipUID, [](Session& s, uint32_t tag, std::string_view) {
            auto id = IdentityOf(s.Site());
            if (id->AllUIDFail) return Status(kStatusRefused);
            const uint8_t active = uint8_t(SocketMask(s.Config()));
            std::string uids;
            // UIDs for eight sockets go out whatever the site has, 64 bytes in all, and the two
            // masks say which count. With eight sockets and uidfail=4 they are 0xFF and 0xFB.
            for (uint32_t socket = 1; socket <= 8; ++socket) uids += JobChipUID(s.Site(), socket);
            return SendBack(s, tag, AllUIDPayload(8, active, uint8_t(active & ~id->UIDFailMask), uids));
        });
        RegisterTag(kTagSNCheckRet, [](Session& s, uint32_t, std::string_view p) {
            if (p.size() < 4) return Status(kStatusRefused);
            uint32_t count = 0;
            std::memcpy(&count, p.data(), 4);
            // Each entry is three u32 words, so two entries need a payload of 28 bytes. The
            // product is taken in 64 bits, so a huge count cannot wrap round to a matching size.
            if (uint64_t(count) * 12 != p.size() - 4) return Status(kStatusRefused);
            auto id = IdentityOf(s.Site());
            {
                // Only the copy is made under the lock; the exchange with the PC further down runs
                // without it.
                std::lock_guard<std::mutex> lock(id->Lock);
                id->SNCheckResults.assign(count * 3, 0);
                if (count) std::memcpy(id->SNCheckResults.data(), p.data() + 4, size_t(count) * 12);
            }
            // "snverify=1": the words are a layout {u64 location, u32 length} to read back;
            // the chips' bytes there (socket k: k repeated) go out as a check request.
            auto extra = s.Config().Extra.find("snverify");
            if (extra == s.Config().Extra.end() || extra->second != "1") return Reply();
            const uint8_t mask = s.Config().Sockets >= 8 ? 0xFF : uint8_t((1u << s.Config().Sockets) - 1);
            std::vector<SNCheckRequestSocket> sockets;
            for (uint8_t k = 1; k <= 8; ++k) {
                if (!(mask & (1u << (k - 1)))) continue;
                SNCheckRequestSocket socket{k, {}};
                for (uint32_t i = 0; i < count; ++i) {
                    uint64_t location = 0;
                    uint32_t length = 0;
                    // Entry i starts at 4 + 12 * i with its length eight bytes later: for the
                    // second entry, offsets 16 and 24.
                    std::memcpy(&location, p.data() + 4 + size_t(i) * 12, 8);
                    std::memcpy(&length, p.data() + 12 + size_t(i) * 12, 4);
                    // The cap of 4096 bounds the memory that a length sent by the PC can claim.
                    socket.Records.push_back({location, std::string(std::min<uint32_t>(length, 4096), char(k))});
                }
                sockets.push_back(std::move(socket));
            }
            Answer a;
            if (!s.SendTag(kTagSNCheckRet, SNCheckPayload(0, mask, sockets), &a)) return Status(kStatusRefused);
            return Reply();
        });
    }
};
const TagRegistrations kTagRegistrations;
}  // namespace

}  // namespace progsim
