// How the program comes up and goes down, apart from its windows: the start-up branch
// the command line and the settings choose, and the fixed order of the shutdown with its
// two questions. The main window carries the steps out (IShutdownSteps); tests record them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class GlbSetting;

enum class StartMode { Interactive, Server };
enum class SiteStart { None, ScanAndConnect, SiteManager };

struct StartPlan {
    StartMode Mode = StartMode::Interactive;
    // Server mode: the main window is shown too ([OCX] WindowEn non-zero).
    bool ServerWindow = false;
    // Interactive mode: how the sites are started once the window shows.
    SiteStart Sites = SiteStart::None;
    bool operator==(const StartPlan&) const = default;
};

// "/Server" anywhere in the command line (case-sensitive, also inside another word)
// selects the server mode. Otherwise the sites start unless [Automatic] AutoEn and
// AutoScanAndConnect are both exactly 1: [DevScan] AutoConnect 1 scans and connects every
// idle site, any other value opens the site manager.
StartPlan PlanStartup(const std::string& commandLine, const GlbSetting& setting);

// The server branch: the remote-control service's entry, given the raw command line and
// whether a main window is up. It returns when the service ends (its result is the exit
// code). The program installs one when the service is linked in; without one the server
// mode is not available.
using ServerEntry = std::function<int(const std::string& commandLine, bool window)>;

// The shutdown's steps, in the order RunShutdown calls them.
class IShutdownSteps {
public:
    virtual ~IShutdownSteps() = default;
    virtual void DetachLogView() = 0;        // no line reaches the log view, none a remote client
    virtual void AttachLogView() = 0;        // the close was abandoned
    virtual void FreeServerOperationWindow() = 0;
    virtual bool ServerRunning() = 0;
    virtual bool AdapterNotifyEnabled() = 0; // [ADPNOTIFY] NotifyEn
    virtual void ReleaseAdapterNotify() = 0; // pass = 1, application exit = 1
    virtual bool CountdownCompleted() = 0;
    virtual bool SNJobUnfinished() = 0;
    // The operator's answer (IDYES, IDNO, ...).
    virtual int Ask(unsigned style, const std::string& text) = 0;
    virtual void UnloadSNGenerator() = 0;
    virtual bool MESEnabled() = 0;
    virtual void QuitExcel() = 0;
    virtual void SaveReportOnClose() = 0;
    virtual void KillTimers() = 0;
    virtual bool AutomaticEnabled() = 0;     // [Automatic] AutoEn
    virtual void CloseAutomatic() = 0;       // the handler link and the site map's sites
    virtual void ReleaseConnected() = 0;
    virtual void ReleaseScanned() = 0;
    virtual void ClearProject() = 0;
    virtual void RestorePowerTimeouts() = 0;
    virtual bool RestartRequested() = 0;
    virtual void Relaunch() = 0;             // clears the request and starts the program anew
};

// The shutdown of the main window. false: the operator kept the window open (the log view
// is attached again); true: every step ran and the window may close.
bool RunShutdown(IShutdownSteps& steps);

constexpr const char* kAskCountdownQuit = "Countdown work not completed, Are you sure to quit?";
constexpr const char* kAskSNQuit = "SN program job not completed, Are you sure to quit?";
