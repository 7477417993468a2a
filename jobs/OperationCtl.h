// CDlgSiteCtl: the operation window of one job command, without its window. It makes one
// site panel (CDlgSite) per connected site, prepares the sites on its initialisation worker
// (project download, the handler told which sites are ready, the adapter-counter check and
// its wear notification), keeps the totals of all sites and the command's countdown, and
// answers the window's commands (Exit, Reset Counter, Set Countdown) with the refusals a
// busy site calls for. What it shows goes to an IOperationView; the Qt window implements
// it later.
//
// Threads: every public operation but the worker's runs on the GUI thread (the
// dispatcher's); the initialisation worker prepares the sites and checks the adapter
// counters, and hands what the window shows to the GUI thread through the dispatcher.
// The operator is asked through the prompt interface (platform/Prompt.h); without an
// operator the safe answer applies.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/sites/Countdown.h"
#include "foundation/LogMsg.h"
#include "foundation/WorkThread.h"
#include "jobs/Dispatcher.h"
#include "jobs/DlgSite.h"
#include "jobs/SiteRef.h"
#include "jobs/ISiteView.h"

class CReporter;
class IDownloadProject;
class GlbSetting;

// Thread message of the initialisation worker: wParam 0 prepares the sites and checks the
// adapter counters, OPCTL_CHECK_ONLY only checks the counters.
constexpr uint32_t TMSG_OPCTL_INIT = 0x514;
constexpr uintptr_t OPCTL_CHECK_ONLY = 1;

// All-site totals of the window's command.
struct OperationTotals {
    uint32_t Pass = 0;
    uint32_t Fail = 0;
    uint32_t Total = 0;
};

// What the operation window shows. Every call comes on the GUI thread; each has an empty
// default so a view takes only what it draws.
class IOperationView {
public:
    virtual ~IOperationView() = default;
    virtual void ShowTitle(const CString& title) {}
    virtual void ShowTotals(const OperationTotals& totals) {}
    // "%d/%d" (current, limit) or "Disabled".
    virtual void ShowCountdown(const CString& text) {}
    // The view of a new panel's site (null: the panel shows nothing).
    virtual ISiteView* CreateSiteView(const SiteRef& site) { return nullptr; }
    // The panels were deleted: the site views handed out go now.
    virtual void SiteViewsDeleted() {}
    // The initialisation ended with result (0 every site ready).
    virtual void InitDone(int result) {}
    // The adapter-counter notification (its JSON text). true when the window shows it and
    // calls CDlgSiteCtl::ConfirmAdapterNotification when the operator confirms it; false
    // leaves it to the prompt interface.
    virtual bool ShowAdapterNotification(const CString& json) { return false; }
    // The notification the view shows goes away unconfirmed (the window closes it).
    virtual void CloseAdapterNotification() {}
};

// What the window needs of the loaded project and the run.
struct OperationSetup {
    // The loaded project to download (null: nothing is loaded).
    const IDownloadProject* Project = nullptr;
    // The run's production report, given to every panel (null: none; the operation window
    // then shows the program's own, CReporter::Instance).
    CReporter* Report = nullptr;
    // Records the window's command as the loaded project's current operation command.
    std::function<void(uint32_t)> SetOperationCmd;
    // In server mode the remote client prepares the sites itself.
    bool ServerMode = false;
    // How long the initialisation waits for the operator to confirm the adapter
    // notification; the jobs wait as long for it (JobWaits::AdpNotifyLimitMs).
    uint32_t NotifyConfirmMs = JobWaits().AdpNotifyLimitMs;
    // A closing window waits for its initialisation, saying so this often.
    uint32_t WorkerStopMs = 120000;
};

class CDlgSiteCtl {
public:
    // gui: the GUI thread's queue; it and the view (may be null) must outlive the window.
    CDlgSiteCtl(uint32_t command, IDispatcher& gui, OperationSetup setup, IOperationView* view = nullptr);
    ~CDlgSiteCtl();
    CDlgSiteCtl(const CDlgSiteCtl&) = delete;
    CDlgSiteCtl& operator=(const CDlgSiteCtl&) = delete;

