// The logging base of nearly every class, and the process-wide log state: the main HTML
// log, the day folders under the log root with size rotation and retention, per-site text
// logs, and forwarding to the log view and to a remote-control client.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "platform/CString.h"

// Line types: 0 normal, 1 warning, 2 error (other values pass through as normal lines).
enum : int { LOG_NORMAL = 0, LOG_WARNING = 1, LOG_ERROR = 2 };
// Added to a type: the line goes to the main log file only.
constexpr int LOG_FILE_ONLY = 0x10000000;
// A formatted line (prefix included) must stay below this many characters.
constexpr int LOG_LINE_MAX = 2047;

// The log view's sink, implemented by the main window's log view.
class CBaseView {
public:
    virtual ~CBaseView() = default;
    // The finished line (time prefix and CR-LF included) as plain text.
    virtual int Log(int level, const char* text) = 0;
    virtual void SetProgress(uint32_t done, uint32_t total) = 0;
};

class CLogMsg {
public:
    CLogMsg() = default;
    CLogMsg(const CLogMsg&) = default;
    CLogMsg& operator=(const CLogMsg&) = default;
    virtual ~CLogMsg() = default;

    virtual void SetProgress(uint32_t done, uint32_t total);
    // Formats and logs one line; classes that route their output elsewhere override LogV.
    void Log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void LogV(int type, const char* format, va_list ap);
    // Asks the operator through the prompt interface; -3 when the text is too long.
    int MessageBox(unsigned style, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual int MessageBoxV(unsigned style, const char* format, va_list ap);
    virtual void HexDump(int type, const void* data, uint32_t length, int perLine);
    virtual void SetTimeStamp(int flag);
    virtual int GetTimeStamp();
    virtual void LogWinError(const CString& operation, uint32_t code);
    virtual void EnableLog(int flag) { m_bFileLog = flag; }

    const CString& LogPath() const { return m_strLogPath; }

protected:
    friend int InitMainLog(CLogMsg*, const char*, CBaseView*);
    friend void ReopenMainLog(CLogMsg*, const char*);
    CString m_strLogPath;  // set only on the object that opened the current main log
    int m_bFileLog = 1;    // 0: this object's lines skip the main log file
};

// Module functions
// Reads section "Log" of <program folder>/TessaroCfg.ini: LogPath (default
// <program folder>/log), LogSize in MiB (default 1, 0 = no limit), LogDay (default 0 =
// keep all). 0, or -3 when LogPath is empty (nothing changes).
int LoadLogSetting();
// Deletes the day folders under the log root older than LogDay days; 0, or -38 when the
// log root cannot be listed.
int PurgeOldLogDirs();
// Makes the day folder under the log root, returns its path and makes it the folder of the
// site logs; 0, or -40 when it cannot be made.
int CreateLogDayDir(const char* dayName, CString& outPath);
int InitMainLog(CLogMsg* owner, const char* path, CBaseView* viewSink);
void ReopenMainLog(CLogMsg* owner, const char* path);
void CloseMainLog();
CString GetLogRootPath();
CString GetLogFilePath(const CLogMsg* obj);
// Path of the main log file in use ("" when none), whoever opened it.
CString GetMainLogPath();
// Size limit in bytes (0 = none) and retention days of the last LoadLogSetting.
uint64_t GetLogSizeLimit();
int GetLogRetentionDays();
// The day folder last made by CreateLogDayDir ("" before).
CString GetSiteLogFolder();

// The main log of a run: reads the settings, purges old day folders, makes today's day
// folder (and the log root when it is missing) and opens "log_HH-MM-SS.html" in it with
// the view sink attached. 0, or -1 when no main log file could be opened.
int OpenRunMainLog(CLogMsg* owner, CBaseView* viewSink);
// Switches the main log to "log_<title>_HH-MM-SS.html" in the current day folder (the
// log of a loaded project). The title is reduced to a plain name. 0 or -1.
int OpenProjectLog(CLogMsg* owner, const char* projectTitle);

// Per-site text logs, keyed by the site's serial number.
void OpenSiteLog(const char* key, const char* name);
void SiteLog(int type, const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
void CloseSiteLog(const char* key);
// A trace line to stderr, only when TESSARO_DEBUG_TRACE is set in the environment.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Used by the application shell while its main window closes.
void ParkViewSink();
void RestoreViewSink();
void SetLogClosing(int flag);

class CHtmlLogWriter;
// The writer of the current main log file, or nullptr. The holder may keep using it after
// the main log moved on (rotation): its appends then go to the old file.
std::shared_ptr<CHtmlLogWriter> GetMainLogWriter();

// The process-wide logger for free functions and code without an object of its own.
CLogMsg& GlobalLog();
