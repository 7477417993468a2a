/*
 * Redirects writes meant for a chip buffer, following an XML map or, when that gives no entries, a
 * built-in chip and adapter table. SpecialRelocation picks the strategy and sets m_active; Write
 * then sends each block through Spread or Shift into the inner buffer. Only Reset clears m_active,
 * and it also drops the inner buffer and the output, so the order for each chip is Reset,
 * SetInner, SetOutput, SpecialRelocation and then the writes.
 */
#include "project/imports/DataBufferRemap.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "project/RangeList.h"

namespace {

struct SpecialRow {
    const char* chip;
    const char* adapter;
    CDataBufferRemap::Strategy strategy;
};
// Chip and adapter must both match. The table is consulted only while m_list is empty, so a map
// takes precedence over it.
const SpecialRow kSpecial[] = {{"SPC572L64F2B*6", "PQFP80(10x10)-S01", CDataBufferRemap::Strategy::WindowShift}};

bool ReadHexAttr(const tinyxml2::XMLElement* e, const char* name, uint64_t& out) {
    const char* v = e->Attribute(name);
    unsigned long long x = 0;
    if (!v || sscanf(v, "%llX", &x) != 1) return false;
    out = x;
    return true;
}

// "Algo": comma-separated hexadecimal numbers and "lo-hi" ranges, items of at most 31
// characters. false when it cannot be read.
bool ParseAlgo(const char* text, RangeList& list) {
    std::string s(text);
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() > 31) return false;
        // Empty items are skipped, so "10,,20-2F," reads as 10 and 20-2F: after the last comma
        // start equals s.size() and the loop runs once more on an empty item.
        if (!item.empty() && !ParseRangeList(item.c_str(), true, list)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

void CDataBufferRemap::Print(int level, const std::string& text) {
    if (m_out) m_out->PrintLevel(level, text.c_str());
}

void CDataBufferRemap::Reset() {
    m_list.clear();
    m_inner = nullptr;
    m_out = nullptr;
    m_active = false;
}

int CDataBufferRemap::SpecialRelocation(const ChipInfo& chip) {
    m_chip = chip;
    if (int rc = LoadDataWriteMapFile(chip)) return rc;
    if (!m_list.empty()) {
        m_active = true;
        m_strategy = Strategy::Spread;
        m_chipName = chip.strChipName.str();
        m_adapterName = chip.strAdapter.str();
        return 0;
    }
    for (const auto& row : kSpecial)
        if (chip.strChipName == row.chip && chip.strAdapter == row.adapter) {
            m_active = true;
            m_strategy = row.strategy;
            m_chipName = row.chip;
            m_adapterName = row.adapter;
            Print(1, "----->Special Relocation Will be Executed When Loading Files");
        }
    return 0;
}

int CDataBufferRemap::LoadDataWriteMapFile(const ChipInfo& chip) {
    std::string path = mapFilePath;
    if (path.empty()) {
        std::string name = chip.strAlgoFile.str();
        // Lower-casing first lets ".KO" match too: "Foo.KO" becomes "foo.ko", then "foo.xml". The
        // unsigned char parameter keeps negative values away from tolower.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
        size_t ko = name.rfind(".ko");
        if (ko != std::string::npos) name.replace(ko, 3, ".xml");
        path = fsx::Join(fsx::ProgramFolder(), "bin/" + fsx::BaseName(name));
    }
    tinyxml2::XMLDocument doc;
    // A file that is absent or not well formed counts as no map: the result is 0 and m_list stays
    // as it was.
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return 0;
    return ParseDataWriteMap(doc, uint32_t(chip.nDrvParam), m_list, false);
}

int CDataBufferRemap::LoadDataWriteMapText(const char* text) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text ? text : "");
    if (doc.Error()) return -1;
    if (int rc = ParseDataWriteMap(doc, 0, m_list, true)) return rc;
    if (m_list.empty()) return -1;
    m_active = true;
    m_strategy = Strategy::Spread;
    return 0;
}

