/*
 * Reads an eMMC image file and writes its partition chunks out again in device form. Read checks
 * the header, then walks the descriptor table and verifies the range and CRC of each section with
 * a non-zero type before using its content. The outputs are filled section by section, so after an
 * error they may hold part of the image. The object owns the file handle from constructor to
 * destructor; when the open fails the handle is null and IsOpen tells the caller.
 */
#include "project/emmc/ImgFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"

namespace {
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Crc16Of(const void* data, size_t n) {
    uint16_t crc = 0;
    Crc16Update(data, crc, n);
    return crc;
}
}  // namespace

void UnscrambleKey(const uint8_t mask[8], const uint8_t in[kRpmbKeySize], uint8_t out[kRpmbKeySize]) {
    // With mask byte 0x0F the XOR value is 0xF0: 0x55 becomes 0xA5, and a second pass gives 0x55
    // back.
    for (uint32_t i = 0; i < kRpmbKeySize; ++i) out[i] = uint8_t(in[i] ^ uint8_t(~mask[i % 8]));
}

CImgFile::CImgFile(const std::string& path) { m_file = std::fopen(path.c_str(), "rb"); }
CImgFile::~CImgFile() {
    if (m_file) std::fclose(m_file);
}

bool CImgFile::ReadAt(uint64_t offset, void* dest, size_t n) {
    if (!m_file || fseeko(m_file, off_t(offset), SEEK_SET) != 0) return false;
    // A partial read counts as a failure, so callers never work on a half-filled buffer.
    return std::fread(dest, 1, n, m_file) == n;
}

int CImgFile::CheckOnly(uint64_t offset, uint32_t length, uint16_t crc) {
    constexpr size_t kPiece = 1u << 20;
    // The buffer stays at 1 MiB or less whatever the section length. A length of 0 skips the loop,
    // and the stored CRC must then be 0.
    std::vector<uint8_t> piece(std::min<size_t>(kPiece, length));
    if (!m_file || fseeko(m_file, off_t(offset), SEEK_SET) != 0) return IMG_ERR_SHORT;
    uint16_t value = 0;
    for (uint32_t left = length; left > 0;) {
        const size_t n = std::min<size_t>(kPiece, left);
        if (std::fread(piece.data(), 1, n, m_file) != n) return IMG_ERR_SHORT;
        Crc16Update(piece.data(), value, n);
        left -= uint32_t(n);
    }
    return value == crc ? 0 : IMG_ERR_CRC;
}

