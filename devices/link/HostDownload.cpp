// Host downloads: each operation builds one parameter from the loaded project (or a file)
// and runs it as one device command; firmware goes out in slices.
#include "devices/link/HostDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "devices/DlgSiteBase.h"
#include "devices/IDownloadProject.h"
#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "foundation/Serial.h"
#include "platform/Files.h"

// Maps a file kind to its download command; 0 marks an unknown kind, which DownloadChipFile turns
// into -1 before any file is touched.
uint32_t ChipFileCommand(int kind) {
    switch (kind) {
    case DLFILE_APP: return CMD_DL_APP;
    case DLFILE_FPGA: return CMD_DL_FPGA;
    case DLFILE_FPGA_GANG8: return CMD_DL_FPGA_GANG8;
    case DLFILE_DRIVER: return CMD_DL_DRIVER;
    default: return 0;
    }
}

// Gives the text that NeedDownloadProject compares with the site's last checksum, so a change of
// format here makes projects look changed.
CString ProjectChecksumText(const IDownloadProject& project) {
    uint64_t sum = project.GetBufferChecksum();
    // Eight digits unless the upper half is in use: 0x1234 becomes "0x00001234", while 0x100000000
    // becomes "0x0000000100000000".
    CString text = (sum >> 32) ? CString::Formatted("0x%016llX", (unsigned long long)sum)
                               : CString::Formatted("0x%08llX", (unsigned long long)sum);
    CString ext;
    if (project.GetChecksumExtText(ext)) text += ext;
    return text;
}

namespace {

// Logs one formatted line of a download on the device at the given level and writes the
// same text to the site log (the warning letter for warnings and errors).
void __attribute__((format(printf, 4, 5))) Report(CLogMsg& log, const SiteInfo* site, int level,
                                                  const char* format, ...) {
    // A line longer than LOG_LINE_MAX is cut off by vsnprintf, not overrun.
    char text[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a path or label is not read as a
    // format a second time.
    log.Log(level, "%s", text);
    if (site) SiteLog(level == LOG_NORMAL ? LOG_NORMAL : LOG_WARNING, site->SN.GetString(), "%s", text);
}

// Device and inode catch a file replaced by another under the same path; the change time catches a
// rewrite whose modification time was set back afterwards.
bool Unchanged(const struct stat& now, dev_t dev, ino_t ino, off_t size, const timespec& mtime,
               const timespec& ctime) {
    return now.st_dev == dev && now.st_ino == ino && now.st_size == size && now.st_mtim.tv_sec == mtime.tv_sec &&
           now.st_mtim.tv_nsec == mtime.tv_nsec && now.st_ctim.tv_sec == ctime.tv_sec &&
           now.st_ctim.tv_nsec == ctime.tv_nsec;
}

}  // namespace

// Serves a file's content from memory while its identity, size and times are unchanged, otherwise
// reads it again. Returns 0, -29 when it can't be opened (the only case that sets *cause), -30 for
// a failed read, or -21 when it is too large or memory runs out. *out is empty on every failure.
int ChipFileCache::Read(const char* path, Bytes* out, int* cause) {
    *out = Bytes{};
    struct stat now {};
    if (::stat(path, &now) == 0) {
        // The lock covers the lookup only and is not held during file reading, so a slow disk does
        // not block other threads; two threads may therefore read the same file at once, and the
        // later one's entry stays.
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_files.find(path);
        if (it != m_files.end()) {
            const Entry& e = it->second;
            if (Unchanged(now, e.Dev, e.Ino, e.Size, e.MTime, e.CTime)) {
                it->second.Used = true;
                *out = e.Content;
                return 0;
            }
            // The stale entry goes before the new read, so a read that fails leaves no old content
            // behind.
            m_files.erase(it);
        }
    }
    timespec started{};
    // Taken before the file is opened, so that a change made during the read counts as newer than
    // this moment and keeps the content out of the cache.
    clock_gettime(CLOCK_REALTIME, &started);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *cause = errno;
        return -29;
    }
    int ret = 0;
    struct stat st {};
    std::shared_ptr<uint8_t[]> data;
    size_t length = 0;
    // Size and times come from the open descriptor, not from the path, so they belong to the very
    // file being read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        ret = -30;
    } else if (st.st_size < 0 || uint64_t(st.st_size) > kMaxTransferLen) {
        ret = -21;
    } else {
        length = size_t(st.st_size);
        try {
            // An empty file still gets one byte, so a null pointer can only mean that allocation
            // failed.
            data.reset(new (std::nothrow) uint8_t[length ? length : 1]);
        } catch (const std::bad_alloc&) {   // the shared count itself
        }
        if (!data) ret = -21;
        size_t got = 0;
        while (ret == 0 && got < length) {
            const ssize_t r = ::read(fd, data.get() + got, length - got);
            if (r < 0 && errno == EINTR) continue;
            // End of file before the expected length means the file shrank during the read; it is
            // an error, so a short content is never returned as complete.
            if (r <= 0) ret = -30;
            else got += size_t(r);
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> g(m_lock);
    // Counts each file that was opened, including those whose read failed; cache hits and failed
    // opens are not counted.
    m_reads++;
    if (ret != 0) return ret;
    out->Data = data;
    out->Length = length;
    // Kept only when its last change is older than the settling time: a change in the
    // same tick as the read would leave the same times behind.
    const int64_t changedMs = int64_t(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
    const int64_t startedMs = int64_t(started.tv_sec) * 1000 + started.tv_nsec / 1000000;
    // With a settling time of 100 ms, a file last changed at 5000 is kept if the read started at
    // 5100, but not at 5099. A file that isn't kept is still returned to the caller and is read
    // again next time.
    if (changedMs + m_settleMs <= startedMs)
        m_files[path] = Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *out, true};
    return 0;
}

size_t ChipFileCache::FilesRead() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reads;
}

