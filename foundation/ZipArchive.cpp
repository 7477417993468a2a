/*
 * Reads zip archives through minizip, from a path or from a copied byte block that is served by a
 * set of stream callbacks. Both ways of opening end in Finish, which checks the archive and wraps
 * its state in a handle. Lookup, record reading and unpacking share one minizip reader that stands
 * on one entry at a time, so each of them closes or reuses the open entry before moving it.
 * Opening and closing store their result in a process-wide variable; the other calls only return
 * theirs.
 */
#include "foundation/ZipArchive.h"

#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Shared by every archive and thread in the process, hence atomic; a later open or close on
// another thread replaces the value.
std::atomic<uint32_t> g_lastResult{0};

// Hands the code back so that a caller can store and return it in one statement.
uint32_t Record(uint32_t code) {
    g_lastResult.store(code);
    return code;
}

// --- Archives in memory: minizip's file functions over a byte block -------------------
struct MemoryStream {
    // A copy owned by the archive state, so it must outlive the reader that reads through it.
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};

// Only plain reading is accepted. The stream handed back is the opaque pointer itself, so nothing
// is allocated here, and MemClose has nothing to free.
voidpf ZCALLBACK MemOpen(voidpf opaque, const void* name, int mode) {
    auto* ms = static_cast<MemoryStream*>(opaque);
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    ms->pos = 0;
    return ms;
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* ms = static_cast<MemoryStream*>(stream);
    // At the end of the block the answer is 0 bytes; this also keeps the subtraction below from
    // wrapping.
    if (ms->pos >= ms->bytes.size()) return 0;
    // A request past the end is cut short: with 100 bytes and pos 90, asking for 30 yields 10.
    const uint64_t n = std::min<uint64_t>(size, ms->bytes.size() - ms->pos);
    std::memcpy(buf, ms->bytes.data() + ms->pos, size_t(n));
    ms->pos += n;
    return uLong(n);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* ms = static_cast<MemoryStream*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = ms->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = ms->bytes.size(); break;
    default: return -1;
    }
    // minizip passes backward moves from the end as huge unsigned offsets
    const uint64_t target = base + offset;
    // Standing exactly at the end is allowed; the next read then returns 0.
    if (target > ms->bytes.size()) return -1;
    ms->pos = target;
    return 0;
}

// The bytes belong to ZipArchiveState and go away with it, after unzClose.
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// --- Times ------------------------------------------------------------------------------
constexpr int64_t kTicksPerSecond = 10000000;
// 134774 days of 86400 seconds: 369 years, 89 of them leap years.
constexpr int64_t kSeconds1601To1970 = 11644473600LL;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of a year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01 the era is 4, yoe 369 and doe 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

ZipFileTime UnixToFileTime(int64_t seconds) {
    return ZipFileTime((seconds + kSeconds1601To1970) * kTicksPerSecond);
}

// A DOS date and time taken as they stand; an impossible one gives 0.
ZipFileTime DosToFileTime(uint32_t dos) {
    // The date is in the high half and the time in the low half. A date of 0x5821 splits into 44,
    // 1 and 1, which is 2024-01-01.
    const unsigned date = dos >> 16, time = dos & 0xFFFF;
    const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    // Seconds are stored halved, so stored values of 30 and 31 become 60 and 62 and are refused
    // below.
    const unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return 0;
    const int64_t s = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return UnixToFileTime(s);
}

// Merges two layouts kept in one word: the low byte holds DOS attribute bits, the high half a Unix
// mode. Bit 30 is the mode's directory bit and bit 23 the owner's write permission. 0x81A40000 (a
// file of mode 0644) gives 0x80; 0x41ED0010 (a folder of mode 0755) gives 0x90.
uint32_t AttributesOf(uint32_t e) {
    uint32_t a = 0x80;
    if ((e & (1u << 30)) || (e & 0x10)) a = 0x90;
    if (e & 0x20) a |= 0x20;
    if (e & 0x2) a |= 0x2;
    // A word without the owner's write bit counts as read-only, so 0 gives 0x81.
    if (!(e & (1u << 23)) || (e & 0x1)) a |= 0x1;
    if (e & 0x4) a |= 0x4;
    return a;
}

