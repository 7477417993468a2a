// Reading zip archives through a small handle-based interface: open an archive (a file or
// a block of memory), find an entry by name, read an entry's record, unpack an entry into
// memory, close, and turn a result code into a message. The zip format itself is read by
// minizip over zlib. Every failure is a result code; nothing is logged here.
#pragma once
#include <cstddef>
#include <cstdint>

// Result codes. The message of each is given by FormatZipResult.
enum : uint32_t {
    kZipSuccess = 0,
    kZipRecent = 1,  // FormatZipResult only: the most recent result
    kZipCantDuplicate = 0x00000100,
    kZipCantOpen = 0x00000200,
    kZipNoMemory = 0x00000300,
    kZipWriteError = 0x00000400,
    kZipNotFound = 0x00000500,
    kZipMore = 0x00000600,
    kZipCorrupt = 0x00000700,
    kZipReadError = 0x00000800,
    kZipBadArgs = 0x00010000,
    kZipNotMemoryZip = 0x00020000,
    kZipMemoryTooSmall = 0x00030000,
    kZipPreviousError = 0x00040000,
    kZipEnded = 0x00050000,
    kZipSizeWrong = 0x00060000,
    kZipPartlyUnzipped = 0x00070000,
    kZipMixedMode = 0x00080000,
    kZipNotInitialised = 0x01000000,
    kZipCantSeek = 0x02000000,
    kZipNoChange = 0x04000000,
    kZipFlateError = 0x05000000,
};

// UnzipEntry modes: only unpacking into memory is offered.
enum : int { kUnzipToMemory = 3 };

// The kind of a handle opened for reading.
enum : int32_t { kZipKindRead = 1 };

struct ZipArchiveState;

// The handle OpenZipArchive returns; CloseZipArchive frees it.
struct ZipArchive {
    int32_t kind;
    ZipArchiveState* state;
};

// A file time: 100-nanosecond intervals since 1601-01-01.
using ZipFileTime = uint64_t;

// The record of one entry (or, with index -1, the archive summary).
struct ZipEntry {
    int32_t index;             // entry number; for the summary, the number of entries
    char name[260];            // as stored, folders included, NUL-terminated
    uint32_t attributes;       // file attributes: 0x1 read-only, 0x2 hidden, 0x4 system,
                               // 0x10 folder, 0x20 archive, 0x80 normal
    ZipFileTime accessTime;
    ZipFileTime creationTime;
    ZipFileTime modificationTime;
    int32_t compressedSize;    // bytes
    int32_t size;              // unpacked bytes
};

// Opens an archive file for reading (others may read it too) and reads its central
// directory. Null on failure. Records the result as the most recent one: 0, kZipCantOpen
// when the file cannot be opened, kZipCorrupt when it is no archive.
ZipArchive* OpenZipArchive(const char* fileName);
// The same over a copy of the bytes given; kZipBadArgs for null data.
ZipArchive* OpenZipArchiveFromMemory(const void* data, size_t size);

// Finds the entry whose name equals `name` without regard to case (ASCII letters; other
// bytes must match exactly). Not found: *index = -1, *entry (when given) zeroed with
// index -1, result kZipNotFound (kZipCorrupt when a damaged header ended the search).
// Found: any entry being unpacked is closed, *index is the entry's number, *entry (when
// given) is filled by GetZipEntry, whose result is returned.
uint32_t FindZipEntry(const char* name, ZipArchive* archive, int* index, ZipEntry* entry);
// The record of entry `index`, or with -1 the archive summary. kZipBadArgs for an index
// below -1 or not below the number of entries; kZipCorrupt for a damaged header,
// kZipReadError when the entry's local header cannot be read.
uint32_t GetZipEntry(ZipArchive* archive, ZipEntry* entry, int index);
// Unpacks entry `index` into buffer (mode kUnzipToMemory). kZipMore when bytes were
// produced (the entry stays open: the next call with the same index continues); 0 when
// nothing more came (the entry is closed); kZipFlateError when unpacking failed or the
// unpacked data does not match its checksum.
uint32_t UnzipEntry(ZipArchive* archive, void* buffer, int index, uint32_t bufferSize, int mode);
// Frees the handle. kZipBadArgs for null, kZipMixedMode for a handle of another kind.
// Records the result as the most recent one.
uint32_t CloseZipArchive(ZipArchive* archive);

// The message of a result code (kZipRecent: of the most recent result). Copies at most
// 255 characters and a NUL into buffer (256 characters) when one is given; returns the
// message's length.
size_t FormatZipResult(uint32_t code, char* buffer);
// The most recent result, kept process-wide. Open and close set it; callers store the
// results of find and unpack there themselves.
void SetLastZipResult(uint32_t code);
uint32_t GetLastZipResult();

// A file time as seconds since 1970-01-01 (may be negative).
int64_t ZipFileTimeToUnix(ZipFileTime t);