    // Opening: the title, the panels, the totals and the initialisation; then the
    // countdown. The window registers itself with the device manager until it closes.
    void Open();
    // New panels for the connected sites, the totals, and the initialisation worker
    // started with its message. 0, or -1 when the worker did not start.
    int StartSites();
    // True while the initialisation worker has not finished its message.
    bool IsInitialising() const { return m_initPending.load() > 0; }

    // The panels' "counters changed": sums the command's counters over every connected
    // site; with log the line and the countdown too.
    void UpdateTotals(uint32_t command, int log);
    OperationTotals Totals() const;
    void ShowCountdown();
    // The MES record's countdown (current below limit) becomes the command's, when the MES
    // backup is on: true when it did ("Load the Countdown automatically, %d/%d").
    bool LoadCountdownFromMes();
    // Opening found no countdown to restore for a table MES ("Ambrel", "Excel MES"): the
    // window asks for one (its countdown window).
    bool AskCountdown() const { return m_askCountdown; }
    // Every panel's Start button is enabled.
    bool IsAllSitesIdle() const;

    // Commands. 0 done, -1 refused (the operator was told).
    int OnExit();
    // Panels of closed windows whose poll cycle was still waiting on the programmer when
    // their window went: those whose cycle is over are freed (wait: all of them, each
    // waiting for its cycle, bounded). GUI thread; the panels still left.
    static size_t FinishClosedPanels(bool wait);
    int OnResetCounter();
    // Site Manager: runManager is the site manager's modal run; afterwards the panels are
    // made again and the sites prepared.
    int OnSiteManager(const std::function<void()>& runManager);
    // The countdown window's OK: refused while a site works and when the limit is below
    // the start value.
    int SetCountdown(uint32_t start, uint32_t limit);

    // The initialisation worker's adapter check.
    void CheckAdapterCounters();
    // The window's 0x537: the check runs on the initialisation worker (the GUI thread
    // must stay free to show the notification). false when it could not be posted.
    bool RequestAdapterCheck();
    // The window's 0x536: the notification on screen is closed; the check goes on.
    void CloseAdapterNotification();
    // The adapter-notification document of the sites ({"AdapterInfo": [...]}, a site only
    // when one of its adapters reached its threshold): the number of sites listed.
    static int BuildAdapterInfoJson(const std::vector<SiteRef>& sites, const GlbSetting& setting, CString& out);
    // The counters document of the connected sites ({"SKTCounter": [...]}).
    static CString BuildSitesCounterJson(const std::vector<SiteRef>& sites);
    // The operator confirmed the notification the view shows.
    void ConfirmAdapterNotification();

    uint32_t Command() const { return m_command; }
    const std::vector<std::unique_ptr<CDlgSite>>& Panels() const { return m_panels; }
    // The serial numbers every panel of this window gets (null: the process's,
    // TheJobSerialNumbers()). Takes effect for the panels made next.
    void SetSerialNumbers(IJobSerialNumbers* serials) { m_serials = serials; }

private:
    class PanelView;
    IJobSerialNumbers* m_serials = nullptr;
    static int32_t InitThreadProc(MSG msg, void* user);
    int RunInit();
    bool PostInit(uintptr_t what);
    void DeletePanels();
    void Tell(unsigned style, const char* text);
    // A panel's job or the initialisation runs (Exit and Site Manager wait for both).
    bool IsBusy() const;
    // Shows the notification and waits, bounded, for its confirmation.
    void NotifyAndWait(const CString& json);
    // The MES backup with the countdown (MESBkEn); a failure is logged.
    void SaveBreakpoint(const CountdownEntry& c);

    uint32_t m_command;
    IDispatcher& m_gui;
    OperationSetup m_setup;
    IOperationView* m_view;
    IOperationView m_noView;
    CLogMsg m_log;
    mutable std::mutex m_totalsLock;
    OperationTotals m_totals;
    std::vector<std::unique_ptr<PanelView>> m_panelViews;
    std::vector<std::unique_ptr<CDlgSite>> m_panels;
    std::atomic<int> m_initPending{0};   // worker messages posted and not yet finished
    std::atomic<bool> m_closing{false};
    std::mutex m_confirmLock;
    std::condition_variable m_confirmCv;
    bool m_confirmed = false;
    bool m_countdownRestored = false;
    bool m_askCountdown = false;
    // False once the window is gone: what it posted and what its panels posted is dropped.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    CWorkThread m_initWorker;   // last: stopped first when the window goes
};
