// The project file container (*.kxp), also used by project templates: a 96-byte header, a
// directory of 32-byte entries and one data block per tag. All numbers little-endian.
//
//   header   magic "PRJ"/"TPL" + 0x19, entry count, device type, password digest,
//            format word 0x110, checksum over the 23 words before it
//   entries  at 96: block offset (0 ends the directory), payload length, word, tag,
//            CRC-32 of the payload (at the odd offset 11), name (11 bytes), flags
//   blocks   padded with zeros to a multiple of 16, except the BUFF block
//
// CProjFile writes the container; CProjReader holds the reading primitives every loader
// uses: header checks, directory, tag lookup, block read with CRC check, and the dispatch
// of tags to their readers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Checksum.h"
#include "platform/CString.h"
#include "project/ProjPassword.h"

class CLogMsg;
class CSerial;

// Tag numbers of the blocks.
enum ProjTag : uint8_t {
    TAG_CHIPDATA = 9,
    TAG_ALOGFILE = 16,      // driver (algorithm) file
    TAG_FPGAFILE = 17,
    TAG_APPFILE = 18,
    TAG_BUFF = 21,          // buffer contents
    TAG_BUFFINFO = 22,      // no reader
    TAG_OPTION = 23,
    TAG_CONFIG = 24,        // driver configuration block
    TAG_ALVBUFF = 25,       // block map
    TAG_FPGAFILEG8 = 26,
    TAG_SNCFG = 27,
    TAG_DRVVOLTAGE = 28,
    TAG_DRVTIME = 29,
    TAG_SYSTEM = 30,
    TAG_FACTORYMODE = 31,
    TAG_EMMCOPTION = 32,
    TAG_SECURE = 33,
    TAG_PROJINFO = 34,
    TAG_CFGINFO = 35,       // configuration information text
    TAG_BUFFCFG = 36,       // buffer configuration text
    TAG_BUFFPATCH = 37,     // template creation only
    TAG_TPLDATA1 = 38,      // template creation only
    TAG_TPLDATA2 = 39,      // template creation only
    TAG_EXTCSD = 40,        // ExtCSD configuration
    TAG_DATAWRITEMAP = 41,  // template creation only
    TAG_MULTIFILESINFO = 99,
    TAG_FILEINFO = 100,
    TAG_CREATEPARA = 101,
    TAG_CHECKSUMEXT = 102,  // checksum-extend JSON
    TAG_NANDIMPORTS = 104,  // read together with 99
    TAG_SNCINFO = 105,
    TAG_DRVFEATURES = 106,
};

constexpr uint32_t kProjHeaderSize = 96;
constexpr uint32_t kTagEntrySize = 32;
constexpr uint32_t kProjFormatWord = 0x110;
constexpr uint32_t kProjDevTypeMax = 15;   // characters; the field holds them and a NUL
constexpr uint32_t kProjReservedEntries = 25;  // what the creators reserve
constexpr uint32_t kProjCopyBufferSize = 65536;
// Entry flags bit 0: a reader that does not know the tag must refuse the file.
constexpr uint8_t kTagFlagMustKnow = 0x01;

enum class ProjKind { Project, Template };

struct ProjHeader {
    uint8_t magic[4] = {};
    uint32_t nEntryCount = 0;
    uint32_t nReserved8 = 0;
    char devType[16] = {};      // NUL-terminated within the field; all zero: any type
    uint8_t reserved28[16] = {};
    uint32_t nReserved44 = 0;
    uint32_t nReserved48 = 0;
    uint8_t digest[kPasswordDigestLen] = {};  // all zero: no password
    uint32_t nFormat = 0;
    uint32_t nReserved88 = 0;
    uint32_t nChecksum = 0;

    void SetMagic(ProjKind kind);
    bool HasMagic(ProjKind kind) const;
    // The device type text, never read beyond the 16 bytes of its field.
    CString GetDevType() const;
    // Sets the device type, cut to 15 bytes; the rest of the field is zeroed.
    void SetDevType(const CString& type);
    // The complement of the sum of the 23 words before the checksum, rotated left by 3.
    uint32_t ComputeChecksum() const;

