// CUIDLog: the UID log of the loaded project. One text file per project load
// (log/UID/UID_<name>_<yyyymmdd_hhmmss>.txt in the program folder), one numbered,
// time-stamped line per socket a programmer reports, and the passed sockets' UIDs as a
// small JSON document for the device layer.
//
// Threads: SaveUID runs on the job thread of whichever site reports, several at once;
// each line (time stamp, number, text, flush, count) is written under the log's lock, so
// lines never mix and every number is used once. Open runs while no job runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "devices/ISNClient.h"
#include "foundation/LogMsg.h"
#include "platform/CString.h"
#include "project/ProjServices.h"

class CProjInfo;

// Rearranges the bytes (hexadecimal pairs) of a UID text in place: nothing with length
// <= 0, end type 1 or unit 0 or 1; all bytes reversed when unit >= length; each group of
// unit bytes reversed when length is a multiple of unit; otherwise nothing.
void SwapUIDBytes(std::string& text, int endType, int length, int unit);

class CUIDLog : public CLogMsg, public IUidLog, public IUIDLog {
public:
    CUIDLog() = default;
    ~CUIDLog() override;
    CUIDLog(const CUIDLog&) = delete;
    CUIDLog& operator=(const CUIDLog&) = delete;

    // IUidLog: opens a new time-stamped file for the project title (names longer than
    // 140 characters are cut to their first 40). Returns CreateFile's result.
    int Open(const char* projectName) override;
    // Closes a file still open, creates path anew: 1 opened, 0 not (logged).
    int CreateFile(const char* path);
    // One line "[stamp][%06d]content\r\n" when the file is open.
    void WriteLine(const char* content);

    // IUIDLog: one line per active socket; the document when a socket passed, else empty.
    CString SaveUID(const char* siteName, uint16_t size, uint8_t active, uint8_t success, const uint8_t* uids,
                    int fromDrv, const UIDLogSettings& settings) override;
    // The same with a result code: 0, -1 when a work buffer cannot be had; out is set
    // only when a socket passed.
    int SaveUID(CString& out, const char* siteName, uint16_t size, uint8_t active, uint8_t success,
                const uint8_t* uids, int fromDrv, int endType, int swapUnit);

    bool IsOpen();
    CString GetPath();
    int GetLineCounter();

private:
    std::mutex m_lock;  // the file, the path and the counter
    FILE* m_file = nullptr;
    CString m_path;
    int m_line = 0;
};

// The UID log of the process, made on first use.
CUIDLog& TheUIDLog();
// Makes TheUIDLog() the loaded project's UID log (the loader opens it, the device layer
// writes to it through the project).
void InstallUIDLog(CProjInfo& project);
