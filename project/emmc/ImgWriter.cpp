/*
 * Sections are collected in memory by the Add functions and nothing reaches the disk until Write
 * lays out the header, the descriptor table and the section bytes in that order. Multi-byte header
 * and descriptor fields are stored low byte first. The key mask is shared between AddKey and
 * Write, so it must hold its final value before the first key is added.
 */
#include "project/emmc/ImgWriter.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"

namespace {
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Crc(const std::string& s) {
    uint16_t v = 0;
    Crc16Update(s.data(), v, s.size());
    return v;
}
}  // namespace

uint16_t ZeroCrc16(uint64_t n) {
    static const std::vector<uint8_t> zeros(1u << 20);
    uint16_t v = 0;
    while (n) {
        const size_t k = n < zeros.size() ? size_t(n) : zeros.size();
        Crc16Update(zeros.data(), v, k);
        n -= k;
    }
    return v;
}

void CImgWriter::AddKey(uint32_t flags, const uint8_t key[kRpmbKeySize]) {
    std::string d(1 + 4 + kRpmbKeySize, '\0');
    Put32(reinterpret_cast<uint8_t*>(&d[1]), flags);
    // Layout: byte 0 stays 0, the flags take bytes 1 to 4, the key starts at 5.
    UnscrambleKey(keyMask, key, reinterpret_cast<uint8_t*>(&d[5]));
    Add(4, std::move(d));
}

void CImgWriter::AddPartitions(const ImgPartitionList& partitions) {
    CSerial s;
    s << uint32_t(partitions.size());
    for (const ImgPartition& p : partitions) {
        s << p.name << p.code << p.unused << p.start << p.v1 << p.v2 << p.u1 << uint32_t(p.chunks.size()) << p.u2;
        for (const ImgChunk& c : p.chunks) {
            s << c.firstSector << c.value << c.a << c.b;
            s.SerialInBuff(sizeof c.field, c.field);
        }
    }
    Add(5, std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()));
}

void CImgWriter::AddCardRecord(const uint8_t record[kImgCardRecordSize]) {
    Add(6, std::string(reinterpret_cast<const char*>(record), kImgCardRecordSize));
}

bool CImgWriter::Write(const std::string& path) const {
    uint8_t header[kImgHeaderSize] = {'M', 'I', 'F', 0};
    Put32(header + 4, uint32_t(sections.size()));
    std::memcpy(header + 10, keyMask, 8);
    header[18] = 2;
    uint16_t hc = 0;
    Crc16Update(header, hc, 30);
    Put16(header + 30, hc);
    std::vector<uint8_t> table(sections.size() * kImgDescriptorSize);
    // Sections follow the table without padding: after one of 100 bytes, the next offset is 100
    // higher.
    uint64_t offset = kImgHeaderSize + table.size();
    for (size_t i = 0; i < sections.size(); ++i) {
        const ImgSection& s = sections[i];
        uint8_t* d = table.data() + i * kImgDescriptorSize;
        const uint64_t length = s.sparseLength ? s.sparseLength : s.data.size();
        Put16(d, s.type);
        Put32(d + 2, uint32_t(offset));
        Put32(d + 10, uint32_t(length));
        Put16(d + 14, s.sparseLength ? ZeroCrc16(length) : Crc(s.data));
        offset += length;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
              std::fwrite(table.data(), 1, table.size(), f) == table.size();
    for (const ImgSection& s : sections) {
        if (!ok) break;
        if (s.sparseLength) {
            // The skipped range reads back as zeros, which is what ZeroCrc16 summed for the
            // descriptor.
            ok = fseeko(f, off_t(s.sparseLength), SEEK_CUR) == 0;
        } else {
            ok = std::fwrite(s.data.data(), 1, s.data.size(), f) == s.data.size();
        }
    }
    // A file that ends in a hole gets its length set.
    if (ok) ok = std::fflush(f) == 0 && ftruncate(fileno(f), off_t(offset)) == 0;
    // fclose stands first so that the file is closed even after a failed write.
    return std::fclose(f) == 0 && ok;
}