    void ToBytes(uint8_t out[kProjHeaderSize]) const;
    void FromBytes(const uint8_t in[kProjHeaderSize]);
};

struct TagEntry {
    uint32_t nOffset = 0;   // from the start of the file; 0 ends the directory
    uint32_t nLength = 0;   // payload bytes, padding not counted
    uint16_t wWord = 0;     // 1 in every entry written here; not read
    uint8_t nTag = 0;
    uint32_t nCRC = 0;      // CRC-32 of the payload; in BUFF, 0 = not checked
    char name[11] = {};     // no terminator when 11 bytes long
    uint8_t nZero = 0;
    uint8_t nFlags = 0;     // kTagFlagMustKnow
    uint32_t nReserved = 0;

    CString GetName() const;  // at most 11 bytes
    void SetName(const char* text);

    void ToBytes(uint8_t out[kTagEntrySize]) const;
    void FromBytes(const uint8_t in[kTagEntrySize]);
};

// Writes a project (or, for tests and tools, a template) file. The file is built under a
// temporary name beside the target and renamed over it only when Finish succeeds, so an
// interrupted or failed write never destroys a good project. Every operation returns 0 on
// success.
class CProjFile {
public:
    explicit CProjFile(CLogMsg* log = nullptr) : m_pLog(log) {}
    CProjFile(const CProjFile&) = delete;
    CProjFile& operator=(const CProjFile&) = delete;
    // Without a successful Finish the temporary file is removed.
    virtual ~CProjFile();

    // Starts the file: header and room for 'reserve' directory entries. A password is
    // stored (as its digest) only when it is exactly six characters long. -1 when the
    // file cannot be created, -2 when a write fails.
    int WriteHeader(const CString& path, uint32_t reserve, const CString& devType,
                    const CString& password, ProjKind kind = ProjKind::Project);
    // Appends a block with the payload and its entry. -2 when a write fails or the file
    // has outgrown what a block offset can address.
    int AddData(uint8_t tag, const void* data, uint32_t length);
    // Appends a block holding the whole content of a file, copied through one 64 KiB
    // buffer with the CRC computed on the way. -1 when the source cannot be opened, -2
    // without memory, -3 when copying fails (or the source is too long for a block).
    int AddFile(uint8_t tag, const CString& path, uint16_t word = 1);
    // Appends a BUFF entry of 'length' bytes at the end of the file; the caller then
    // streams exactly that many bytes with AppendBuffData. No padding follows the block.
    // -2 when the file has outgrown what a block offset can address.
    int AddEntry(uint32_t length);
    // Streams bytes of the open BUFF block. The block's CRC-32 covers what the reader
    // checks: the bytes of the buffer's regions in address order. A block that holds the
    // whole address space passes the bytes between regions with inCrc false. -1 when no
    // BUFF block is open or more bytes come than were announced, -2 when a write fails.
    int AppendBuffData(const void* data, uint32_t length, bool inCrc = true);
    // Writes the directory and the final header and puts the file in place. -1 when more
    // entries were added than reserved (nothing changes: the caller may still stop), -3
    // when a BUFF block got fewer bytes than announced, -2 when writing or renaming fails.
    int Finish();

    static const char* TagName(uint8_t tag);

