// Command codes and tags of the host downloads that prepare a programmer for a project
// (CKestroDev::Download*, HostDownload.cpp) and the firmware update.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "devices/link/Tags.h"

enum : uint32_t {
    CMD_QUERY_SOCKET = 3,
    CMD_DL_DRIVER = 8,
    CMD_DL_FPGA = 9,
    CMD_DL_CONFIG = 10,
    CMD_DL_APP = 12,
    CMD_DL_CHIPDATA = 13,
    CMD_DL_CHIPOPTION = 14,
    CMD_DL_ALV = 17,
    CMD_FW_BEGIN = 19,
    CMD_FW_DATA = 20,
    CMD_FW_END = 21,
    CMD_DL_FPGA_GANG8 = 23,
    CMD_SN_MODE = 24,
    CMD_DL_DRVPARAM = 28,
    CMD_DL_MULTIDIRECT_SN = 35,
};

// Serial-number modes of a programmer.
enum : uint32_t { SN_MODE_NONE = 0, SN_MODE_MULTIDIRECT = 4 };

// Bytes of the socket query's reply.
constexpr uint32_t kSocketRecordSize = 166;
// Largest slice of a firmware file per command.
constexpr uint32_t kFirmwareSlice = 32768;

// Download command of a chip file kind (DLFILE_*), 0 for another value.
uint32_t ChipFileCommand(int kind);

// Chip files read once for a run of downloads: a bench downloads the same driver and FPGA
// files to every site, one site after another. A kept file is read again when its size,
// inode or times changed; a file changed less than `settleMs` before it was read is not
// kept (file times are as coarse as the kernel's tick, so a change within the same tick
// would not show). Safe to use from several threads.
class ChipFileCache {
public:
    struct Bytes {
        std::shared_ptr<const uint8_t[]> Data;
        size_t Length = 0;
    };
    explicit ChipFileCache(int settleMs = 100) : m_settleMs(settleMs) {}
    // The whole file: 0, -29 (cannot open; *cause is errno), -21 (too large for memory or a
    // command), -30 (short read).
    int Read(const char* path, Bytes* out, int* cause);
    // Reads from storage so far (kept files served again are not counted).
    size_t FilesRead() const;
    // Forgets the files not served since the last call (those of an earlier project);
    // returns how many it keeps.
    size_t DropUnused();

private:
    struct Entry {
        dev_t Dev = 0;
        ino_t Ino = 0;
        off_t Size = 0;
        timespec MTime{}, CTime{};
        Bytes Content;
        bool Used = true;
    };
    const int m_settleMs;
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_files;
    size_t m_reads = 0;
};
