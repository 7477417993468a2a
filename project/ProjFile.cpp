/*
 * Writes and reads the project container: a fixed header, a directory of tag entries and the data
 * blocks they point to. The writer goes WriteHeader, then AddData, AddFile or AddEntry with
 * AppendBuffData, then Finish, which fills in the reserved directory and renames the temporary
 * file over the target. Until then the target is untouched, and Abandon removes the temporary
 * file. The reader takes the head, the directory straight after it from the same file position,
 * and then single blocks by tag. Failures come back as negative codes.
 */
#include "project/ProjFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "devices/link/WireBytes.h"
#include "foundation/Serial.h"

namespace {

const uint8_t kMagicProject[4] = {'P', 'R', 'J', 0x19};
const uint8_t kMagicTemplate[4] = {'T', 'P', 'L', 0x19};

// Number of zero bytes needed to reach the next multiple of 16: length 20 gives 12, while 32 and 0
// give 0.
uint32_t PaddingOf(uint32_t length) { return length % 16 ? 16 - length % 16 : 0; }

// Formats the error text of errno, at most 1024 characters.
CString ErrText(int err) {
    CString s(std::strerror(err));
    return s.GetLength() > 1024 ? s.Left(1024) : s;
}

}  // namespace

// ---- header and entry ----------------------------------------------------------------------

void ProjHeader::SetMagic(ProjKind kind) {
    std::memcpy(magic, kind == ProjKind::Template ? kMagicTemplate : kMagicProject, 4);
}

bool ProjHeader::HasMagic(ProjKind kind) const {
    return std::memcmp(magic, kind == ProjKind::Template ? kMagicTemplate : kMagicProject, 4) == 0;
}

CString ProjHeader::GetDevType() const { return CString(devType, int(strnlen(devType, sizeof(devType)))); }

void ProjHeader::SetDevType(const CString& type) {
    // Cleared first so that a shorter name leaves no rest of the old one; a longer one is cut at
    // kProjDevTypeMax.
    std::memset(devType, 0, sizeof(devType));
    std::memcpy(devType, type.GetString(), std::min<size_t>(size_t(type.GetLength()), kProjDevTypeMax));
}

// Adds the 23 little-endian words at offsets 0 to 88, leaving out the checksum's own word at 92,
// rotates the sum left by 3 and inverts it. A sum of 0x20000001 becomes 0x00000009 and then
// 0xFFFFFFF6. A change to another header field needs a new call before the header is written.
uint32_t ProjHeader::ComputeChecksum() const {
    uint8_t b[kProjHeaderSize];
    ToBytes(b);
    uint32_t sum = 0;
    for (uint32_t off = 0; off < 92; off += 4) sum += GetLE32(b + off);
    uint32_t rotated = (sum << 3) | (sum >> 29);
    return ~rotated;
}

void ProjHeader::ToBytes(uint8_t out[kProjHeaderSize]) const {
    std::memcpy(out, magic, 4);
    PutLE32(out + 4, nEntryCount);
    PutLE32(out + 8, nReserved8);
    std::memcpy(out + 12, devType, 16);
    std::memcpy(out + 28, reserved28, 16);
    PutLE32(out + 44, nReserved44);
    PutLE32(out + 48, nReserved48);
    std::memcpy(out + 52, digest, 32);
    PutLE32(out + 84, nFormat);
    PutLE32(out + 88, nReserved88);
    PutLE32(out + 92, nChecksum);
}

void ProjHeader::FromBytes(const uint8_t in[kProjHeaderSize]) {
    std::memcpy(magic, in, 4);
    nEntryCount = GetLE32(in + 4);
    nReserved8 = GetLE32(in + 8);
    std::memcpy(devType, in + 12, 16);
    std::memcpy(reserved28, in + 28, 16);
    nReserved44 = GetLE32(in + 44);
    nReserved48 = GetLE32(in + 48);
    std::memcpy(digest, in + 52, 32);
    nFormat = GetLE32(in + 84);
    nReserved88 = GetLE32(in + 88);
    nChecksum = GetLE32(in + 92);
}

CString TagEntry::GetName() const { return CString(name, int(strnlen(name, sizeof(name)))); }

// The record keeps 11 name bytes, so FACTORYMODE fills them with no terminator and MULTIFILESINFO
// is stored as MULTIFILESI. FindTag goes by nTag, not by the name.
void TagEntry::SetName(const char* text) {
    std::memset(name, 0, sizeof(name));
    std::memcpy(name, text, strnlen(text, sizeof(name)));
}