// The extended time stamp block ("UT") of an extra field: each time its flag byte names
// replaces the record's time, in the order modification, access, creation.
void ApplyExtendedTimes(const uint8_t* extra, size_t size, ZipEntry& e) {
    size_t at = 0;
    // Each block is a two-byte id and a two-byte length, both little-endian, then the data. With a
    // size of 0 the pointer is never read.
    while (at + 4 <= size) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        const size_t len = extra[at + 2] | (extra[at + 3] << 8);
        const uint8_t* data = extra + at + 4;
        // A block may claim more bytes than the field still has; reading is limited to what is
        // there.
        const size_t avail = std::min(len, size - at - 4);
        if (id == 0x5455) {
            if (avail < 1) return;
            const uint8_t flags = data[0];
            size_t pos = 1;
            ZipFileTime* targets[3] = {&e.modificationTime, &e.accessTime, &e.creationTime};
            for (int bit = 0; bit < 3; ++bit) {
                // An absent time takes no space, so pos stays put. With flags 5, modification is
                // read at 1 and creation at 5, and the access time keeps its earlier value.
                if (!(flags & (1 << bit))) continue;
                // When the block ends early, times already read stay replaced and the rest keep
                // the values the caller set.
                if (pos + 4 > avail) return;
                const uint32_t t = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 |
                                   uint32_t(data[pos + 2]) << 16 | uint32_t(data[pos + 3]) << 24;
                *targets[bit] = UnixToFileTime(int64_t(t));
                pos += 4;
            }
            return;
        }
        at += 4 + len;
    }
}

// Stops at the first difference, which includes one string ending before the other, so neither is
// read past its NUL.
bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = ca - 'A' + 'a';
        if (cb >= 'A' && cb <= 'Z') cb = cb - 'A' + 'a';
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// kZipRecent has no case of its own, because FormatZipResult swaps it for the stored code first.
const char* MessageOf(uint32_t code) {
    switch (code) {
    case kZipSuccess: return "Success";
    case kZipCantDuplicate: return "Culdn't duplicate handle";
    case kZipCantOpen: return "Couldn't create/open file";
    case kZipNoMemory: return "Failed to allocate memory";
    case kZipWriteError: return "Error writing to file";
    case kZipNotFound: return "File not found in the zipfile";
    case kZipMore: return "Still more data to unzip";
    case kZipCorrupt: return "Zipfile is corrupt or not a zipfile";
    case kZipReadError: return "Error reading file";
    case kZipBadArgs: return "Caller: faulty arguments";
    case kZipNotMemoryZip: return "Caller: can only get memory of a memory zipfile";
    case kZipMemoryTooSmall: return "Caller: not enough space allocated for memory zipfile";
    case kZipPreviousError: return "Caller: there was a previous error";
    case kZipEnded: return "Caller: additions to the zip have already been ended";
    case kZipSizeWrong: return "Zip-bug: the anticipated size turned out wrong";
    case kZipPartlyUnzipped: return "Caller: the file had already been partially unzipped";
    case kZipMixedMode: return "Caller: mixing creation and opening of zip";
    case kZipNotInitialised: return "Zip-bug: internal initialisation not completed";
    case kZipCantSeek: return "Zip-bug: trying to seek the unseekable";
    case kZipNoChange: return "Zip-bug: tried to change mind, but not allowed";
    case kZipFlateError: return "Zip-bug: an internal error during flation";
    default: return "unknown zip result code";
    }
}

}  // namespace

// Everything behind a handle. It lives on the heap and stays at one address, because an archive
// opened from memory gives minizip a pointer to the memory member.
struct ZipArchiveState {
    unzFile reader = nullptr;
    MemoryStream memory;     // the bytes of an archive opened from memory
    int count = 0;           // entries
    int position = -1;       // the entry the reader stands on; -1 when unknown
    int openIndex = -1;      // the entry open for unpacking
    // The entry whose record is in cached, or -1 before the first one has been read.
    int cachedIndex = -1;
    ZipEntry cached{};

    // Drops the close result, so a checksum mismatch is reported only by the closing call in
    // UnzipEntry itself. Calling it with nothing open does nothing.
    void CloseOpenEntry() {
        if (openIndex >= 0) unzCloseCurrentFile(reader);
        openIndex = -1;
    }

    // Moves the reader to entry `index` (walking from the first entry when it lies behind).
    bool MoveTo(int index) {
        // The walk only goes forward: from entry 7, reaching 3 means going back to the first and
        // taking three steps. Callers close any open entry beforehand.
        if (position < 0 || index < position) {
            if (unzGoToFirstFile(reader) != UNZ_OK) {
                position = -1;
                return false;
            }
            position = 0;
        }
        while (position < index) {
            if (unzGoToNextFile(reader) != UNZ_OK) {
                // After a failed step the reader's place is unknown; -1 makes the next call start
                // again from the first entry.
                position = -1;
                return false;
            }
            ++position;
        }
        return true;
    }
};