// Takes the first DataWriteMap whose Algo ranges contain driverParam, or simply the first one with
// skipAlgo, and ignores those after it even if the chosen one holds no DataMap. Both error paths
// empty list, so a caller never gets half a map.
int CDataBufferRemap::ParseDataWriteMap(tinyxml2::XMLDocument& doc, uint32_t driverParam, std::vector<DataMapEntry>& list,
                                        bool skipAlgo) {
    list.clear();
    for (tinyxml2::XMLElement* e = doc.FirstChildElement("DataWriteMap"); e; e = e->NextSiblingElement("DataWriteMap")) {
        if (!skipAlgo) {
            const char* algo = e->Attribute("Algo");
            if (!algo) continue;
            RangeList ranges;
            if (!ParseAlgo(algo, ranges)) {
                Print(2, "Parse XML failed: Algo invalid");
                list.clear();
                return -1;
            }
            if (!RangeListContains(ranges, driverParam)) continue;
        }
        for (tinyxml2::XMLElement* m = e->FirstChildElement("DataMap"); m; m = m->NextSiblingElement("DataMap")) {
            DataMapEntry d;
            const char* name = m->Attribute("Name");
            d.name = name ? name : "";
            if (!ReadHexAttr(m, "OrgAddr", d.orgAddr) || !ReadHexAttr(m, "MapAddr", d.mapAddr) ||
                !ReadHexAttr(m, "Size", d.size)) {
                list.clear();
                return -1;
            }
            char line[512];
            snprintf(line, sizeof line, "DataMap[%s]:[0x%llX,0x%llX) --> [0x%llX,0x%llX)", d.name.c_str(),
                     (unsigned long long)d.orgAddr, (unsigned long long)(d.orgAddr + d.size),
                     (unsigned long long)d.mapAddr, (unsigned long long)(d.mapAddr + d.size));
            Print(0, line);
            list.push_back(std::move(d));
        }
        return 0;
    }
    return 0;
}

int64_t CDataBufferRemap::Write(uint64_t a, const uint8_t* s, uint64_t n) {
    if (!m_active) return m_inner->Write(a, s, n);
    return m_strategy == Strategy::WindowShift ? Shift(a, s, n) : Spread(a, s, n);
}

int64_t CDataBufferRemap::Shift(uint64_t a, const uint8_t* s, uint64_t n) {
    // The start address alone decides and the block is not split: 0x9000010 goes to 0x1000010,
    // while 0x8FFFFF0 stays.
    if (a >= 0x9000000) a -= 0x8000000;
    return m_inner->Write(a, s, n);
}

// Walks forward through the block and cuts it at the entry borders. With an entry 0x100 -> 0x800
// of size 0x10, writing 0x20 bytes at 0xF8 puts 8 bytes at 0xF8, 0x10 at 0x800 and the last 8 at
// 0x110. The walk never goes back, so it relies on entries in ascending orgAddr order without
// overlap.
int64_t CDataBufferRemap::Spread(uint64_t a, const uint8_t* s, uint64_t n) {
    int64_t written = 0;
    for (const auto& e : m_list) {
        const uint64_t o = e.orgAddr, z = e.size, m = e.mapAddr;
        if (n == 0 || a >= o + z || a + n <= o) continue;
        while (n > 0) {
            uint64_t k, dest;
            if (a < o) {
                k = o - a;
                dest = a;
            } else if (a >= o + z) {
                break;
            } else {
                k = std::min(n, o + z - a);
                dest = m + (a - o);
            }
            // Pieces written earlier stay in the buffer, and the count returned leaves out the
            // failed one.
            if (m_inner->Write(dest, s, k) != int64_t(k)) return written;
            a += k;
            s += k;
            n -= k;
            written += int64_t(k);
        }
    }
    if (n > 0 && m_inner->Write(a, s, n) == int64_t(n)) written += int64_t(n);
    return written;
}

// Original addresses count here, not mapped ones, because writes arrive with original addresses. A
// missing inner buffer counts as size 0.
uint64_t CDataBufferRemap::GetRemappedSize() {
    uint64_t inner = m_inner ? m_inner->GetSize() : 0, end = 0;
    for (const auto& e : m_list) end = std::max(end, e.orgAddr + e.size);
    return inner >= end ? inner : end + 1;
}