// The record is packed, with the CRC at the odd offset 11, so it is written field by field
// whatever the object's own alignment. A wWord of 0x1234 goes out as 0x34, 0x12.
void TagEntry::ToBytes(uint8_t out[kTagEntrySize]) const {
    PutLE32(out, nOffset);
    PutLE32(out + 4, nLength);
    out[8] = uint8_t(wWord);
    out[9] = uint8_t(wWord >> 8);
    out[10] = nTag;
    PutLE32(out + 11, nCRC);
    std::memcpy(out + 15, name, 11);
    out[26] = nZero;
    out[27] = nFlags;
    PutLE32(out + 28, nReserved);
}

void TagEntry::FromBytes(const uint8_t in[kTagEntrySize]) {
    nOffset = GetLE32(in);
    nLength = GetLE32(in + 4);
    wWord = uint16_t(in[8] | in[9] << 8);
    nTag = in[10];
    nCRC = GetLE32(in + 11);
    std::memcpy(name, in + 15, 11);
    nZero = in[26];
    nFlags = in[27];
    nReserved = GetLE32(in + 28);
}

// ---- writer --------------------------------------------------------------------------------

const char* CProjFile::TagName(uint8_t tag) {
    switch (tag) {
    case TAG_CHIPDATA: return "CHIPDATA";
    case TAG_ALOGFILE: return "ALOGFILE";
    case TAG_FPGAFILE: return "FPGAFILE";
    case TAG_APPFILE: return "APPFILE";
    case TAG_BUFF: return "BUFF";
    case TAG_BUFFINFO: return "BUFFINFO";
    case TAG_OPTION: return "OPTION";
    case TAG_CONFIG: return "CONFIG";
    case TAG_ALVBUFF: return "ALVBUFF";
    case TAG_FPGAFILEG8: return "FPGAFILEG8";
    case TAG_SNCFG: return "SNCFG";
    case TAG_DRVVOLTAGE: return "DRVVOLTAGE";
    case TAG_DRVTIME: return "DRVTIME";
    case TAG_SYSTEM: return "SYSTEM";
    case TAG_FACTORYMODE: return "FACTORYMODE";
    case TAG_EMMCOPTION: return "EMMCOPTION";
    case TAG_SECURE: return "SECURE";
    case TAG_PROJINFO: return "PROJINFO";
    case TAG_MULTIFILESINFO: return "MULTIFILESINFO";
    case TAG_FILEINFO: return "FILEINFO";
    case TAG_CREATEPARA: return "CREATEPARA";
    default: return "UNKNOWN";
    }
}

CProjFile::~CProjFile() { Abandon(); }

// Closes and deletes an unfinished temporary file, and does nothing when there is none, so the
// destructor, WriteHeader and a failed Finish can all call it. After a successful Finish the path
// is already empty and nothing is deleted.
void CProjFile::Abandon() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_bFinished && !m_strTmpPath.empty()) ::unlink(m_strTmpPath.c_str());
    m_strTmpPath.clear();
}

void CProjFile::LogLine(int type, const char* fmt, ...) {
    if (!m_pLog) return;
    va_list ap;
    va_start(ap, fmt);
    m_pLog->LogV(type, fmt, ap);
    va_end(ap);
}

// Every byte of the blocks passes through here, because m_nFileLen is both the length so far and
// the offset of the next block. A failed write does not advance it. Finish bypasses this method,
// as it rewrites bytes already counted.
bool CProjFile::WriteOut(const void* data, size_t length) {
    if (!m_pFile) return false;
    if (length && std::fwrite(data, 1, length, m_pFile) != length) return false;
    m_nFileLen += length;
    // Write-behind: every few MiB the bytes written so far start on their way to the disk,
    // so that the disk works while the rest is produced and Finish's fsync waits only for
    // the last of them (and a large project never piles up as dirty pages).
    if (m_nFileLen - m_nWrittenBehind >= kWriteBehindBytes) {
        // sync_file_range works on the descriptor and would not see bytes still in the stdio
        // buffer.
        if (std::fflush(m_pFile) != 0) return false;
        // Only a start: a file system without it leaves everything to the fsync.
        ::sync_file_range(fileno(m_pFile), off_t(m_nWrittenBehind), off_t(m_nFileLen - m_nWrittenBehind),
                          SYNC_FILE_RANGE_WRITE);
        m_nWrittenBehind = m_nFileLen;
    }
    return true;
}