namespace {

// Takes over the state: on failure the reader is closed and the state deleted here, so callers
// just return the result. The reader goes first because it may still read through state->memory.
ZipArchive* Finish(ZipArchiveState* state) {
    unz_global_info64 gi{};
    if (!state->reader || unzGetGlobalInfo64(state->reader, &gi) != UNZ_OK) {
        if (state->reader) unzClose(state->reader);
        delete state;
        Record(kZipCorrupt);
        return nullptr;
    }
    // Entry numbers are ints in the interface, so a larger count is capped.
    state->count = int(std::min<ZPOS64_T>(gi.number_entry, 0x7FFFFFFF));
    auto* archive = new (std::nothrow) ZipArchive{kZipKindRead, state};
    if (!archive) {
        unzClose(state->reader);
        delete state;
        Record(kZipNoMemory);
        return nullptr;
    }
    Record(kZipSuccess);
    return archive;
}

// Null for a missing handle or one of another kind; the callers report both as kZipBadArgs.
ZipArchiveState* StateOf(ZipArchive* archive) {
    return archive && archive->kind == kZipKindRead ? archive->state : nullptr;
}

void ClearEntry(ZipEntry* entry, int index) {
    if (!entry) return;
    std::memset(entry, 0, sizeof *entry);
    entry->index = index;
}

}  // namespace

ZipArchive* OpenZipArchive(const char* fileName) {
    if (!fileName) {
        Record(kZipBadArgs);
        return nullptr;
    }
    // Opened only as a probe: unzOpen64 returns null both for an unreadable file and for one that
    // is no archive, and this tells kZipCantOpen from kZipCorrupt.
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Record(kZipCantOpen);
        return nullptr;
    }
    close(fd);
    auto* state = new (std::nothrow) ZipArchiveState;
    if (!state) {
        Record(kZipNoMemory);
        return nullptr;
    }
    state->reader = unzOpen64(fileName);
    return Finish(state);
}

