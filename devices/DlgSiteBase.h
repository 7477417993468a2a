// The callback interface through which the device layer reports to the window that
// currently shows a site. The site record holds one pointer to it (null when no window
// shows the site); the device layer calls it on the thread that runs the device command.
#pragma once
#include <cstdarg>
#include <cstdint>

struct SiteInfo;

class CDlgSiteBase {
public:
    virtual ~CDlgSiteBase() = default;

    // A log line of the site (level 0 normal, 1 warning, 2 error).
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void LogText(int level, const char* text) = 0;
    // Progress of the running command, shown as done * 100 / total.
    virtual void SetProgress(uint32_t done, uint32_t total) = 0;
    // Copies the status words of the active sockets into the site record and shows them;
    // 0, or -3 when count is not 1 to 8.
    virtual int SetSocketResults(const uint32_t* values, uint32_t count) = 0;
    virtual void EnableControls(int enable) = 0;
    virtual void PostAdapterMask(uint32_t mask) = 0;
    virtual void UpdateAdapters(int* flag, SiteInfo* site) = 0;
    virtual void EnableAutoPoll(int enable) = 0;
    virtual int SendInsertionOption() { return -38; }
    virtual int KickAutoPoll() { return 1; }
    virtual int PreScanSN(uint32_t command) { return -1; }
};
