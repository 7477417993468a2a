// Builders of Intel HEX and Motorola S-record lines for the file-import tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace importtest {

// The record is count, address high byte, address low byte, type, data and checksum. The checksum
// brings the sum of all bytes to zero modulo 256: type 4 with data 00 01 sums to 7, so the line
// ends in F9.
inline std::string HexLine(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> rec = {uint8_t(data.size()), uint8_t(offset >> 8), uint8_t(offset), type};
    rec.insert(rec.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = uint8_t(sum + b);
    rec.push_back(uint8_t(-sum));
    std::string s = ":";
    char two[3];
    for (uint8_t b : rec) {
        snprintf(two, sizeof two, "%02X", b);
        s += two;
    }
    return s + "\r\n";
}
inline std::string HexEof() { return ":00000001FF\r\n"; }

// type 1, 2 or 3 (address of 2, 3 or 4 bytes), or 0/5/7/8/9 with the address given.
inline std::string SLine(int type, uint32_t address, const std::vector<uint8_t>& data) {
    // Indexed by the record type, so the type must be 0 to 9.
    static const int addrBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    int ab = addrBytes[type];
    // The count covers address, data and checksum: S1 with two data bytes gives 2 + 2 + 1 = 5.
    std::vector<uint8_t> rec = {uint8_t(ab + data.size() + 1)};
    for (int i = ab - 1; i >= 0; --i) rec.push_back(uint8_t(address >> (8 * i)));
    rec.insert(rec.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = uint8_t(sum + b);
    // One's complement, unlike Intel HEX: all bytes together sum to 0xFF.
    rec.push_back(uint8_t(~sum));
    std::string s = "S" + std::to_string(type);
    char two[3];
    for (uint8_t b : rec) {
        snprintf(two, sizeof two, "%02X", b);
        s += two;
    }
    return s + "\n";
}

}  // namespace importtest