ZipArchive* OpenZipArchiveFromMemory(const void* data, size_t size) {
    if (!data) {
        Record(kZipBadArgs);
        return nullptr;
    }
    auto* state = new (std::nothrow) ZipArchiveState;
    if (!state) {
        Record(kZipNoMemory);
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    state->memory.bytes.assign(bytes, bytes + size);
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = MemOpen;
    funcs.zread_file = MemRead;
    funcs.zwrite_file = MemWrite;
    funcs.ztell64_file = MemTell;
    funcs.zseek64_file = MemSeek;
    funcs.zclose_file = MemClose;
    funcs.zerror_file = MemError;
    // minizip passes this pointer to MemOpen, which ignores the name "memory" given below.
    funcs.opaque = &state->memory;
    state->reader = unzOpen2_64("memory", &funcs);
    return Finish(state);
}

uint32_t GetZipEntry(ZipArchive* archive, ZipEntry* entry, int index) {
    ZipArchiveState* s = StateOf(archive);
    if (!s || !entry || index < -1 || index >= s->count) return kZipBadArgs;
    // This happens even for the summary or a cached record, so a call made between two UnzipEntry
    // calls makes the unpacking start over.
    s->CloseOpenEntry();
    if (index == -1) {
        ClearEntry(entry, s->count);
        return kZipSuccess;
    }
    if (index == s->cachedIndex) {
        *entry = s->cached;
        return kZipSuccess;
    }
    if (!s->MoveTo(index)) return kZipCorrupt;
    unz_file_info64 info{};
    ZipEntry e{};
    if (unzGetCurrentFileInfo64(s->reader, &info, e.name, sizeof e.name - 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        s->position = -1;
        return kZipCorrupt;
    }
    // minizip adds no NUL when the name fills the space it was given, so the last byte is set
    // here.
    e.name[sizeof e.name - 1] = 0;
    // The local header's extra field may hold better times than the DOS ones; it is read
    // through the entry opened raw (no unpacking, no checksum).
    if (unzOpenCurrentFile2(s->reader, nullptr, nullptr, 1) != UNZ_OK) return kZipReadError;
    // Called without a buffer, it returns the size of the field; the second call fetches the
    // bytes.
    const int extraSize = unzGetLocalExtrafield(s->reader, nullptr, 0);
    std::vector<uint8_t> extra(size_t(std::max(extraSize, 0)));
    const int got = extraSize > 0 ? unzGetLocalExtrafield(s->reader, extra.data(), unsigned(extraSize)) : 0;
    // Closed before the results are checked, so the error return leaves no entry open that
    // openIndex does not know of.
    unzCloseCurrentFile(s->reader);
    if (extraSize < 0 || got < 0) return kZipReadError;

    e.index = index;
    e.attributes = AttributesOf(uint32_t(info.external_fa));
    // The DOS time stands in for all three; the extended block then replaces those it holds.
    e.modificationTime = e.accessTime = e.creationTime = DosToFileTime(uint32_t(info.dosDate));
    ApplyExtendedTimes(extra.data(), size_t(got), e);
    e.compressedSize = int32_t(uint32_t(info.compressed_size));
    e.size = int32_t(uint32_t(info.uncompressed_size));
    // Cached only once the record is complete, so a failed call leaves the former record usable.
    s->cached = e;
    s->cachedIndex = index;
    *entry = e;
    return kZipSuccess;
}

uint32_t FindZipEntry(const char* name, ZipArchive* archive, int* index, ZipEntry* entry) {
    ZipArchiveState* s = StateOf(archive);
    if (!s || !name || !index) return kZipBadArgs;
    s->CloseOpenEntry();
    uint32_t missing = kZipNotFound;
    // Walks in archive order, one step per entry, so among names equal but for case the first
    // wins.
    for (int i = 0; i < s->count; ++i) {
        if (!s->MoveTo(i)) {
            missing = kZipCorrupt;
            break;
        }
        char stored[260];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(s->reader, &info, stored, sizeof stored - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            s->position = -1;
            missing = kZipCorrupt;
            break;
        }
        stored[sizeof stored - 1] = 0;
        if (SameNameIgnoringCase(stored, name)) {
            *index = i;
            // The reader already stands on i, so GetZipEntry has no walking to do.
            return entry ? GetZipEntry(archive, entry, i) : kZipSuccess;
        }
    }
    *index = -1;
    ClearEntry(entry, -1);
    return missing;
}

// An entry of 10000 bytes read with a 4096-byte buffer takes four calls: three return kZipMore
// (4096, 4096 and 1808 bytes) and the fourth kZipSuccess. The byte count is not returned, so the
// caller has to work it out, for example from ZipEntry::size.
uint32_t UnzipEntry(ZipArchive* archive, void* buffer, int index, uint32_t bufferSize, int mode) {
    ZipArchiveState* s = StateOf(archive);
    if (!s || mode != kUnzipToMemory || (!buffer && bufferSize > 0) || index < 0) return kZipBadArgs;
    // The same index continues where the last call stopped; another one abandons the open entry
    // and starts its own from the beginning.
    if (index != s->openIndex) {
        s->CloseOpenEntry();
        if (index >= s->count) return kZipBadArgs;
        if (!s->MoveTo(index)) return kZipCorrupt;
        if (unzOpenCurrentFile(s->reader) != UNZ_OK) return kZipCorrupt;
        s->openIndex = index;
    }
    // Capped so that the count fits the int result, where a negative value means an error. A
    // bufferSize of 0 reads nothing and so closes the entry below.
    const int n = bufferSize > 0 ? unzReadCurrentFile(s->reader, buffer, unsigned(std::min<uint32_t>(bufferSize, 0x7FFFFFFF)))
                                 : 0;
    if (n > 0) return kZipMore;
    // Nothing more came: closing checks the unpacked data against its checksum.
    const int closed = unzCloseCurrentFile(s->reader);
    s->openIndex = -1;
    return n < 0 || closed != UNZ_OK ? kZipFlateError : kZipSuccess;
}

uint32_t CloseZipArchive(ZipArchive* archive) {
    if (!archive) return Record(kZipBadArgs);
    // A handle of another kind is left as it is, not freed.
    if (archive->kind != kZipKindRead) return Record(kZipMixedMode);
    ZipArchiveState* s = archive->state;
    if (s) {
        // The order matters: the entry, then the reader, then the state whose bytes the reader may
        // be using.
        s->CloseOpenEntry();
        unzClose(s->reader);
        delete s;
    }
    delete archive;
    return Record(kZipSuccess);
}

size_t FormatZipResult(uint32_t code, char* buffer) {
    if (code == kZipRecent) code = g_lastResult.load();
    const char* msg = MessageOf(code);
    const size_t len = std::strlen(msg);
    if (buffer) {
        const size_t n = std::min<size_t>(len, 255);
        std::memcpy(buffer, msg, n);
        buffer[n] = 0;
    }
    // The full length without the NUL, also when no buffer was given.
    return len;
}

void SetLastZipResult(uint32_t code) { g_lastResult.store(code); }
uint32_t GetLastZipResult() { return g_lastResult.load(); }

// Dividing first drops the fraction of a second. 116444736000000000 gives 0, and a file time of 0
// gives -11644473600.
int64_t ZipFileTimeToUnix(ZipFileTime t) { return int64_t(t / kTicksPerSecond) - kSeconds1601To1970; }
