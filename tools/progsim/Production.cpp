/*
 * Answers for a site's production data: adapter counters and serial numbers, the status word, the
 * UID list and the serial-number check. Counters and adapter numbers are derived from the site's
 * config, where an Extra key replaces a default. For a counter or adapter query, a handler
 * registered during static initialisation builds the payload and passes it to SendBack, which
 * sends it as a tag of its own. SendJobProductionTags sends two further tags when the config asks
 * for them.
 */
#include "tools/progsim/Production.h"

#include <cstring>
#include <sstream>

#include "tools/progsim/Identity.h"
#include "tools/progsim/SiteCommands.h"
#include "tools/progsim/SimWire.h"

namespace progsim {

namespace {

std::string ExtraText(const SiteConfig& c, const char* key) {
    auto it = c.Extra.find(key);
    return it == c.Extra.end() ? std::string() : it->second;
}

// Empty items are skipped and take no place: "5,,7" gives {5, 7}, so the 7 belongs to the second
// adapter. Base 0 lets an item be decimal or, with 0x, hexadecimal.
std::vector<uint64_t> ExtraList(const SiteConfig& c, const char* key, int base) {
    std::vector<uint64_t> out;
    std::stringstream ss(ExtraText(c, key));
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(std::strtoull(item.c_str(), nullptr, base));
    return out;
}

Reply Status(uint8_t s) {
    Reply r;
    r.Status = s;
    return r;
}

// The status follows from SendTag's result alone; what the answer holds is not looked at.
Reply SendBack(Session& s, uint32_t tag, const std::string& data) {
    Answer a;
    if (!s.SendTag(tag, data, &a)) return Status(0xFF);
    return Reply();
}

}  // namespace

// A list may be shorter than the adapter count; the adapters after its end get defaults made from
// their position. With two adapters and adpcurrent=50, Current is 50 and then 2000.
std::vector<SimAdapter> SimAdapters(const SiteConfig& c) {
    const std::string n = ExtraText(c, "adapters");
    uint32_t count = n.empty() ? c.Sockets : uint32_t(std::strtoul(n.c_str(), nullptr, 0));
    if (count > 8) count = 8;
    const auto current = ExtraList(c, "adpcurrent", 0), limit = ExtraList(c, "adplimit", 0),
               fail = ExtraList(c, "adpfail", 0), sn = ExtraList(c, "adpsn", 16);
    std::vector<SimAdapter> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        SimAdapter& a = out[i];
        a.Current = i < current.size() ? uint32_t(current[i]) : 1000 * (i + 1);
        a.Limit = i < limit.size() ? uint32_t(limit[i]) : 100000;
        a.Fail = i < fail.size() ? uint32_t(fail[i]) : i;
        a.SN = i < sn.size() ? sn[i] : 0x5A000000ull + i + 1;
    }
    return out;
}

std::string CounterPayloadV1(const std::vector<SimAdapter>& adapters) {
    ByteWriter w;
    w.U32(uint32_t(adapters.size()));
    for (const auto& a : adapters) w.U32(a.Current).U32(a.Limit);
    return w.Take();
}

// An adapter takes 64 bytes, 13 of values and 51 of zeros, after a 4-byte head, so two adapters
// make 132 bytes.
std::string CounterPayloadV2(const std::vector<SimAdapter>& adapters) {
    ByteWriter w;
    w.U8(uint8_t(adapters.size())).U8(0).U16(0);
    for (const auto& a : adapters) {
        w.U32(a.Current).U32(a.Limit).U32(a.Fail).U8(a.Flag);
        w.Bytes(std::string(51, '\0'));
    }
    return w.Take();
}

std::string AdapterSNPayload(const SiteConfig& c) {
    // The serial numbers are read from the adapters' own memory, whatever the counters say.
    const auto adapters = SimAdapters(c);
    // Listed numbers win even in slots beyond the adapter count. With one number listed and two
    // adapters, slot 0 holds it, slot 1 the default 0x5A000002 and slots 2 to 7 all ones.
    const auto listed = ExtraList(c, "adpsn", 16);
    ByteWriter w;
    for (size_t i = 0; i < 8; ++i)
        w.U64(i < listed.size() ? listed[i] : i < adapters.size() ? adapters[i].SN : ~0ull);
    return w.Take();
}