// Drops the entries not used since the previous call and clears the mark on the others, so an
// entry survives one call after its last use and goes at the next. Returns how many remain.
// Content already handed out stays valid, because Bytes shares ownership of it.
size_t ChipFileCache::DropUnused() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (!it->second.Used) {
            it = m_files.erase(it);
        } else {
            it->second.Used = false;
            ++it;
        }
    }
    return m_files.size();
}

// Sends one of the project's files as a single command. A project without a file of this kind is a
// success with nothing sent. File errors come back as the cache's own codes, while a refused
// command becomes -38 and its real code appears only in the log.
int CKestroDev::DownloadChipFile(int kind, const IDownloadProject* project, const CString& label,
                                 ChipFileCache* files) {
    uint32_t command = ChipFileCommand(kind);
    if (!project || !command) return -1;
    CString path = project->GetChipFilePath(kind);
    if (path.IsEmpty()) return 0;
    // Stands in when the caller passes no cache, so both cases take the same read path; its
    // content ends with this call.
    ChipFileCache once;
    ChipFileCache::Bytes bytes;
    int cause = 0;
    int r = (files ? *files : once).Read(path.GetString(), &bytes, &cause);
    if (r == -29) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download %s Error[%d]: Open File:%s", SiteAlias(),
               label.GetString(), cause, path.GetString());
        return r;
    }
    if (r == -21) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download %s Error: Memory Alloc", SiteAlias(), label.GetString());
        return r;
    }
    if (r == -30) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download %s Error: Read File", SiteAlias(), label.GetString());
        return r;
    }
    r = DoCmd(command, bytes.Data.get(), uint32_t(bytes.Length), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download %s Error: Command Execute, Errcode=%d", SiteAlias(),
               label.GetString(), r);
        return -38;
    }
    return 0;
}

