// What remote jobs tell the operator program's windows when the server mode shows its main
// window ([OCX] WindowEn=1). The remote-control service calls it from its workers; the
// program's windows implement it on their own thread and answer within a bound (a window
// that is gone answers at once).
#pragma once
#include <cstdint>

struct SiteInfo;

class IServerWindow {
public:
    virtual ~IServerWindow() = default;
    // Shows the operation window of a job code, driven by the remote client (made when
    // there is none for that code).
    virtual void ShowSiteCtlForServer(uint32_t code) = 0;
    // Closes and frees that window.
    virtual void FreeDlgSiteCtrlForServer() = 0;
    // A remote job of the site starts: its panel prepares its counts. The panel's answer
    // (0, or the adapter check's refusal), 0 without a panel.
    virtual int RemoteJobStart(SiteInfo& site, uint32_t code) = 0;
    // It ended: the panel shows the result and counts it.
    virtual void RemoteJobDone(SiteInfo& site, uint32_t code, int result) = 0;
    // A project was loaded: the project bar shows it.
    virtual void ProjectLoaded() = 0;
    // The adapter notification before a remote job ([ADPNOTIFY] NotifyEn): true when the
    // operator confirmed (or nothing was to be confirmed), false when the job must not run.
    virtual bool WaitAdpNotifyConfirm(SiteInfo& site, uint32_t code) = 0;
};
