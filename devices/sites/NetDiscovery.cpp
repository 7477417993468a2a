/*
 * Finds programmers and changes their settings over UDP broadcast, and converts between fixed-size
 * wire records and the site record. The build functions put a payload behind a common header, and
 * the parse functions check that header before copying anything out. Search and configuration each
 * open their own socket, broadcast one request and pass the replies through a shared receive loop.
 * CheckSetConfigReply then compares a configuration reply with its request.
 */
#include "devices/sites/NetDiscovery.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "devices/sites/SiteUtil.h"
#include "devices/link/UdpSocket.h"

// The length is bounded by the field size because a field filled to its last byte carries no
// terminating zero.
CString GetFieldText(const char* field, size_t size) {
    return CString(field, int(strnlen(field, size)));
}

// Clears the whole field first so no old bytes follow the text, then keeps the last byte zero: an
// 8-byte field takes at most 7 characters. A null text leaves the field empty, and the size test
// keeps size - 1 from wrapping at zero.
void SetFieldText(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text && size) std::memcpy(field, text, std::min(std::strlen(text), size - 1));
}

namespace {
// The text fields a programmer reports, each with its place in the site record.
struct NetTextField {
    CString SiteInfo::*Site;
    size_t Offset;
    size_t Size;
};
#define NET_TEXT_FIELD(member) NetTextField{&SiteInfo::member, offsetof(SiteNetInfo, member), sizeof(SiteNetInfo::member)}
const NetTextField kNetTextFields[] = {
    NET_TEXT_FIELD(SN),         NET_TEXT_FIELD(Alias),     NET_TEXT_FIELD(Type),      NET_TEXT_FIELD(EnterMode),
    NET_TEXT_FIELD(FwVersion),  NET_TEXT_FIELD(FwDate),    NET_TEXT_FIELD(SvnVersion), NET_TEXT_FIELD(BootVersion),
    NET_TEXT_FIELD(FlashSize),  NET_TEXT_FIELD(HwVersion), NET_TEXT_FIELD(MAC),       NET_TEXT_FIELD(IP),
    NET_TEXT_FIELD(NetMask),    NET_TEXT_FIELD(Gateway),   NET_TEXT_FIELD(DNS),       NET_TEXT_FIELD(PCIP),
    NET_TEXT_FIELD(PCName),
};
#undef NET_TEXT_FIELD
}  // namespace

void SiteFromNetInfo(SiteInfo& site, const SiteNetInfo& info) {
    const char* base = reinterpret_cast<const char*>(&info);
    for (const NetTextField& f : kNetTextFields) site.*f.Site = GetFieldText(base + f.Offset, f.Size);
    site.State = info.State;
    site.DHCP = info.DHCP;
    site.AdpNum = GetSiteAdapterNum(site);
    site.Setting = info.Setting;
}

void NetInfoFromSite(SiteNetInfo& info, const SiteInfo& site) {
    info = SiteNetInfo{};
    char* base = reinterpret_cast<char*>(&info);
    for (const NetTextField& f : kNetTextFields) SetFieldText(base + f.Offset, f.Size, site.*f.Site);
    info.State = site.State;
    info.DHCP = site.DHCP;
    info.Setting = site.Setting;
}

namespace {
// Writes the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// n counts the payload alone; the buffer starts zeroed, so the four bytes after the payload stay
// zero.
std::vector<uint8_t> Message(uint32_t dir, uint32_t cmd, const void* payload, uint32_t n) {
    std::vector<uint8_t> m(kUdpHeaderSize + n + 4, 0);
    PutU32(m, 0, dir);
    PutU32(m, 4, cmd);
    PutU32(m, 8, n);
    if (n) std::memcpy(m.data() + kUdpHeaderSize, payload, n);
    return m;
}
}  // namespace

std::vector<uint8_t> BuildSearchRequest() { return Message(UDP_DIR_PC, UDP_CMD_SEARCH, nullptr, 0); }

std::vector<uint8_t> BuildSetConfigRequest(uint8_t netChanged, const SiteNetInfo& info) {
    SiteNetConfig cfg;
    cfg.Value = 1;
    cfg.NetChanged = netChanged;
    cfg.Info = info;
    return Message(UDP_DIR_PC, UDP_CMD_SET_CONFIG, &cfg, sizeof(cfg));
}

std::vector<uint8_t> BuildNetInfoReply(const SiteNetInfo& info) {
    return Message(UDP_DIR_DEVICE, UDP_CMD_REPLY, &info, sizeof(info));
}

// The stated payload size must equal the record's exactly, though a longer datagram is accepted.
// On false, info is left untouched.
bool ParseNetInfoReply(const uint8_t* data, size_t length, SiteNetInfo& info) {
    if (!data || length < kUdpReplySize) return false;
    if (GetU32(data) != UDP_DIR_DEVICE || GetU32(data + 4) != UDP_CMD_REPLY ||
        GetU32(data + 8) != sizeof(SiteNetInfo))
        return false;
    std::memcpy(&info, data + kUdpHeaderSize, sizeof(info));
    return true;
}

