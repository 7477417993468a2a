// eMMC image files (".emimg", magic "MIF"): a 32-byte header, up to nine section
// descriptors and the sections they point at (key and flags, partition list, card record,
// ExtCSD configuration, partition checksum records). CImgFile reads and checks one; the
// partition list it yields becomes the device chunk list of the eMMC option stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CSerial;

// Error codes of CImgFile::Read.
enum : int {
    IMG_ERR_SHORT = -1700,     // short read, too many sections, wrong fixed section size
    IMG_ERR_MAGIC = -1701,
    IMG_ERR_CRC = -1703,
    IMG_ERR_VERSION = -1704,
    IMG_ERR_MEMORY = -12,
};

constexpr uint32_t kImgHeaderSize = 32;
constexpr uint32_t kImgDescriptorSize = 16;
constexpr uint32_t kImgMaxSections = 9;
constexpr uint32_t kImgCardRecordSize = 291;  // section type 6: the card record
constexpr uint32_t kExtCSDBlockSize = 211;
constexpr uint32_t kExtCSDFlagsSize = 512;
constexpr uint32_t kRpmbKeySize = 32;
constexpr uint32_t kChunkEntrySize = 28;
constexpr uint32_t kCardRecordExtCSDOffset = 32;  // where the card record holds its ExtCSD block

struct ImgChunk {
    uint32_t firstSector = 0;  // relative to the partition start
    uint32_t value = 0;
    uint16_t a = 0, b = 0;
    uint8_t field[16] = {};
};

struct ImgPartition {
    std::string name;
    uint32_t code = 0;
    uint32_t unused = 0;
    uint64_t start = 0;  // bytes
    uint64_t v1 = 0, v2 = 0;
    uint32_t u1 = 0;
    uint32_t chunkCount = 0;
    uint32_t u2 = 0;
    std::vector<ImgChunk> chunks;
};
using ImgPartitionList = std::vector<ImgPartition>;

// What the image's type 4, 6 and 7 sections fill.
struct ImgDeviceConfig {
    uint32_t flags = 0;
    uint8_t extCSD[kExtCSDBlockSize] = {};
    uint8_t writeFlags[kExtCSDFlagsSize] = {};
    uint8_t rpmbKey[kRpmbKeySize] = {};  // unscrambled
};

class CImgFile {
public:
    explicit CImgFile(const std::string& path);
    ~CImgFile();
    CImgFile(const CImgFile&) = delete;
    CImgFile& operator=(const CImgFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    // Reads and checks the whole file into the records; 0 on success, else an IMG_ERR_*.
    // The type 9 bytes are appended to extra.
    int Read(uint8_t cardRecord[kImgCardRecordSize], ImgDeviceConfig& config, ImgPartitionList& partitions,
             CSerial& extra);

    // Parses a type 5 section; 1 on success, 0 when memory runs out. A malformed stream
    // throws the serialiser's exception.
    static int ReadPartitionList(CSerial& stream, ImgPartitionList& partitions);
    // Appends the device chunk list: u32 count, then 28-byte entries. Each chunk's last
    // field byte becomes its partition's code.
    static void WriteSection(ImgPartitionList& partitions, CSerial& stream);
    static void ClearPartitionList(ImgPartitionList& partitions) { partitions.clear(); }

    uint8_t m_header[kImgHeaderSize] = {};

private:
    bool ReadAt(uint64_t offset, void* dest, size_t n);
    int CheckOnly(uint64_t offset, uint32_t length, uint16_t crc);
    std::FILE* m_file = nullptr;
};

// The key scrambling routine: out[i] = in[i] ^ ~mask[i % 8]; the same call undoes it.
void UnscrambleKey(const uint8_t mask[8], const uint8_t in[kRpmbKeySize], uint8_t out[kRpmbKeySize]);