bool CProjFile::WritePadding(uint32_t length) {
    static const uint8_t zeros[16] = {};
    return WriteOut(zeros, PaddingOf(length));
}

int CProjFile::WriteHeader(const CString& path, uint32_t reserve, const CString& devType,
                           const CString& password, ProjKind kind) {
    Abandon();
    m_Entries.clear();
    m_bFinished = false;
    m_nBuffEntry = -1;
    m_nFileLen = 0;
    m_nWrittenBehind = 0;
    m_strPath = path.str();
    // Built beside the target (same file system, so the final rename is atomic).
    // Owned by this process: a later instance removes it when this one was killed.
    std::string tmpl;
    int fd = fsx::CreateOwnedTempFile(m_strPath, tmpl);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        m_pFile = ::fdopen(fd, "w+b");
        if (!m_pFile) ::close(fd);
    }
    if (!m_pFile) {
        int err = errno;
        if (fd >= 0) ::unlink(tmpl.c_str());
        LogLine(LOG_ERROR, "Create Config File Failed Error, ErrMsg=%s", ErrText(err).GetString());
        return -1;
    }
    m_strTmpPath = tmpl;
    // The 1 MiB buffer has to be set before the first read or write on the stream.
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 20);

    m_Header = ProjHeader();
    m_Header.SetMagic(kind);
    // A provisional count; Finish puts the real one in and recomputes the checksum.
    m_Header.nEntryCount = reserve;
    if (!devType.IsEmpty()) m_Header.SetDevType(devType);
    m_Header.nFormat = kProjFormatWord;
    if (password.GetLength() == kProjPasswordLen) PasswordDigest(password, m_Header.digest);
    m_Header.nChecksum = m_Header.ComputeChecksum();
    m_nReserved = reserve;

    uint8_t head[kProjHeaderSize];
    m_Header.ToBytes(head);
    bool ok = WriteOut(head, sizeof(head));
    // Zeroed slots keep room for the directory in front of the data. Slots that Finish does not
    // use keep offset 0, which ReadDirectory takes as the end.
    static const uint8_t zeroEntry[kTagEntrySize] = {};
    for (uint32_t i = 0; ok && i < reserve; ++i) ok = WriteOut(zeroEntry, sizeof(zeroEntry));
    if (!ok) {
        LogLine(LOG_ERROR, "Write Header Failed");
        return -2;
    }
    return 0;
}

namespace {
// Block offsets are 32-bit: a block must start below 4 GiB.
bool Addressable(uint64_t offset) { return offset <= 0xFFFFFFFFull; }
}  // namespace

// Ends an open buffer block once exactly the announced bytes have arrived, and only then stores
// its CRC, which AddEntry could not know. A block announced with 100 bytes and fed 90 stays open,
// and every StartBlock and Finish fails until the rest comes.
bool CProjFile::CloseBuffBlock() {
    if (m_nBuffEntry < 0) return true;
    TagEntry& e = m_Entries[size_t(m_nBuffEntry)];
    if (m_nBuffDone != e.nLength) return false;
    e.nCRC = Crc32Result(Crc32Final(m_BuffCrc));
    m_nBuffEntry = -1;
    return true;
}

// Common start of all blocks: closes a pending buffer block, since blocks cannot interleave, and
// takes the current file length as offset. Only the start has to fit 32 bits; the data may run
// past 4 GiB. The CRC is left to the caller.
bool CProjFile::StartBlock(uint8_t tag, uint32_t length, uint16_t word, TagEntry& e) {
    if (!m_pFile || !CloseBuffBlock() || !Addressable(m_nFileLen)) return false;
    e = TagEntry();
    e.nOffset = uint32_t(m_nFileLen);
    e.nLength = length;
    e.wWord = word;
    e.nTag = tag;
    e.SetName(TagName(tag));
    return true;
}

int CProjFile::AddData(uint8_t tag, const void* data, uint32_t length) {
    TagEntry e;
    if (!StartBlock(tag, length, 1, e)) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(tag));
        return -2;
    }
    e.nCRC = length ? Crc32Buffer(length, data) : 0;
    m_Entries.push_back(e);
    if (!WriteOut(data, length) || !WritePadding(length)) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(tag));
        return -2;
    }
    return 0;
}