// command is set as soon as the direction fits, even when the result is then false; config is
// filled only for a configuration request.
bool ParsePCRequest(const uint8_t* data, size_t length, uint32_t& command, SiteNetConfig& config) {
    if (!data || length < kUdpSearchSize || GetU32(data) != UDP_DIR_PC) return false;
    command = GetU32(data + 4);
    const uint32_t n = GetU32(data + 8);
    if (command == UDP_CMD_SEARCH) return true;
    if (command == UDP_CMD_SET_CONFIG && n == sizeof(SiteNetConfig) && length >= kUdpSetConfigSize) {
        std::memcpy(&config, data + kUdpHeaderSize, sizeof(config));
        return true;
    }
    return false;
}

namespace {
using Clock = std::chrono::steady_clock;

// Receives replies until silence, failure, the overall bound, or onReply says stop. With
// foreign, a reply whose sender is not the address it names is counted there and dropped;
// with a peer, a reply sent from any other address is dropped.
void ReceiveReplies(CUdpSocket& sock, const NetScanOptions& o, const std::function<bool(const SiteNetInfo&)>& onReply,
                    int* foreign = nullptr, const std::string* peer = nullptr) {
    // A negative limit counts as zero, and the loop then returns before its first receive.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(o.MaxDurationMs, 0));
    std::vector<uint8_t> buf(kUdpReplySize);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        std::string from;
        // Each wait is cut to the time left: with 300 ms left and a 1000 ms receive time-out it
        // asks for 300 ms, so steady traffic cannot stretch the overall limit.
        const int n =
            sock.ReceiveFrom(buf.data(), buf.size(), int(std::min<long long>(left, o.ReceiveTimeoutMs)), &from);
        if (n < 0) return;
        SiteNetInfo info;
        if (!ParseNetInfoReply(buf.data(), size_t(n), info)) continue;
        if (peer && from != *peer) continue;
        if (foreign && NET_FIELD_TEXT(info, IP) != from.c_str()) {
            ++*foreign;
            continue;
        }
        if (!onReply(info)) return;
    }
}
}  // namespace

int UdpSearch(const NetScanOptions& o, const std::function<bool(const SiteNetInfo&)>& onReply, int* foreign) {
    // Counted locally so that the sender check in ReceiveReplies applies even when the caller
    // passes no counter.
    int dropped = 0;
    if (foreign) *foreign = 0;
    CUdpSocket sock;
    if (!sock.Open(o.BindAddr, o.PCPort, true)) return -33;
    const std::vector<uint8_t> req = BuildSearchRequest();
    if (sock.SendTo(o.BroadcastAddr, o.DevicePort, req.data(), req.size()) < int(req.size())) return -33;
    ReceiveReplies(sock, o, onReply, &dropped);
    if (foreign) *foreign = dropped;
    return 0;
}

// The request goes out by broadcast, so the answer is picked by sender address and serial number.
// Gives -33 when the socket does not open or the send falls short, and -38 when no matching answer
// came; reply is written only on success.
int UdpSetConfig(const NetScanOptions& o, uint8_t netChanged, const SiteNetInfo& request, const std::string& peer,
                 SiteNetInfo& reply) {
    CUdpSocket sock;
    if (!sock.Open(o.BindAddr, o.PCPort, true)) return -33;
    const std::vector<uint8_t> req = BuildSetConfigRequest(netChanged, request);
    if (sock.SendTo(o.BroadcastAddr, o.DevicePort, req.data(), req.size()) < int(req.size())) return -33;
    const CString sn = NET_FIELD_TEXT(request, SN);
    bool found = false;
    ReceiveReplies(sock, o, [&](const SiteNetInfo& info) {
        if (NET_FIELD_TEXT(info, SN) != sn) return true;
        reply = info;
        found = true;
        return false;
    }, nullptr, &peer);
    return found ? 0 : -38;
}

int CheckSetConfigReply(uint8_t netChanged, const SiteNetInfo& request, const SiteNetInfo& reply, SiteInfo& site) {
    if (NET_FIELD_TEXT(reply, Alias) != NET_FIELD_TEXT(request, Alias) ||
        reply.Setting.Backlight != request.Setting.Backlight || reply.Setting.Buzzer != request.Setting.Buzzer ||
        reply.Setting.ShowTime != request.Setting.ShowTime)
        return -38;
    if (!netChanged) return 0;
    // Under DHCP the address is not the requester's choice, so the reported values are taken into
    // the site instead of being compared. Without it they must come back as requested, and site
    // stays unchanged.
    if (reply.DHCP) {
        site.IP = NET_FIELD_TEXT(reply, IP);
        site.NetMask = NET_FIELD_TEXT(reply, NetMask);
        site.Gateway = NET_FIELD_TEXT(reply, Gateway);
        site.DNS = NET_FIELD_TEXT(reply, DNS);
        return 0;
    }
    if (NET_FIELD_TEXT(reply, IP) != NET_FIELD_TEXT(request, IP) ||
        NET_FIELD_TEXT(reply, Gateway) != NET_FIELD_TEXT(request, Gateway) ||
        NET_FIELD_TEXT(reply, DNS) != NET_FIELD_TEXT(request, DNS) ||
        NET_FIELD_TEXT(reply, NetMask) != NET_FIELD_TEXT(request, NetMask))
        return -38;
    return 0;
}
