/*
 * Frames and checks the serial-number server's packets and decodes three kinds of payload: grouped
 * serial-number data, JSON parameters and UID check replies. A packet is two mark bytes, a
 * command, a little-endian length, the payload and a closing sum byte. The parsers take a payload
 * without that frame and don't check it themselves, so CheckPacket has to run on the whole packet
 * first. The UID check parser uses ReadSNGroups to find where each socket's data ends. The
 * functions keep no state between calls.
 */
#include "perchip/snserver/SNPacket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <json/json.h>

#include "foundation/JsonText.h"

namespace snnet {

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a plain int
// would reach the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// A hexadecimal text ("0x" optional) of at most `bits` bits.
bool ParseHex(const std::string& text, int bits, uint64_t& out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    // strtoull would accept a sign or leading space, and turn "-1" into the largest 64-bit value.
    if (s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 16);
    if (errno != 0 || end == s || *end != '\0') return false;
    // The width test comes first because shifting a 64-bit value by 64 is undefined.
    if (bits < 64 && v >> bits) return false;
    out = v;
    return true;
}

bool ParseDecimal(const std::string& text, uint32_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

uint8_t Sum8(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + data[i]);
    return sum;
}

// With a null payload and a nonzero length, the payload bytes stay zero and are still counted in
// the length and the sum.
std::vector<uint8_t> BuildPacket(uint8_t command, uint32_t length, const uint8_t* payload) {
    std::vector<uint8_t> p(kHeaderSize + length + 1);
    p[0] = 0x43;
    p[1] = 0x53;
    p[2] = command;
    for (int i = 0; i < 4; ++i) p[3 + i] = uint8_t(length >> (8 * i));
    if (length && payload) memcpy(p.data() + kHeaderSize, payload, length);
    p.back() = Sum8(p.data(), p.size() - 1);
    return p;
}

bool CheckPacket(const uint8_t* packet, size_t length) {
    if (!packet || length < kHeaderSize + 1) return false;
    if (packet[0] != 0x43 || packet[1] != 0x53) return false;
    // Added in 64 bits so that a length field near 0xFFFFFFFF can't wrap round and match a short
    // packet.
    if (uint64_t(U32(packet + 3)) + kHeaderSize + 1 != length) return false;
    return Sum8(packet, length - 1) == packet[length - 1];
}

// On success, used is the bytes consumed, count included: one group of 4 bytes gives 4 + 12 + 4 =
// 20. On failure used stays 0, but groups keeps those already read.
bool ReadSNGroups(const uint8_t* data, size_t length, std::vector<SNGroup>& groups, size_t& used) {
    groups.clear();
    used = 0;
    if (!data || length < 4) return false;
    const uint32_t count = U32(data);
    size_t pos = 4;
    for (uint32_t g = 0; g < count; ++g) {
        // pos never passes length, so this unsigned subtraction can't wrap; comparing pos + Size
        // instead could overflow where size_t is 32 bits.
        if (length - pos < 12) return false;
        SNGroup group;
        group.Address = U64(data + pos);
        group.Size = U32(data + pos + 8);
        pos += 12;
        if (length - pos < group.Size) return false;
        group.Offset = pos;
        pos += group.Size;
        groups.push_back(group);
    }
    used = pos;
    return true;
}

bool ParseParameters(const uint8_t* payload, size_t length, SNParameters& out) {
    const CString text = PayloadText(payload, length);
    Json::Value root;
    if (!jsontext::Parse(text.GetString(), root) || !root.isObject()) return false;
    if (!root.isMember("UIDEn") || !root.isMember("SNTCalc") || !root.isMember("SNGroup") ||
        !root["SNInfo"].isArray())
        return false;
    // Filled apart from out, so a failed parse leaves the caller's parameters untouched.
    SNParameters p;
    p.UIDEn = jsontext::AsText(root["UIDEn"]);
    if (!ParseDecimal(jsontext::AsText(root["SNGroup"]), p.GroupCount)) return false;
    for (const Json::Value& item : root["SNInfo"]) {
        if (!item.isObject()) return false;
        uint64_t location = 0, len = 0;
        // Locations and lengths are read as hexadecimal even without "0x", unlike the decimal
        // group count: "10" means 16 here.
        if (!ParseHex(jsontext::AsText(item["SNLocation"]), 64, location)) return false;
        if (!ParseHex(jsontext::AsText(item["SNLen"]), 32, len)) return false;
        p.Layout.push_back({location, uint32_t(len)});
    }
    out = std::move(p);
    return true;
}

bool ParseUIDCheckReply(const uint8_t* payload, size_t length, UIDCheckReply& out, CString& why) {
    out = UIDCheckReply();
    if (!payload || length < 4) {
        why = "the reply is shorter than its block length";
        return false;
    }
    const uint64_t a = U32(payload);
    // The block length excludes its own four bytes. At least 2 are needed because the mask is read
    // from the block's second byte.
    if (a < 2 || a > length - 4) {
        why.Format("block length %llu does not fit the %zu bytes present", static_cast<unsigned long long>(a),
                   length);
        return false;
    }
    const size_t end = 4 + size_t(a);
    out.Mask = payload[5];
    size_t pos = 6;
    int entries = 0;
    while (pos < end && entries < 8) {
        const uint8_t s = payload[pos++];
        ++entries;
        if (s < 1 || s > 8) {
            why.Format("socket number %u is not 1 to 8", unsigned(s));
            return false;
        }
        // A socket whose mask bit is clear has only its number in the block. With mask 0x05 and
        // sockets 1, 2 and 3, data follows 1 and 3 but not 2.
        if (!(out.Mask & (1u << (s - 1)))) continue;
        std::vector<SNGroup> groups;
        size_t used = 0;
        if (!ReadSNGroups(payload + pos, end - pos, groups, used)) {
            why.Format("the serial number of socket %u runs past the block", unsigned(s));
            return false;
        }
        out.Sockets.push_back(s);
        // The copy starts at the group count, so ReadSNGroups can parse it again by itself.
        out.SNData.emplace_back(payload + pos, payload + pos + used);
        pos += used;
    }
    // Catches bytes remaining after the eighth entry, which also ends the loop.
    if (pos != end) {
        why.Format("%zu bytes of the block are left over", end - pos);
        return false;
    }
    out.Text = PayloadText(payload + end, length - end);
    return true;
}

// Stops at the first zero byte or at length, so the payload needs no terminator.
CString PayloadText(const uint8_t* payload, size_t length) {
    if (!payload || !length) return CString();
    const void* nul = memchr(payload, 0, length);
    const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - payload) : length;
    return CString(std::string(reinterpret_cast<const char*>(payload), n));
}

}  // namespace snnet