    const std::vector<TagEntry>& Entries() const { return m_Entries; }
    const ProjHeader& Header() const { return m_Header; }

private:
    void LogLine(int type, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    bool WriteOut(const void* data, size_t length);
    bool WritePadding(uint32_t length);
    bool CloseBuffBlock();
    // The entry of a block starting at the end of the file, once an open BUFF block is
    // complete; false when no block can start there (no file, short BUFF block, or an
    // offset beyond what 32 bits address).
    bool StartBlock(uint8_t tag, uint32_t length, uint16_t word, TagEntry& e);
    void Abandon();

    std::FILE* m_pFile = nullptr;
    std::vector<TagEntry> m_Entries;
    ProjHeader m_Header;
    CLogMsg* m_pLog = nullptr;

    std::string m_strPath;     // target
    std::string m_strTmpPath;  // where the file is built
    uint32_t m_nReserved = 0;
    uint64_t m_nFileLen = 0;
    // Bytes already handed to the disk's write-behind (see WriteOut), every this many.
    static constexpr uint64_t kWriteBehindBytes = 8u << 20;
    uint64_t m_nWrittenBehind = 0;
    bool m_bFinished = false;
    // The BUFF block being streamed: its entry index, bytes so far and running CRC.
    int m_nBuffEntry = -1;
    uint64_t m_nBuffDone = 0;
    Crc32Context m_BuffCrc;
};

// The tag readers a loader provides to the dispatch.
class IProjTagReaders {
public:
    virtual ~IProjTagReaders() = default;
    // Reads the block of one entry into its record; 0 or the failure code.
    virtual int ReadTag(uint8_t tag, std::FILE* file, const TagEntry& entry) = 0;
};

// The reading primitives of a loader. It logs through the given logger (may be null) and
// keeps the directory of the file last read.
class CProjReader {
public:
    explicit CProjReader(CLogMsg* log = nullptr) : m_pLog(log) {}

    // Read and check a header: -8 short, -9 wrong magic, -10 checksum; -38 when the
    // device type does not suit the connected site, or the password is missing or wrong.
    int ReadProjectHead(std::FILE* file, ProjHeader& header);
    int ReadTemplateHead(std::FILE* file, ProjHeader& header);
    static bool HasPassword(const ProjHeader& header);
    static bool CheckPasswordDigest(const CString& password, const ProjHeader& header);

    // Reads the entries after the header; an entry with offset 0 ends the directory.
    // 0, or -11 when entries are missing (each logged).
    int ReadDirectory(std::FILE* file, const ProjHeader& header);
    // Index of the first entry with the tag (and a copy of it), or -1.
    int FindTag(uint8_t tag, TagEntry& entry);
    // Reads one block, checks its CRC and appends its bytes to the stream. -11 when the
    // block lies (partly) beyond the end of the file, -13 without memory, -14 when the CRC
    // differs, -15 when seeking or reading fails.
    int GetTagData(const TagEntry& entry, std::FILE* file, CSerial& stream);
    // FindTag then GetTagData; -12 when the tag is missing.
    int ReadTagStream(uint8_t tag, std::FILE* file, CSerial& stream);
    // Hands one directory entry to the reader of its tag. Tags the loader reads in fixed
    // steps give 0; tags without a reader give 0, or -38 when marked must-know.
    int ReadTagsByDispatch(std::FILE* file, const TagEntry& entry, IProjTagReaders& readers);

    // The BUFF block's check: its entry CRC must equal the CRC of the region bytes read,
    // except that a CRC of 0 means the block is not checked (files written before the block
    // got its real CRC).
    static bool BuffCrcMatches(const TagEntry& entry, uint32_t computed) {
        return entry.nCRC == 0 || entry.nCRC == computed;
    }

    std::vector<TagEntry> m_Directory;
    // Block bytes GetTagData read since the directory was read (what a load costs).
    uint64_t m_nBytesRead = 0;
    // Asked for the password of a protected project; may be null.
    CPasswdInputer* m_pPasswdInputer = nullptr;
    // The device type of the first connected site ("" or unset: none connected).
    std::function<CString()> m_GetConnectedDevType;
    // Whether a project made for 'project' may run on a site of type 'site'; unset: equal
    // names without regard to case.
    std::function<bool(const CString& site, const CString& project)> m_IsDevTypeCompatible;

private:
    int ReadHead(std::FILE* file, ProjHeader& header, ProjKind kind);
    void LogLine(int type, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    CLogMsg* m_pLog = nullptr;
};