// Copies the file in pieces while taking its CRC, so it need not fit in memory. The entry is added
// to the directory only after the full copy and padding. Returns -1 when the file cannot be
// opened, -2 without a copy buffer and -3 when the copy fails.
int CProjFile::AddFile(uint8_t tag, const CString& path, uint16_t word) {
    std::FILE* src = std::fopen(path.GetString(), "rb");
    if (!src) {
        LogLine(LOG_ERROR, "Open File Failed Error, ErrMsg=%s,File=%s", ErrText(errno).GetString(),
                path.GetString());
        return -1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> srcGuard(src, std::fclose);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kProjCopyBufferSize]);
    if (!buf) return -2;

    struct stat st {};
    TagEntry e;
    // The length goes into a 32-bit field, so a file of 4 GiB or more is refused before a block is
    // started.
    bool ok = ::fstat(fileno(src), &st) == 0 && uint64_t(st.st_size) <= 0xFFFFFFFFull &&
              StartBlock(tag, uint32_t(st.st_size), word, e);
    Crc32Context crc;
    uint64_t copied = 0;
    while (ok) {
        size_t n = std::fread(buf.get(), 1, kProjCopyBufferSize, src);
        if (n == 0) {
            ok = !std::ferror(src);
            break;
        }
        Crc32Update(crc, buf.get(), n);
        copied += n;
        ok = copied <= e.nLength && WriteOut(buf.get(), n);
    }
    // The length announced is the one copied: a file that changed meanwhile is refused.
    ok = ok && copied == e.nLength && WritePadding(e.nLength);
    if (!ok) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(tag));
        return -3;
    }
    e.nCRC = Crc32Result(Crc32Final(crc));
    m_Entries.push_back(e);
    return 0;
}

// Announces a buffer block whose data follow in pieces through AppendBuffData. The entry goes into
// the list with no CRC yet; CloseBuffBlock fills it in when the next block starts or Finish runs.
int CProjFile::AddEntry(uint32_t length) {
    TagEntry e;
    if (!StartBlock(TAG_BUFF, length, 1, e)) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(TAG_BUFF));
        return -2;
    }
    m_Entries.push_back(e);
    m_nBuffEntry = int(m_Entries.size() - 1);
    m_nBuffDone = 0;
    m_BuffCrc = Crc32Context();
    return 0;
}

int CProjFile::AppendBuffData(const void* data, uint32_t length, bool inCrc) {
    // Refused before anything is written: with 100 bytes announced and 90 done, a piece of 20
    // gives -1.
    if (m_nBuffEntry < 0 || m_nBuffDone + length > m_Entries[size_t(m_nBuffEntry)].nLength) return -1;
    if (!WriteOut(data, length)) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(TAG_BUFF));
        return -2;
    }
    // Bytes left out of the CRC still count towards the announced length.
    if (inCrc) Crc32Update(m_BuffCrc, data, length);
    m_nBuffDone += length;
    return 0;
}