int CKestroDev::DownloadChipData(const IDownloadProject* project) {
    if (!project) return -1;
    CSerial s;
    bool built = false;
    // The record is built before anything is sent, so a project that can't be serialized leaves
    // the programmer and m_snMode untouched.
    try {
        built = project->SerializeChipData(s);
    } catch (CNVException&) {
    }
    if (!built) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download ChipData Error: Command Execute, ErrCode=%d",
               SiteAlias(), -15);
        return -38;
    }
    // A new chip record starts without a serial-number mode: the programmer is told so
    // first (a refusal is logged by SetMultiDirectMode; the chip record goes all the same).
    SetMultiDirectMode(false);
    // Set here as well because SetMultiDirectMode leaves m_snMode alone when the programmer
    // refuses.
    m_snMode = SN_MODE_NONE;
    int r = DoCmd(CMD_DL_CHIPDATA, s.GetBuffer(), s.GetLength(), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download ChipData Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    return 0;
}

int CKestroDev::DownloadALV(const IDownloadProject* project) {
    if (!project) return -1;
    CSerial s;
    try {
        project->GetAlvData(s);
    } catch (CNVException&) {
        // Discards what was written before the throw, so a partial record is not sent; the empty
        // buffer then counts as having no ALV data and the call returns 0.
        s.ClearBuffer();
    }
    if (s.GetLength() == 0) return 0;
    int r = DoCmd(CMD_DL_ALV, s.GetBuffer(), s.GetLength(), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download ALV Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        return -38;
    }
    return 0;
}

int CKestroDev::DownloadConfigData(const IDownloadProject* project) {
    if (!project) return -1;
    // Zeroed first, so bytes that GetConfigBlock leaves unset go out as zeros. The block is always
    // sent at its full size.
    uint8_t block[kDrvConfigBlockSize] = {};
    project->GetConfigBlock(block);
    int r = DoCmd(CMD_DL_CONFIG, block, sizeof(block), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download Config Data Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    return 0;
}

// Builds and sends in one go. The halves are separate methods, so the record can also be built
// once and sent on its own; the mask given to both must be the same.
int CKestroDev::DownloadChipOption(const IDownloadProject* project, uint32_t adapterMask) {
    if (!project) return -1;
    CSerial s;
    int r = BuildChipOption(project, adapterMask, s);
    return r != 0 ? r : SendChipOption(s, adapterMask);
}

// A null project is reported as a failed build with -38 here, while DownloadChipOption has already
// answered it with -1.
int CKestroDev::BuildChipOption(const IDownloadProject* project, uint32_t adapterMask, CSerial& s) {
    bool built = false;
    try {
        built = project && project->SerializeChipOption(s, adapterMask);
    } catch (CNVException&) {
    }
    if (!built) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download ChipOption Error: Get Option", SiteAlias());
        return -38;
    }
    return 0;
}

int CKestroDev::SendChipOption(const CSerial& s, uint32_t adapterMask) {
    int r = DoCmd(CMD_DL_CHIPOPTION, s.GetBuffer(), s.GetLength(), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download ChipOption Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    // The site and its dialog learn the new adapter mask only after the programmer has accepted
    // the options, so a refusal leaves the enables as they were.
    if (m_pSite) {
        SetAdpEnables(*m_pSite, adapterMask);
        if (m_pSite->pDlg) m_pSite->pDlg->PostAdapterMask(adapterMask);
    }
    return 0;
}

// Sends up to two records, voltage then time, skipping those the project lacks. A record that
// can't be built ends the call at once, but a refused one does not stop the next; one refusal is
// enough to make the result -38.
int CKestroDev::DownloadDriverParams(const IDownloadProject* project) {
    if (!project) return -1;
    int ret = 0;
    // Each row pairs the name used in log lines with the project's methods for asking whether the
    // record exists and for writing it, so both records share the loop below.
    struct Part {
        const char* name;
        bool (IDownloadProject::*has)() const;
        bool (IDownloadProject::*serialize)(CSerial&) const;
    };
    const Part parts[] = {
        {"Voltage", &IDownloadProject::HasDrvVoltage, &IDownloadProject::SerializeDrvVoltage},
        {"Time", &IDownloadProject::HasDrvTime, &IDownloadProject::SerializeDrvTime},
    };
    for (const Part& p : parts) {
        if (!(project->*p.has)()) continue;
        CSerial s;
        bool built = false;
        try {
            built = (project->*p.serialize)(s);
        } catch (CNVException&) {
        }
        if (!built) {
            Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download Driver %s Config Data Error: Get Config Data",
                   SiteAlias(), p.name);
            return -38;
        }
        int r = DoCmd(CMD_DL_DRVPARAM, s.GetBuffer(), s.GetLength(), nullptr);
        if (r != 0) {
            Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download Driver %s Config Data Error: Command Execute, ErrCode=%d",
                   SiteAlias(), p.name, r);
            ret = -38;   // the next record still goes out
        }
    }
    return ret;
}

