// The callback interface through which the device layer reports to the window that
// currently shows a site: a site panel (jobs/), or the firmware-update and SD-card-test
// windows, which take only the progress. The site record holds one pointer to it (null
// when no window shows the site).
//
// Threads: the device layer calls it on the thread that runs the device command (a
// panel's job worker, an initialisation worker, a handler's thread, a remote-job worker or
// the GUI thread), so every implementation must be callable from any thread while it
// lives: what changes the window is posted to the window's own thread. The interface holds
// no lock; the device object holds its own for the whole command.
//
// Calling order of a project download: EnableControls(0) and "Downloading Project..."
// when the project differs from the site's; after success EnableControls(1),
// SendInsertionOption, EnableAutoPoll(1), KickAutoPoll, "Download Project Pass" and
// PreScanSN. During a job: any number of SetProgress, Log and SetSocketResults calls, all
// before the command's final reply.
//
// Ownership: the device manager deletes the object when it releases a site whose record
// still points to it; a window that goes away first clears the record's pointer.
#pragma once
#include <cstdarg>
#include <cstdint>

struct SiteInfo;

class CDlgSiteBase {
public:
    virtual ~CDlgSiteBase() = default;

    // A log line of the site (level 0 normal, 1 warning, 2 error), without the site
    // prefix; any length. The text is never used as a format again.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void LogText(int level, const char* text) = 0;
    // Progress of the running command, shown as done * 100 / total; the device layer
    // passes total 0 or done above total never, and an implementation called so must not
    // divide by zero.
    virtual void SetProgress(uint32_t done, uint32_t total) = 0;
    // Copies the status words (0 not run, bit 0 busy, bit 1 pass, bit 2 fail) of the
    // active sockets into the site record (0 for a socket whose adapter is disabled) and
    // shows them; 0, or -3 when count is not 1 to 8 (nothing changes).
    virtual int SetSocketResults(const uint32_t* values, uint32_t count) = 0;
    // Start controls off while the device layer downloads a project, on after success.
    virtual void EnableControls(int enable) = 0;
    // New adapter enables went to the programmer (bit i: socket i + 1); posted, never
    // applied to the window on the caller's thread.
    virtual void PostAdapterMask(uint32_t mask) = 0;
    // The site's socket count changed: rebuild the adapter controls from the record;
    // *flag says whether the adapter check boxes may be edited (the device layer passes 0).
    virtual void UpdateAdapters(int* flag, SiteInfo* site) = 0;
    // Start (1) or stop (0) watching for chips or handler readiness.
    virtual void EnableAutoPoll(int enable) = 0;
    // The window's command as the site option: the command's result; -38 for a window
    // without a command.
    virtual int SendInsertionOption() { return -38; }
    // One pass of the watch at once: always 1.
    virtual int KickAutoPoll() { return 1; }
    // The scanning serial-number generator's next numbers: 0, -3, -47 or -48; -1 for a
    // window without serial numbers.
    virtual int PreScanSN(uint32_t command) { return -1; }
};