int CImgFile::Read(uint8_t cardRecord[kImgCardRecordSize], ImgDeviceConfig& config, ImgPartitionList& partitions,
                   CSerial& extra) {
    if (!ReadAt(0, m_header, kImgHeaderSize)) return IMG_ERR_SHORT;
    // Every declared section must lie inside the file: checked before anything is read or
    // allocated for it, so a few bytes that claim gigabytes cost nothing.
    if (fseeko(m_file, 0, SEEK_END) != 0) return IMG_ERR_SHORT;
    const off_t end = ftello(m_file);
    if (end < 0) return IMG_ERR_SHORT;
    const uint64_t fileSize = uint64_t(end);
    if (std::memcmp(m_header, "MIF\0", 4) != 0) return IMG_ERR_MAGIC;
    // The last two header bytes hold the CRC of the 30 before them. The magic is tested first, so
    // a file of another kind reports IMG_ERR_MAGIC and not a CRC error.
    if (Crc16Of(m_header, 30) != Le16(m_header + 30)) return IMG_ERR_CRC;
    if (m_header[18] != 2) return IMG_ERR_VERSION;
    const uint32_t count = Le32(m_header + 4);
    // Must come before the table is read: the array below has room for 9 descriptors of 16 bytes,
    // 144 in all. A count of 0 is accepted and leaves the outputs as they were.
    if (count > kImgMaxSections) return IMG_ERR_SHORT;
    uint8_t table[kImgMaxSections * kImgDescriptorSize];
    if (!ReadAt(kImgHeaderSize, table, size_t(count) * kImgDescriptorSize)) return IMG_ERR_SHORT;

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = table + i * kImgDescriptorSize;
        const uint16_t type = Le16(d);
        if (type == 0) continue;
        const uint32_t offset = Le32(d + 2), length = Le32(d + 10);
        // Added in 64 bits, because offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
        // bits and pass.
        if (uint64_t(offset) + length > fileSize) return IMG_ERR_SHORT;
        if (type != 4 && type != 5 && type != 6 && type != 7 && type != 9) {
            // Sections that are only checked are read in pieces, never held whole.
            int r = CheckOnly(offset, length, Le16(d + 14));
            if (r != 0) return r;
            continue;
        }
        std::vector<uint8_t> data;
        try {
            data.resize(length);
        } catch (const std::bad_alloc&) {
            return IMG_ERR_MEMORY;
        }
        if (!ReadAt(offset, data.data(), length)) return IMG_ERR_SHORT;
        if (Crc16Of(data.data(), length) != Le16(d + 14)) return IMG_ERR_CRC;
        switch (type) {
        case 4: {
            // 1 byte not used, u32 flags, the scrambled key.
            if (length < 1 + 4 + kRpmbKeySize) return IMG_ERR_SHORT;
            config.flags = Le32(data.data() + 1);
            // The mask is header bytes 10 to 17, so the key can be recovered only with the header
            // of the same image.
            UnscrambleKey(m_header + 10, data.data() + 5, config.rpmbKey);
            break;
        }
        case 5: {
            CSerial stream;
            stream.SerialInBuff(length, data.data());
            try {
                // Partitions are appended, not replaced, so the caller empties the list before
                // reading.
                if (ReadPartitionList(stream, partitions) != 1) return IMG_ERR_MEMORY;
            } catch (const CNVException&) {
                return IMG_ERR_SHORT;
            }
            break;
        }
        case 6:
            if (length != kImgCardRecordSize) return IMG_ERR_SHORT;
            std::memcpy(cardRecord, data.data(), kImgCardRecordSize);
            break;
        case 7:
            if (length != kExtCSDBlockSize + kExtCSDFlagsSize) return IMG_ERR_SHORT;
            std::memcpy(config.extCSD, data.data(), kExtCSDBlockSize);
            std::memcpy(config.writeFlags, data.data() + kExtCSDBlockSize, kExtCSDFlagsSize);
            break;
        case 9:
            if (length) extra.SerialInBuff(length, data.data());
            break;
        default:  // 8 and unknown types: checked, not used
            break;
        }
    }
    return 0;
}

int CImgFile::ReadPartitionList(CSerial& stream, ImgPartitionList& partitions) {
    uint32_t count = 0;
    stream >> count;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            ImgPartition p;
            stream >> p.name >> p.code >> p.unused >> p.start >> p.v1 >> p.v2 >> p.u1 >> p.chunkCount >> p.u2;
            // Each chunk takes 28 bytes: a count beyond what the stream holds is a short stream,
            // found before anything is reserved for it.
            if (uint64_t(p.chunkCount) * kChunkEntrySize > stream.GetLength()) throw CNVException();
            p.chunks.resize(p.chunkCount);
            for (ImgChunk& c : p.chunks) {
                stream >> c.firstSector >> c.value >> c.a >> c.b;
                stream.SerialOutBuff(sizeof(c.field), c.field);
            }
            // Added only when all its chunks are read; partitions completed before an exception
            // stay in the list.
            partitions.push_back(std::move(p));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void CImgFile::WriteSection(ImgPartitionList& partitions, CSerial& stream) {
    uint32_t total = 0;
    // The count goes ahead of the entries, so it is summed first, from the chunks held and not
    // from chunkCount.
    for (const ImgPartition& p : partitions) total += uint32_t(p.chunks.size());
    stream << total;
    for (ImgPartition& p : partitions) {
        // Turns the partition's byte offset into 512-byte sectors, which makes the chunk positions
        // absolute: start 1048576 gives base 2048, and a chunk at sector 16 is written as 2064.
        const uint32_t base = uint32_t(p.start / 512);
        for (ImgChunk& c : p.chunks) {
            // Changes the caller's list too, and keeps just the low 8 bits of the code: 0x102 is
            // stored as 0x02.
            c.field[15] = uint8_t(p.code);
            stream << uint32_t(base + c.firstSector) << c.value << c.a << c.b;
            stream.SerialInBuff(sizeof(c.field), c.field);
        }
    }
}