int CKestroDev::DownloadSNConfig(const IDownloadProject* project) {
    if (!project) return -1;
    // Kind 0: no serial numbers. Kind 3: the PC serves the numbers from its own configuration
    // file, so the programmer has nothing to be told.
    const uint32_t kind = project->GetSNConfigKind();
    if (kind == 0 || kind == 3) return 0;
    CSerial s;
    bool built = false;
    try {
        built = project->SerializeSNConfig(s);
    } catch (CNVException&) {
    }
    // The first four bytes of the record are the mode copied out below, so a shorter record can't
    // be used.
    if (!built || s.GetLength() < 4) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download SN Config Error: Get Data", SiteAlias());
        return -38;
    }
    uint32_t mode;
    // Copied bytewise because the buffer need not be aligned for a 32-bit read.
    memcpy(&mode, s.GetBuffer(), 4);
    int r = DoCmd(CMD_SN_MODE, s.GetBuffer(), s.GetLength(), nullptr);
    // The configuration's mode is the device's from now on, whether the programmer took it
    // or not.
    m_snMode = mode;
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download SN Config Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    return 0;
}

// Tells the programmer to switch multi-direct mode on or off, sending only the four-byte mode.
// Unlike DownloadSNConfig, it changes m_snMode only when the command succeeds, so after a refusal
// the previous mode still stands.
int CKestroDev::SetMultiDirectMode(bool enable) {
    uint32_t mode = enable ? SN_MODE_MULTIDIRECT : SN_MODE_NONE;
    if (enable) Report(*this, m_pSite, LOG_WARNING, "[Site:%s] Set MultiDirectMode Enable", SiteAlias());
    uint8_t param[4];
    memcpy(param, &mode, 4);
    int r = DoCmd(CMD_SN_MODE, param, sizeof(param), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download SN Config Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    m_snMode = mode;
    return 0;
}

// Sends the caller's serial-number data unchanged; m_snMode is neither checked nor altered here.
int CKestroDev::DownloadMultiDirectSN(const CSerial& data) {
    Report(*this, m_pSite, LOG_NORMAL, "[Site:%s]Download MultiDirect SN, DataSize:%d", SiteAlias(),
           int(data.GetLength()));
    int r = DoCmd(CMD_DL_MULTIDIRECT_SN, data.GetBuffer(), data.GetLength(), nullptr);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download MultiDirect SN Error: Command Execute, ErrCode=%d",
               SiteAlias(), r);
        return -38;
    }
    return 0;
}

int CKestroDev::DownloadSecurityConfig(const IDownloadProject* project) {
    if (!project) return -1;
    // Having no security configuration is a success, and no command is sent.
    if (!project->HasSecurityConfig()) return 0;
    CSerial s;
    bool built = false;
    try {
        built = project->SerializeSecurityConfig(s);
    } catch (CNVException&) {
    }
    if (!built) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download Security Config Error: Get Data", SiteAlias());
        return -38;
    }
    // Goes out as a custom command under its own tag; note that the length comes before the buffer
    // here, the reverse of DoCmd.
    int r = CustomDoCmd(kTagSecurityConfig, s.GetLength(), s.GetBuffer());
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]Download Security Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        return -38;
    }
    return 0;
}

