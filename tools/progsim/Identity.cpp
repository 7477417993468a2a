/*
 * Builds the byte strings in which a site describes itself from the values its callers pass in,
 * and keeps no state of its own. Integers go out through the Append functions, low byte first. The
 * payload functions put their fields one after another without tags or names, so the order of the
 * calls is the format.
 */
#include "tools/progsim/Identity.h"

#include <cstring>

namespace progsim {

void AppendU16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void AppendU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void AppendU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}

namespace {
void AppendText(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}
}  // namespace

std::string BuildSiteInfoData(const NetRecord& r, bool oldSettings, const std::string& sdJson) {
    std::string d;
    AppendText(d, PS_FIELD(r, SN));
    AppendText(d, PS_FIELD(r, Alias));
    AppendText(d, PS_FIELD(r, Type));
    AppendText(d, PS_FIELD(r, EnterMode));
    AppendU32(d, r.State);
    for (const std::string& t : {PS_FIELD(r, FwVersion), PS_FIELD(r, FwDate), PS_FIELD(r, SvnVersion),
                                 PS_FIELD(r, BootVersion), PS_FIELD(r, FlashSize), PS_FIELD(r, HwVersion)})
        AppendText(d, t);
    for (const std::string& t : {PS_FIELD(r, MAC), PS_FIELD(r, IP), PS_FIELD(r, NetMask), PS_FIELD(r, Gateway),
                                 PS_FIELD(r, DNS), PS_FIELD(r, PCIP), PS_FIELD(r, PCName)})
        AppendText(d, t);
    AppendU32(d, r.DHCP);
    // Copied as raw bytes from inside the record, so NetRecord's layout must agree with
    // kSettingsOffset and hold at least 20 bytes from there.
    const char* settings = reinterpret_cast<const char*>(&r) + kSettingsOffset;
    if (oldSettings) {
        d.append(settings, 11);
        return d;
    }
    d.append(settings, 20);
    if (!sdJson.empty()) AppendText(d, sdJson);
    return d;
}

std::string BtmBoardInfoPayload(uint32_t flag, const std::string& name) {
    std::string d;
    AppendU32(d, flag);
    char field[16] = {};
    // At most 15 characters go into a zeroed field, so a NUL is left at the end: a 20-character
    // name loses its last five.
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 15));
    d.append(field, sizeof(field));
    return d;
}

std::string BtmBoardUIDPayload(uint64_t uid) {
    std::string d;
    AppendU64(d, uid);
    return d;
}

std::string SingleUIDPayload(const std::string& uid) {
    std::string d;
    AppendU16(d, uint16_t(uid.size()));
    AppendU16(d, uint16_t(uid.size()));
    return d + uid;
}

// The caller must pass eight UIDs of size bytes each, joined in uids; the lengths are not compared
// here.
std::string AllUIDPayload(uint16_t size, uint8_t active, uint8_t success, const std::string& uids) {
    std::string d;
    AppendU16(d, size);
    d += char(active);
    d += char(success);
    return d + uids;
}

}  // namespace progsim