std::string SNCheckPayload(uint8_t first, uint8_t mask, const std::vector<SNCheckRequestSocket>& sockets) {
    ByteWriter w;
    w.U8(first).U8(mask);
    for (const auto& s : sockets) {
        w.U8(s.Socket).U32(uint32_t(s.Records.size()));
        for (const auto& r : s.Records) w.U64(r.first).U32(uint32_t(r.second.size())).Bytes(r.second);
    }
    return w.Take();
}

uint32_t SimStatusWord(const SiteConfig& c) {
    const std::string v = ExtraText(c, "statusword");
    return v.empty() ? kStatusAllChipsOut : uint32_t(std::strtoul(v.c_str(), nullptr, 0));
}

void SendJobProductionTags(Session& s) {
    const SiteConfig& c = s.Config();
    // The shift is kept to fewer than 8 sockets, as shifting by 32 or more is undefined; 4 sockets
    // give 0x0F.
    const uint8_t mask = c.Sockets >= 8 ? 0xFF : uint8_t((1u << c.Sockets) - 1);
    if (ExtraText(c, "uidlist") == "1") {
        const std::string fail = ExtraText(c, "uidfail");
        const uint8_t failed = fail.empty() ? 0 : uint8_t(std::strtoul(fail.c_str(), nullptr, 0));
        std::string uids;
        // The payload has eight places, so sockets outside the mask get a UID too; the masks tell
        // them apart. With mask 0x0F, uidfail=0x02 gives the success mask 0x0D.
        for (uint32_t socket = 1; socket <= 8; ++socket) uids += SimChipUID(c.SN, socket);
        s.SendTag(kTagUIDList, AllUIDPayload(8, mask, uint8_t(mask & ~failed), uids));
    }
    if (ExtraText(c, "sncheck") == "1") {
        std::vector<SNCheckRequestSocket> sockets;
        for (uint8_t socket = 1; socket <= 8; ++socket)
            if (mask & (1u << (socket - 1))) sockets.push_back({socket, {{socket, "SN" + std::to_string(socket)}}});
        s.SendTag(kTagSNCheck, SNCheckPayload(0, mask, sockets));
    }
}

namespace {

// Status 0 and exactly four data bytes: the flag word.
Reply OnStatusQuery(Session& s, const Command&) {
    Reply r;
    r.Data = ByteWriter().U32(s.Site().TakeStatusWord()).Take();
    return r;
}
const CommandRegistrar kRegStatusQuery(kStatusQuery, OnStatusQuery);

struct ProductionTags {
    ProductionTags() {
        RegisterTag(kTagCounterV1, [](Session& s, uint32_t tag, std::string_view) {
            return SendBack(s, tag, CounterPayloadV1(SimAdapters(s.Config())));
        });
        // The firmware texts are compared character by character, so the version must be written
        // in the same form and digit width as the limit.
        RegisterTag(kTagCounterV2, [](Session& s, uint32_t tag, std::string_view) {
            // Firmware before V0.75 has only the first form.
            if (s.Config().Firmware < "V0.75") return Status(0xFF);
            return SendBack(s, tag, CounterPayloadV2(SimAdapters(s.Config())));
        });
        RegisterTag(kTagAdapterSN, [](Session& s, uint32_t tag, std::string_view) {
            return SendBack(s, tag, AdapterSNPayload(s.Config()));
        });
        // The site option: the command the PC's panel runs (4 bytes).
        RegisterTag(kTagSiteOption, [](Session& s, uint32_t, std::string_view p) {
            if (p.size() != 4) return Status(0xFF);
            uint32_t option = 0;
            std::memcpy(&option, p.data(), 4);
            s.Site().SetSiteOption(option);
            return Reply();
        });
    }
};
const ProductionTags kProductionTags;

}  // namespace

}  // namespace progsim