// Reads the socket record into out, or only checks that the query works when out is null. Every
// path after the command, failures included, must free the result exactly once.
int CKestroDev::QuerySocket(CSerial* out) {
    CmdResult result;
    int r = DoCmd(CMD_QUERY_SOCKET, nullptr, 0, &result);
    if (r != 0) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]QuerySocket Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        FreeCmdResult(&result);
        return -38;
    }
    // The size must match exactly, and this is checked before the copy so that out never receives
    // a record of another length.
    if (result.DataLen != kSocketRecordSize) {
        Report(*this, m_pSite, LOG_ERROR, "[Site:%s]QuerySocket: Return size failed, SizeReturn=%d, SizeNeed=%d",
               SiteAlias(), int(result.DataLen), int(kSocketRecordSize));
        FreeCmdResult(&result);
        return -38;
    }
    int ret = 0;
    if (out) {
        try {
            out->SerialInBuff(result.DataLen, result.pData);
        } catch (CNVException&) {
            // The exception is turned into a code here so that the result below is still freed.
            ret = -15;
        }
    }
    FreeCmdResult(&result);
    return ret;
}

// Sends a begin command with the file name, the content in slices, then an end command. Local
// failures return -38, but a refused command returns the programmer's own code unchanged. The file
// is closed before the end command, on refusals too.
int CKestroDev::DownloadFirmware(const CString& path) {
    if (!IsOpen()) {
        Log(LOG_ERROR, "Down load firmware failed, connect it first");
        return -38;
    }
    FILE* f = std::fopen(path.GetString(), "rb");
    if (!f) {
        Log(LOG_ERROR, "File %s no exist", path.GetString());
        return -38;
    }
    std::fseek(f, 0, SEEK_END);
    // ftell gives -1 on failure; the check after the loop rejects a negative length, so the end
    // command is not reached.
    long long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::string name = fsx::BaseName(path.GetString());
    // The extra byte sends the terminating zero along with the name; only the base name goes out,
    // without the PC's folders.
    int r = DoCmd(CMD_FW_BEGIN, name.c_str(), uint32_t(name.size() + 1), nullptr);
    std::vector<uint8_t> slice(kFirmwareSlice);
    uint64_t position = 0;
    // Each slice must be accepted before the next is read. If a slice held 1000 bytes, a file of
    // 2500 would go out as 1000, 1000 and 500, and the next fread would return 0 and end the loop.
    while (r == 0) {
        size_t n = std::fread(slice.data(), 1, slice.size(), f);
        if (n == 0) break;
        r = DoCmd(CMD_FW_DATA, slice.data(), uint32_t(n), nullptr);
        position += n;
        // Progress moves only after the programmer has accepted the slice.
        if (r == 0 && m_pSite && m_pSite->pDlg) m_pSite->pDlg->SetProgress(uint32_t(position), uint32_t(length));
    }
    // A read error, or a file that changed its length meanwhile, ends the download before
    // the end command: the programmer must not take a part of a file for its firmware.
    const bool whole = !std::ferror(f) && length >= 0 && position == uint64_t(length);
    std::fclose(f);
    if (r == 0 && !whole) {
        Log(LOG_ERROR, "File %s read failed", path.GetString());
        return -38;
    }
    if (r == 0) r = DoCmd(CMD_FW_END, nullptr, 0, nullptr);
    return r;
}

// True when the open device's site last had a project with another checksum text. This is more
// than a question: a true answer also disables the dialog's controls and logs the start of a
// download. A missing or unnamed project, a closed device or a missing site gives false.
bool CKestroDev::NeedDownloadProject(const IDownloadProject* project) {
    if (!project || project->GetProjName().IsEmpty() || !IsOpen() || !m_pSite) return false;
    // Letter case is ignored, so "0x0000ABCD" and "0x0000abcd" count as the same project; the
    // extension text is part of the comparison.
    if (ProjectChecksumText(*project).CompareNoCase(m_pSite->LastProjChecksum.GetString()) == 0) return false;
    if (m_pSite->pDlg) {
        m_pSite->pDlg->EnableControls(0);
        m_pSite->pDlg->Log(LOG_NORMAL, "Downloading Project...");
    }
    return true;
}