int CProjFile::Finish() {
    // More entries than reserved slots would overwrite the start of the first data block.
    if (m_Entries.size() > m_nReserved) return -1;
    if (!m_pFile) return -2;
    if (!CloseBuffBlock()) {
        LogLine(LOG_ERROR, "Add %s Data Failed", TagName(TAG_BUFF));
        return -3;
    }
    m_Header.nEntryCount = uint32_t(m_Entries.size());
    m_Header.nChecksum = m_Header.ComputeChecksum();

    uint8_t head[kProjHeaderSize];
    m_Header.ToBytes(head);
    // Goes back to the front and overwrites the provisional header, then the first slots, in the
    // order the blocks were added.
    bool ok = std::fseek(m_pFile, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof(head), m_pFile) == sizeof(head);
    for (const TagEntry& e : m_Entries) {
        if (!ok) break;
        uint8_t b[kTagEntrySize];
        e.ToBytes(b);
        ok = std::fwrite(b, 1, sizeof(b), m_pFile) == sizeof(b);
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    ok = ok && std::fflush(m_pFile) == 0 && ::fsync(fileno(m_pFile)) == 0;
    int err = errno;
    // fclose stands first so that the file is closed even when an earlier step failed.
    ok = std::fclose(m_pFile) == 0 && ok;
    m_pFile = nullptr;
    if (ok && ::rename(m_strTmpPath.c_str(), m_strPath.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        LogLine(LOG_ERROR, "Write Project File Failed, ErrMsg=%s,File=%s", ErrText(err).GetString(),
                m_strPath.c_str());
        Abandon();
        return -2;
    }
    m_bFinished = true;
    m_strTmpPath.clear();
    return 0;
}

// ---- reading primitives -----------------------------------------------------------------------

void CProjReader::LogLine(int type, const char* fmt, ...) {
    if (!m_pLog) return;
    va_list ap;
    va_start(ap, fmt);
    m_pLog->LogV(type, fmt, ap);
    va_end(ap);
}

bool CProjReader::HasPassword(const ProjHeader& header) { return HasPasswordDigest(header.digest); }

bool CProjReader::CheckPasswordDigest(const CString& password, const ProjHeader& header) {
    return PasswordMatches(password, header.digest);
}

// Reads the header from the current position and checks it in order: length (-8), magic (-9),
// checksum (-10), then device type and password (both -38). On success the file stands right
// behind the header, where ReadDirectory goes on.
int CProjReader::ReadHead(std::FILE* file, ProjHeader& header, ProjKind kind) {
    const bool tpl = kind == ProjKind::Template;
    uint8_t b[kProjHeaderSize];
    int ret = 0;
    if (std::fread(b, 1, sizeof(b), file) != sizeof(b)) {
        ret = -8;
    } else {
        header.FromBytes(b);
        if (!header.HasMagic(kind))
            ret = -9;
        else if (header.ComputeChecksum() != header.nChecksum)
            ret = -10;
    }
    if (ret) {
        LogLine(LOG_ERROR, tpl ? "Project Template Head Damage, Ret=%d" : "Project Head Damage, Ret=%d", ret);
        return ret;
    }
    if (!tpl) {
        CString site = m_GetConnectedDevType ? m_GetConnectedDevType() : CString();
        CString mine = header.GetDevType();
        if (!site.IsEmpty() && !mine.IsEmpty()) {
            bool compatible = m_IsDevTypeCompatible ? m_IsDevTypeCompatible(site, mine)
                                                    : site.CompareNoCase(mine) == 0;
            if (!compatible) {
                LogLine(LOG_ERROR, "Sorry, Project Is Suit For %s, But The Site Type Which Had Connected Is %s",
                        mine.GetString(), site.GetString());
                return -38;
            }
        }
    }
    if (HasPassword(header)) {
        if (!m_pPasswdInputer) {
            LogLine(LOG_ERROR, tpl ? "Project Template Has Password, Need Password Inputer"
                                   : "Project Has Password, Need Password Inputer");
            return -38;
        }
        if (!CheckPasswordDigest(m_pPasswdInputer->GetPasswd(), header)) {
            LogLine(LOG_ERROR, tpl ? "Project Template Password Is Incorrect" : "Project Password Is Incorrect");
            return -38;
        }
    }
    return 0;
}

int CProjReader::ReadProjectHead(std::FILE* file, ProjHeader& header) {
    return ReadHead(file, header, ProjKind::Project);
}

int CProjReader::ReadTemplateHead(std::FILE* file, ProjHeader& header) {
    return ReadHead(file, header, ProjKind::Template);
}

// Reads entries from the current file position, so it has to follow ReadHead with no seek between.
// A file that ends early gives -11, but the entries read up to then stay in the directory.
int CProjReader::ReadDirectory(std::FILE* file, const ProjHeader& header) {
    m_Directory.clear();
    m_nBytesRead = 0;
    int ret = 0;
    for (uint32_t i = 0; i < header.nEntryCount; ++i) {
        uint8_t b[kTagEntrySize];
        if (std::fread(b, 1, sizeof(b), file) != sizeof(b)) {
            LogLine(LOG_ERROR, "Read Tag[%d] Error", int(i));
            ret = -11;
            // Nothing more can come from a file that ended: one line for each missing
            // index all the same, but no further reads of a large announced count.
            for (++i; i < header.nEntryCount && i < 4096; ++i) LogLine(LOG_ERROR, "Read Tag[%d] Error", int(i));
            break;
        }
        TagEntry e;
        e.FromBytes(b);
        // Offset 0 belongs to the header, so no block can start there and the entry marks an
        // unused slot.
        if (e.nOffset == 0) break;
        m_Directory.push_back(e);
    }
    return ret;
}

// Gives the index of the first entry with the tag, so a duplicate further on is never seen; -1
// when there is none, and entry is then left as it was.
int CProjReader::FindTag(uint8_t tag, TagEntry& entry) {
    for (size_t i = 0; i < m_Directory.size(); ++i) {
        if (m_Directory[i].nTag == tag) {
            entry = m_Directory[i];
            return int(i);
        }
    }
    if (tag == TAG_BUFFCFG) {
        LogLine(LOG_WARNING, "Buffer Information Can't Find, You Can Use The Newest Version(>=V1.1.06) to Create Project Again");
        LogLine(LOG_WARNING, "But It Will Not Affect You If You Insist On Using This Project");
    }
    return -1;
}

// Loads one block whole and checks its CRC before a byte reaches the stream. Codes are -11 for
// data past the end of the file, -13 for lack of memory, -14 for a CRC mismatch and -15 for a
// failed file call.
int CProjReader::GetTagData(const TagEntry& entry, std::FILE* file, CSerial& stream) {
    // The block must lie inside the file before anything is allocated: a damaged entry
    // cannot ask for gigabytes.
    struct stat st {};
    if (::fstat(fileno(file), &st) != 0) return -15;
    // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and pass.
    if (uint64_t(entry.nOffset) + entry.nLength > uint64_t(st.st_size)) {
        LogLine(LOG_ERROR, "Tag[%d] Data Beyond The End Of The File, Offset=0x%X, Length=0x%X",
                int(entry.nTag), entry.nOffset, entry.nLength);
        return -11;
    }
    if (std::fseek(file, long(entry.nOffset), SEEK_SET) != 0) return -15;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[entry.nLength ? entry.nLength : 1]);
    if (!buf) {
        LogLine(LOG_ERROR, "GetTagData Alloc Memory Buffer Error");
        return -13;
    }
    size_t got = std::fread(buf.get(), 1, entry.nLength, file);
    m_nBytesRead += got;
    if (got != entry.nLength) return std::ferror(file) ? -15 : -11;
    uint32_t crc = entry.nLength ? Crc32Buffer(entry.nLength, buf.get()) : 0;
    if (crc != entry.nCRC) {
        CString name = entry.nTag == TAG_CONFIG ? CString("Config") : CString::Formatted("Tag[%d]", int(entry.nTag));
        LogLine(LOG_ERROR, "%s : Data Checksum Compare Error, Desired:0x%08X, Really:0x%08X", name.GetString(),
                entry.nCRC, crc);
        return -14;
    }
    try {
        stream.SerialInBuff(entry.nLength, buf.get());
    } catch (const CNVException&) {
        return -13;
    }
    return 0;
}

int CProjReader::ReadTagStream(uint8_t tag, std::FILE* file, CSerial& stream) {
    TagEntry e;
    if (FindTag(tag, e) < 0) return -12;
    return GetTagData(e, file, stream);
}

int CProjReader::ReadTagsByDispatch(std::FILE* file, const TagEntry& entry, IProjTagReaders& readers) {
    switch (entry.nTag) {
    case TAG_CHIPDATA: case TAG_BUFF: case TAG_OPTION: case TAG_CONFIG: case TAG_BUFFCFG:
    case TAG_DATAWRITEMAP: case TAG_NANDIMPORTS:
        return 0;  // read by the loader in fixed steps (104 with 99, 41 by template creation)
    case TAG_ALOGFILE: case TAG_FPGAFILE: case TAG_APPFILE: case TAG_ALVBUFF: case TAG_FPGAFILEG8:
    case TAG_SNCFG: case TAG_DRVVOLTAGE: case TAG_DRVTIME: case TAG_SYSTEM: case TAG_FACTORYMODE:
    case TAG_EMMCOPTION: case TAG_SECURE: case TAG_PROJINFO: case TAG_CFGINFO: case TAG_EXTCSD:
    case TAG_FILEINFO: case TAG_CREATEPARA: case TAG_CHECKSUMEXT: case TAG_SNCINFO: case TAG_DRVFEATURES:
        return readers.ReadTag(entry.nTag, file, entry);
    case TAG_MULTIFILESINFO: {
        int ret = readers.ReadTag(TAG_MULTIFILESINFO, file, entry);
        readers.ReadTag(TAG_NANDIMPORTS, file, entry);  // finds its own entry; informational
        return ret;
    }
    default:
        // The entry itself says whether an unknown tag may be skipped: with the flag set the
        // result is -38, without it only a warning is logged.
        if (entry.nFlags & kTagFlagMustKnow) {
            LogLine(LOG_WARNING, "Tag[%d] not support, you should update the software", int(entry.nTag));
            return -38;
        }
        LogLine(LOG_WARNING, "Tag[%d] not support, you can update the software", int(entry.nTag));
        return 0;
    }
}
