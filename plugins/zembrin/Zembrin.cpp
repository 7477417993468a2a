// libzembrin.so: the reference master-card library. Each named file becomes a partition
// whose data is cut into 64 KiB chunks; the image carries the key section (zero key, flags
// 0x1F7), the partition list, the 291-byte card record (as the programmer's ExtCSD read
// gives it when the image is made, after the configuration was written to the card; zero
// without a programmer), and one byte-sum checksum record per partition code.
#include "plugins/zembrin/Zembrin.h"

#include <json/json.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#define ZEMBRIN_EXPORT __attribute__((visibility("default")))

namespace {

ZembrinLogFn g_log = nullptr;
ZembrinProgressFn g_progress = nullptr;
ZembrinProg g_prog{};
// Set by NV_SetChipInfo and required by NV_MMake; a rejected chip description clears it again.
bool g_chipSet = false;
// Stays 291 bytes long: NV_SetChipInfo zeroes it and OnCardRecord refuses any other length, so the
// card section of the image keeps its size.
std::string g_card(291, '\0');

void Say(const std::string& text) {
    if (g_log) g_log(text.c_str());
}

// CRC with polynomial 0x1021, start value 0, high bit first and no final inversion; empty data
// gives 0. The single byte 0x01 reaches 0x8000 after seven shifts, and the eighth pushes the bit
// out and leaves 0x1021.
uint16_t Crc16(const std::string& d) {
    uint16_t crc = 0;
    for (unsigned char c : d) {
        crc ^= uint16_t(c << 8);
        for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Appends the low n bytes of v (n at most 8), least significant first on every host: Put(s, 0x1F7,
// 4) adds F7 01 00 00.
void Put(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
}

bool Parse(const char* text, Json::Value& out) {
    if (!text) return false;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    try {
        return r->parse(text, text + std::strlen(text), &out, &errors) && out.isObject();
    } catch (const std::exception&) {
        return false;
    }
}

// The position in kNames is the code written to the image and the index of the checksum record, so
// the order must stay. Case is ignored: "gpp1" gives 4.
int PartitionCode(const std::string& name) {
    static const char* const kNames[] = {"USER", "BOOT1", "BOOT2", "RPMB", "GPP1", "GPP2", "GPP3", "GPP4"};
    for (int i = 0; i < 8; ++i)
        if (strcasecmp(kNames[i], name.c_str()) == 0) return i;
    return -1;
}

int OnCardRecord(void*, uint32_t, uint32_t length, const uint8_t* data) {
    if (length != 291) return 1;
    g_card.assign(reinterpret_cast<const char*>(data), length);
    return 0;
}

// Reads the card's record from the programmer (nothing to do without one): 0 or -2.
int ReadCard() {
    if (!g_prog.SendTag || !g_prog.RegisterTag) return 0;
    const uint8_t pos[4] = {1, 0, 0, 0};
    // The handler goes in before the request, so the answer finds it. The record arrives through
    // OnCardRecord, and NV_MMake uses g_card without waiting, so it has to be there when SendTag
    // returns.
    if (g_prog.RegisterTag(g_prog.Device, 0x10000101, nullptr, OnCardRecord) != 0 ||
        g_prog.SendTag(g_prog.Device, 0x10000101, sizeof pos, pos) != 0)
        return -2;
    return 0;
}

struct Part {
    std::string name;
    int code;
    uint64_t load;
    std::string data;
};

}  // namespace

extern "C" {

ZEMBRIN_EXPORT void NV_SeteMMCLog(ZembrinLogFn log, int) { g_log = log; }
ZEMBRIN_EXPORT void NV_SeteMMCProgress(ZembrinProgressFn progress, int) { g_progress = progress; }
// Copies the record, so the caller's own may go away, but Device must stay usable. Null empties
// the copy, and ReadCard then does nothing.
ZEMBRIN_EXPORT void NV_SetIProg(const ZembrinProg* prog) { g_prog = prog ? *prog : ZembrinProg{}; }

ZEMBRIN_EXPORT int NV_SetChipInfo(const char* json) {
    Json::Value v;
    g_chipSet = Parse(json, v) && v["Name"].isString();
    if (!g_chipSet) return -1;
    Say("Chip: " + v["Name"].asString());
    g_card.assign(291, '\0');
    return 0;
}

// Answers -1 without an accepted chip, a path or a JSON object, -3 for an unusable description, -4
// for a file or partition name, -2 for the card read and -5 for the write. The output is opened
// last, so the other failures leave an earlier image as it was.
ZEMBRIN_EXPORT int NV_MMake(const char* json, const char* imagePath) {
    Json::Value v;
    if (!g_chipSet || !imagePath || !Parse(json, v)) return -1;
    std::vector<Part> parts;
    auto addFile = [&](const std::string& path, const std::string& partition, uint64_t load) {
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        const int code = PartitionCode(partition);
        if (code < 0) return false;
        parts.push_back({partition, code, load, std::string(std::istreambuf_iterator<char>(f), {})});
        return true;
    };
    const std::string platform = v.get("Platform", "").asString();
    if (platform == "SeperatedBin") {
        const Json::Value& files = v["Files"];
        if (!files.isArray() || files.empty()) return -3;
        for (const Json::Value& e : files) {
            if (!e.isObject()) return -3;
            // Base 0 takes the notation from the text: "0x100" gives 256, "100" gives 100 and
            // "010" is octal 8.
            const uint64_t load = std::strtoull(e.get("LoadAddr", "0").asString().c_str(), nullptr, 0);
            if (!addFile(e.get("FilePath", "").asString(), e.get("Partition", "USER").asString(), load)) return -4;
        }
    } else if (platform == "Semtrel") {
        if (!addFile(v.get("BIN", "").asString(), "USER", 0)) return -4;
        Say("NVXML: " + v.get("NVXML", "").asString());
    } else {
        return -3;
    }
    // The card's ExtCSD as it is now, from the programmer when there is one (it has
    // written the configuration it was given to the card).
    if (ReadCard() != 0) return -2;

    std::string key, list, sums(56, '\0');
    key += '\0';
    Put(key, 0x1F7, 4);
    key.append(32, char(0xFF));  // the zero key scrambled with a zero mask
    Put(list, parts.size(), 4);
    uint32_t done = 0;
    for (const Part& p : parts) {
        list += p.name;
        list += '\0';
        Put(list, uint32_t(p.code), 4);
        Put(list, 0, 4);
        Put(list, p.load, 8);
        Put(list, p.data.size(), 8);
        Put(list, 0, 8);
        Put(list, 0, 4);
        // Rounds up: 0x10001 bytes make 2 chunks, the second of one byte, and an empty file makes
        // none.
        const uint32_t chunks = uint32_t((p.data.size() + 0xFFFF) / 0x10000);
        Put(list, chunks, 4);
        Put(list, 0, 4);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < chunks; ++i) {
            const std::string piece = p.data.substr(size_t(i) * 0x10000, 0x10000);
            uint16_t pieceSum = 0;
            // A full chunk of 0xFF bytes adds 0xFF0000 to the 32-bit partition sum but leaves the
            // 16-bit pieceSum at 0.
            for (unsigned char c : piece) sum += c, pieceSum = uint16_t(pieceSum + c);
            Put(list, i * 128, 4);                // first sector in the partition
            Put(list, piece.size(), 4);           // bytes
            Put(list, Crc16(piece), 2);
            Put(list, 0, 2);
            Put(list, pieceSum, 2);
            list.append(14, '\0');
        }
        // Records are 7 bytes apart and placed by code, not by list order. Two files for one
        // partition get separate list entries but share this record, which keeps the later sum.
        char* r = &sums[size_t(p.code) * 7];
        r[0] = char(p.code), r[1] = 1, r[2] = char(128);
        std::memcpy(r + 3, &sum, 4);
        if (g_progress) g_progress(++done, uint32_t(parts.size()));
    }
    for (int i = 0; i < 8; ++i) sums[size_t(i) * 7] = char(i);

    const std::string sections[][2] = {{"\x04", key}, {"\x05", list}, {"\x06", g_card}, {"\x09", sums}};
    std::string header("MIF\0", 4), table, body;
    Put(header, 4, 4);
    header.append(10, '\0');
    header += char(2);
    header.append(11, '\0');
    Put(header, Crc16(header), 2);
    // The first section follows the 32-byte header and four 16-byte table entries, at 96; the key
    // section is 37 bytes long, so the next starts at 133. A further section has to raise the 4.
    uint32_t offset = 32 + 4 * 16;
    for (const auto& s : sections) {
        Put(table, uint8_t(s[0][0]), 2);
        Put(table, offset, 4);
        Put(table, 0, 4);
        Put(table, s[1].size(), 4);
        Put(table, Crc16(s[1]), 2);
        offset += uint32_t(s[1].size());
        body += s[1];
    }
    std::ofstream out(imagePath, std::ios::binary | std::ios::trunc);
    out << header << table << body;
    // Closing flushes the stream, so a full disk still shows in the check below.
    out.close();
    if (!out) return -5;
    Say(std::string("Image written: ") + imagePath);
    return 0;
}

}
