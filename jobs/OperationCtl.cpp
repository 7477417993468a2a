/*
 * Runs the logic of the operation window behind its view: one panel for each connected site, a
 * worker that initialises the sites and checks adapter counters, and the totals and countdown
 * displays. Opening restores the countdown, builds the panels and queues the initialisation, whose
 * result the worker posts back to the GUI queue. Panels report counter changes; these become new
 * totals and, for a logged update, a countdown display with its MES backup. Posted work carries a
 * shared alive flag or a panel's gate, so that what is still queued at closing does nothing when
 * it runs.
 */
#include "jobs/OperationCtl.h"
#include "jobs/MesJobHooks.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>

#include "devices/IDownloadProject.h"
#include "devices/ProductionProject.h"
#include "devices/production/AdapterCounters.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/AdapterNotify.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/GlbSetting.h"
#include "foundation/SysLog.h"
#include "jobs/JobSerialNumbers.h"
#include "platform/Prompt.h"

// Whether a panel's dispatcher still reaches the window's queue: once shut, a panel that
// outlives its window (its poll cycle still waits on the programmer) posts nothing more,
// and what it posted before runs no more. Named (not file-local): the window's panel view
// keeps one.
namespace sitectl {
struct PostGate {
    std::recursive_mutex Lock;   // held while posting; a dispatcher that runs at once may post again
    std::atomic<bool> Open{true};
};
}  // namespace sitectl
using sitectl::PostGate;

namespace {

// A panel's GUI thread: the window's queue. What the panel posted is dropped once the
// panel (or the window) is gone.

class PanelDispatcher : public IDispatcher {
public:
    PanelDispatcher(IDispatcher& gui, std::shared_ptr<std::atomic<bool>> windowAlive)
        : m_gui(gui), m_windowAlive(std::move(windowAlive)) {}
    bool Post(std::function<void()> fn) override {
        // The test and the post share one lock, and DeletePanels shuts the gate under the same
        // lock, so no post can slip in after the shutting.
        std::lock_guard<std::recursive_mutex> lock(m_gate->Lock);
        if (!m_gate->Open) return false;
        // The queued function holds its own copies of the two shared pointers and not this, so it
        // can still run after the dispatcher is destroyed.
        return m_gui.Post([gate = m_gate, window = m_windowAlive, fn = std::move(fn)] {
            if (gate->Open && *window) fn();
        });
    }
    std::shared_ptr<PostGate> Gate() const { return m_gate; }

private:
    IDispatcher& m_gui;
    std::shared_ptr<std::atomic<bool>> m_windowAlive;
    std::shared_ptr<PostGate> m_gate = std::make_shared<PostGate>();
};

// Panels whose window closed while their poll cycle still waited on the programmer (GUI
// thread only). Declared after the device manager is first used, so gone before it at exit.
std::vector<std::unique_ptr<CDlgSite>>& ClosedPanels() {
    static std::vector<std::unique_ptr<CDlgSite>> panels;
    return panels;
}

// Sixteen upper-case hex digits padded with zeros: 0x1A2B gives 0000000000001A2B.
CString Hex16(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%016llX", (unsigned long long)value);
    return text;
}

CString StyledJson(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, root).c_str();
}

// Caps the count at kMaxSockets, the bound for the loops here over AdpCounter, whatever
// AdapterCount says.
uint32_t CounterCount(const SiteInfo& site) {
    return site.AdapterCount > uint32_t(kMaxSockets) ? uint32_t(kMaxSockets) : site.AdapterCount;
}

// The site's notification entry; false when none of its adapters reached its threshold.
bool AdapterInfoEntry(const SiteInfo& site, const GlbSetting& setting, Json::Value& entry) {
    Json::Value adapters(Json::arrayValue);
    for (uint32_t i = 0; i < CounterCount(site); ++i) {
        const AdapterCounter& c = site.AdpCounter[i];
        const uint32_t absValue = uint32_t(setting.AbsValue), percent = uint32_t(setting.PercentValue);
        if (!IsAdapterOverThreshold(c, setting.AbsEn, absValue, percent)) continue;
        const uint32_t threshold = AdapterNotifyThreshold(c, setting.AbsEn, absValue, percent);
        Json::Value a;
        // Socket numbers are 1-based in the message: adapter index 0 is written as 1.
        a["SKT"] = Json::UInt(i + 1);
        a["ADPSN"] = Hex16(c.AdapterSN).GetString();
        a["LimitCnt"] = Json::UInt(c.Limit);
        a["CurrentCnt"] = Json::UInt(c.Current);
        a["FailCnt"] = Json::UInt(c.FailCount);
        a["MaxNotify"] = Json::UInt(threshold);
        adapters.append(a);
    }
    // The entry is filled only after this test, so a false return leaves the caller's value
    // untouched.
    if (adapters.empty()) return false;
    entry["SiteSN"] = site.SN.GetString();
    entry["SiteAlias"] = site.Alias.GetString();
    entry["Adapters"] = adapters;
    return true;
}

}  // namespace

// Keeps a panel's Start-button state for the window's idle check and passes everything on
// to the site's own view.
class CDlgSiteCtl::PanelView : public ISiteView {
public:
    // inner may be null: every call tests it before passing on, and the Start state is kept all
    // the same.
    explicit PanelView(ISiteView* inner) : m_inner(inner) {}
    void ShowStatus(const CString& text, int level) override {
        if (m_inner) m_inner->ShowStatus(text, level);
    }
    void ShowProgress(int percent) override {
        if (m_inner) m_inner->ShowProgress(percent);
    }
    void ShowSocketStates(const uint32_t* states, int count) override {
        if (m_inner) m_inner->ShowSocketStates(states, count);
    }
    void ShowCounters(const SiteCounterView& counters) override {
        if (m_inner) m_inner->ShowCounters(counters);
    }
    void ShowSerialNumbers(const int32_t* indexes, int count) override {
        if (m_inner) m_inner->ShowSerialNumbers(indexes, count);
    }
    void ShowDisplayState(uint32_t state) override {
        if (m_inner) m_inner->ShowDisplayState(state);
    }
    void EnableStart(bool enable) override {
        // Stored before the call goes on, and also without an inner view, because IsAllSitesIdle
        // judges the panel by this value.
        m_startEnabled = enable;
        if (m_inner) m_inner->EnableStart(enable);
    }
    void ShowAdapters(const uint8_t* enables, int count, bool editable) override {
        if (m_inner) m_inner->ShowAdapters(enables, count, editable);
    }
    void ShowJobEnd(uint32_t command, int result, bool ran) override {
        if (m_inner) m_inner->ShowJobEnd(command, result, ran);
    }
    bool StartEnabled() const { return m_startEnabled; }
    // The gate of this panel's dispatcher. StartSites sets it before the view is stored, since
    // DeletePanels locks it through the view without a null test.
    std::shared_ptr<PostGate> Gate;

private:
    ISiteView* m_inner;
    // Starts true, so a panel that has not called EnableStart yet counts as idle.
    std::atomic<bool> m_startEnabled{true};
};

// Without a view m_noView takes its place, so m_view need not be tested before use, and
// NotifyAndWait recognises a run without a window by that address. The worker is only set up here;
// PostInit starts it on the first request.
CDlgSiteCtl::CDlgSiteCtl(uint32_t command, IDispatcher& gui, OperationSetup setup, IOperationView* view)
    : m_command(command), m_gui(gui), m_setup(std::move(setup)), m_view(view ? view : &m_noView) {
    m_initWorker.SetCallback(&CDlgSiteCtl::InitThreadProc);
    m_initWorker.SetUserData(this);
}

// The order matters: a worker waiting for a confirmation is released first, then stopped, and only
// then do the panels go. Clearing m_alive afterwards makes functions still in the GUI queue return
// before they use this object.
CDlgSiteCtl::~CDlgSiteCtl() {
    {
        // Set under the lock the waiter checks it with, so that the wake-up cannot fall
        // between its check and its wait.
        std::lock_guard<std::mutex> lock(m_confirmLock);
        m_closing = true;   // an initialisation waiting for the notification's confirmation gives up
    }
    m_confirmCv.notify_all();
    m_initWorker.StopAndWait(m_setup.WorkerStopMs, [this](uint32_t, uint64_t waited) {
        m_log.Log(LOG_ERROR, "The site initialisation did not end within %llu ms of closing the window, waiting on",
                  (unsigned long long)waited);
    });
    DeletePanels();
    *m_alive = false;
    CDevMng& mng = GetDevMng();
    // Cleared only while it still points here, so that another window registered by its own Open
    // keeps its entry.
    if (mng.m_pDlgSiteCtl == this) mng.m_pDlgSiteCtl = nullptr;
}

void CDlgSiteCtl::Open() {
    GetDevMng().m_pDlgSiteCtl = this;
    m_view->ShowTitle(CString::Formatted("%s Operation", GetCmdName(m_command).GetString()));
    // Before the first countdown display, which saves the backup: a restored countdown is
    // what gets saved, never the empty one of a fresh start.
    const GlbSetting& setting = GetDevMng().m_setting;
    const CString manu = setting.GetMESManu();
    m_countdownRestored = LoadCountdownFromMes();
    // A restored countdown rules the question out. Otherwise it takes MESEn 1 and one of the two
    // MES names.
    m_askCountdown = !m_countdownRestored && setting.MESEn == 1 && (manu == "Ambrel" || manu == "Excel MES");
    StartSites();
    ShowCountdown();
}

bool CDlgSiteCtl::LoadCountdownFromMes() {
    if (GetDevMng().m_setting.MESBkEn == 0) return false;
    int current = 0, limit = 0;
    // Only a countdown still under way is taken: 3/10 is restored, 10/10 and 0/0 are not. With
    // current at least 0 and below limit, neither is negative, so the casts below keep their
    // values.
    if (!MesJobHooks().CountdownFromMes(current, limit) || current < 0 || current >= limit) return false;
    GetDevMng().SetCountdown(m_command, uint32_t(current), uint32_t(limit));
    m_log.Log(LOG_WARNING, "Load the Countdown automatically, %d/%d", current, limit);
    return true;
}

void CDlgSiteCtl::SaveBreakpoint(const CountdownEntry& c) {
    if (GetDevMng().m_setting.MESBkEn == 0) return;
    const int r = MesJobHooks().SaveBreakpoint(GetCmdName(m_command), int(c.Current), int(c.Limit));
    // A failed backup is only logged; the display and the jobs carry on.
    if (r != 0) m_log.Log(LOG_WARNING, "Save Breakpoint failed, Ret=%d", r);
}

// All gates are shut before any panel is touched, so nothing a panel posts while it winds down
// gets into the queue. The views are freed after m_panels, because the panels were given raw
// pointers to them.
void CDlgSiteCtl::DeletePanels() {
    for (auto& v : m_panelViews) {
        std::lock_guard<std::recursive_mutex> lock(v->Gate->Lock);
        v->Gate->Open = false;
    }
    // A panel whose poll cycle still waits on its programmer is finished later
    // (FinishClosedPanels); the others go now, each waiting for its own job.
    for (auto& panel : m_panels) {
        // Paused before the question below, so that the answer is about the last cycle and not one
        // of a continuing round.
        panel->PauseAutoPoll();
        if (!panel->PollCycleRunning()) continue;
        panel->SetSoundPlayer(nullptr);   // the window's player goes with the window
        // The move leaves a null pointer in m_panels, which the clear below passes over without
        // waiting for that panel's cycle.
        ClosedPanels().push_back(std::move(panel));
    }
    m_panels.clear();
    // Told only when there were panel views, so the first StartSites does not trigger it, and told
    // while the wrappers still exist.
    if (!m_panelViews.empty()) m_view->SiteViewsDeleted();
    m_panelViews.clear();
}

// Without wait, only panels whose cycle is over are destroyed; with wait, all of them are. Returns
// the number still kept, so 0 means nothing is left to finish.
size_t CDlgSiteCtl::FinishClosedPanels(bool wait) {
    auto& panels = ClosedPanels();
    std::vector<std::unique_ptr<CDlgSite>> done;
    for (auto it = panels.begin(); it != panels.end();) {
        if (wait || !(*it)->PollCycleRunning()) {
            // Moved to a local list first, so that the shared list is already in order when the
            // panels' destructors run.
            done.push_back(std::move(*it));
            it = panels.erase(it);
        } else {
            ++it;
        }
    }
    done.clear();   // a panel whose cycle still runs waits for it, bounded (wait)
    return panels.size();
}

// Also used after the site manager, so old panels go before the sites connected now get new ones.
// Returns 0 when the initialisation was queued and -1 when it was not; the panels exist in both
// cases.
int CDlgSiteCtl::StartSites() {
    DeletePanels();
    for (const SiteRef& site : GetDevMng().GetSites(QUEUE_CONNECTED)) {
        // The panel gets this wrapper instead of the window's own view, so that its Start state
        // passes through here.
        auto view = std::make_unique<PanelView>(m_view->CreateSiteView(site));
        auto dispatcher = std::make_unique<PanelDispatcher>(m_gui, m_alive);
        // Taken now because the dispatcher is moved into the panel on the next line.
        view->Gate = dispatcher->Gate();
        auto panel = std::make_unique<CDlgSite>(site, m_command, std::move(dispatcher), view.get());
        panel->SetSerialNumbers(m_serials ? m_serials : &TheJobSerialNumbers());
        panel->SetReport(m_setup.Report);
        panel->SetCountersChanged([this](uint32_t command, int log) { UpdateTotals(command, log); });
        m_panelViews.push_back(std::move(view));
        m_panels.push_back(std::move(panel));
    }
    // With log 0 the totals appear without a log line and without a countdown display, which Open
    // makes itself afterwards.
    UpdateTotals(m_command, 0);
    return PostInit(0) ? 0 : -1;
}

// what is 0 for a full initialisation or OPCTL_CHECK_ONLY for the counter check alone. A running
// worker is reused.
bool CDlgSiteCtl::PostInit(uintptr_t what) {
    if (!m_initWorker.IsRunning() && !m_initWorker.Start()) {
        m_log.Log(LOG_ERROR, "Site initialisation not started: %s", m_initWorker.GetLastErrorText().GetString());
        return false;
    }
    // Counted before posting, since the worker may finish the request and lower the count before
    // the post even returns. A refused post takes its count back.
    ++m_initPending;
    if (!m_initWorker.PostThreadMessage(TMSG_OPCTL_INIT, what, 0)) {
        --m_initPending;
        return false;
    }
    return true;
}

// Goes to the same worker as the initialisation and so queues behind it.
bool CDlgSiteCtl::RequestAdapterCheck() { return PostInit(OPCTL_CHECK_ONLY); }

void CDlgSiteCtl::CloseAdapterNotification() {
    m_view->CloseAdapterNotification();
    // Closing counts as confirming; otherwise the worker would stay in NotifyAndWait until its
    // time ran out.
    ConfirmAdapterNotification();
}

int32_t CDlgSiteCtl::InitThreadProc(MSG msg, void* user) {
    auto* self = static_cast<CDlgSiteCtl*>(user);
    // Other messages leave before the count is lowered, because PostInit raised it only for this
    // one.
    if (msg.message != TMSG_OPCTL_INIT) return 0;
    if (msg.wParam == OPCTL_CHECK_ONLY) {
        self->CheckAdapterCounters();
    } else {
        const int result = self->RunInit();
        // alive is a copy of the shared pointer, so it can be tested even when self is gone; self
        // is used only after that test.
        self->m_gui.Post([self, alive = self->m_alive, result] {
            if (!*alive) return;
            self->m_view->InitDone(result);
        });
    }
    --self->m_initPending;
    return 0;
}

// In server mode the sites are not initialised here and the result stays 0. The counter check runs
// in both modes, also after a failed initialisation, and does not change the result.
int CDlgSiteCtl::RunInit() {
    if (m_setup.SetOperationCmd) m_setup.SetOperationCmd(m_command);
    int result = 0;
    if (!m_setup.ServerMode) result = GetDevMng().InitAllSites(m_setup.Project);
    CheckAdapterCounters();
    return result;
}

void CDlgSiteCtl::CheckAdapterCounters() {
    CDevMng& mng = GetDevMng();
    const GlbSetting& setting = mng.m_setting;
    // The flag is lowered for the length of the check and raised by the last line. A notification
    // nobody confirms does not keep it down, since NotifyAndWait returns after its time limit.
    mng.SetAdpNotifyPass(0, 0);
    Json::Value root;
    root["AdapterInfo"] = Json::Value(Json::arrayValue);
    if (setting.NotifyEn) {
        const std::vector<SiteRef> sites = mng.GetSites(QUEUE_CONNECTED);
        for (const SiteRef& site : sites) {
            if (!site->pDev || !site->EnvReady) continue;
            // Both commands come before the entry is built, because AdapterInfoEntry takes
            // counters and adapter numbers from the site record.
            site->pDev->CustomDoCmd(CounterTagFor(site.get()), 0, nullptr);
            site->pDev->CustomDoCmd(kTagAdapterSN, 0, nullptr);
            Json::Value entry;
            if (AdapterInfoEntry(*site, setting, entry)) root["AdapterInfo"].append(entry);
            if (setting.SysLogEnable == 1) {
                IProductionProject* project = ProductionProject();
                // Without a project or its log no event is made, and an empty event is not
                // written.
                CSysLog* sysLog = project ? project->GetSysLog() : nullptr;
                CString event;
                if (sysLog) CSysLog::MakeEventJson("RECORDSITESINFO", BuildSitesCounterJson(sites), event);
                if (sysLog && !event.IsEmpty()) sysLog->Write(event);
            }
        }
    }
    // The worker waits for the operator only when a site has an entry and OEMName matches; in
    // other cases the check ends without a notification.
    if (!root["AdapterInfo"].empty() && setting.OEMName == "Norvane") {
        m_log.Log(LOG_WARNING, "%s", ">>>>>>>>>>>Showing Adapter Counter Notification");
        NotifyAndWait(StyledJson(root));
        m_log.Log(LOG_WARNING, "%s", ">>>>>>>>>>>Adapter Counter Notification is comfirmed");
    }
    mng.SetAdpNotifyPass(1, 0);
}

void CDlgSiteCtl::NotifyAndWait(const CString& json) {
    {
        std::lock_guard<std::mutex> lock(m_confirmLock);
        // Reset before the post. Done later, it could wipe out a confirmation already given, and
        // the wait would run to its limit.
        m_confirmed = false;
    }
    // No window and no operator: the notification has only its OK button, the safe answer.
    if (m_view == &m_noView && !GetPrompt()) return;
    m_gui.Post([this, alive = m_alive, json] {
        if (!*alive) return;
        // True means the view shows the notification and its confirmation arrives later. Otherwise
        // a message box stands in and its return is the confirmation; without a prompt Tell
        // returns at once, which confirms too.
        if (m_view->ShowAdapterNotification(json)) return;
        Tell(MB_OK | MB_ICONWARNING, json.GetString());
        ConfirmAdapterNotification();
    });
    std::unique_lock<std::mutex> lock(m_confirmLock);
    // The condition is tested before the first sleep, so a confirmation given before this point is
    // not missed. Closing the window also counts as done and logs no error.
    const bool done = m_confirmCv.wait_for(lock, std::chrono::milliseconds(m_setup.NotifyConfirmMs),
                                           [this] { return m_confirmed || m_closing.load(); });
    if (!done)
        m_log.Log(LOG_ERROR, "Adapter Counter Notification not confirmed within %u ms, jobs go on",
                  m_setup.NotifyConfirmMs);
}

// Calling it with nobody waiting does no harm: the next NotifyAndWait clears the flag first.
void CDlgSiteCtl::ConfirmAdapterNotification() {
    {
        std::lock_guard<std::mutex> lock(m_confirmLock);
        m_confirmed = true;
    }
    m_confirmCv.notify_all();
}

// Works from the site records as they stand, without asking the devices as CheckAdapterCounters
// does. Returns the number of sites listed; at 0, out still holds a document with an empty array.
// Null references are passed over.
int CDlgSiteCtl::BuildAdapterInfoJson(const std::vector<SiteRef>& sites, const GlbSetting& setting, CString& out) {
    Json::Value root;
    root["AdapterInfo"] = Json::Value(Json::arrayValue);
    for (const SiteRef& site : sites) {
        Json::Value entry;
        if (site && AdapterInfoEntry(*site, setting, entry)) root["AdapterInfo"].append(entry);
    }
    out = StyledJson(root);
    return int(root["AdapterInfo"].size());
}

// Every reference must be valid, as none is tested for null here.
CString CDlgSiteCtl::BuildSitesCounterJson(const std::vector<SiteRef>& sites) {
    Json::Value root;
    root["SKTCounter"] = Json::Value(Json::arrayValue);
    for (const SiteRef& site : sites) {
        Json::Value s;
        s["SiteSN"] = site->SN.GetString();
        s["SiteAlias"] = site->Alias.GetString();
        // The digits follow a leading space; when the flag is not 1 the key stays, with an empty
        // text.
        s["BottomBoard"] = site->BtmBoardFlag == 1 ? (" " + Hex16(site->BtmBoardUID).str()) : std::string();
        if (CounterCount(*site) > 0) {
            Json::Value counters(Json::arrayValue);
            for (uint32_t i = 0; i < CounterCount(*site); ++i) {
                const AdapterCounter& c = site->AdpCounter[i];
                Json::Value a;
                a["SKTIdx"] = int(i + 1);
                a["AdpSN"] = Hex16(c.AdapterSN).GetString();
                // The three counts are written as text, while SKTIdx is a number.
                a["Current"] = std::to_string(int(c.Current));
                a["Limited"] = std::to_string(int(c.Limit));
                a["FailCnt"] = std::to_string(int(c.FailCount));
                counters.append(a);
            }
            s["AdpCounter"] = counters;
        }
        root["SKTCounter"].append(s);
    }
    return StyledJson(root);
}

// Adds the counters of all connected sites afresh on each call, so repeated calls do not count
// anything twice. Sites with 10 passed and 2 failed, and 5 passed and 1 failed, give 15, 3 and 18.
// A command without an index gives zeros.
void CDlgSiteCtl::UpdateTotals(uint32_t command, int log) {
    {
        std::lock_guard<std::mutex> lock(m_totalsLock);
        const int index = GetCmdIndex(command);
        OperationTotals t;
        if (index >= 0) {
            for (const SiteRef& site : GetDevMng().GetSites(QUEUE_CONNECTED)) {
                t.Pass += site->PassCnt[index];
                t.Fail += site->FailCnt[index];
            }
        }
        t.Total = t.Pass + t.Fail;
        m_totals = t;
        // Shown under the lock, so two callers cannot display their totals in the wrong order.
        // ShowTotals must therefore not call Totals, which takes the same non-recursive lock.
        m_view->ShowTotals(t);
        if (log)
            m_log.Log(LOG_WARNING, "All Sites Do %s: PassCnt=%-10d FailCnt=%-10d Total=%-10d",
                      GetCmdName(command).GetString(), int(t.Pass), int(t.Fail), int(t.Total));
    }
    // Done after the lock is released, because ShowCountdown may put up a message box and would
    // block every reader of the totals meanwhile.
    if (log) ShowCountdown();
}

OperationTotals CDlgSiteCtl::Totals() const {
    std::lock_guard<std::mutex> lock(m_totalsLock);
    return m_totals;
}

void CDlgSiteCtl::ShowCountdown() {
    // One copy serves the display, the backup and the test for the end, so all three see the same
    // numbers.
    const CountdownEntry c = GetDevMng().GetCountdown(m_command);
    m_view->ShowCountdown(c.Limit == 0 ? CString("Disabled")
                                       : CString::Formatted("%d/%d", int(c.Current), int(c.Limit)));
    SaveBreakpoint(c);
    // 9/10 goes on and 10/10 reports completion. The limit test keeps a disabled countdown of 0/0
    // from being reported as complete.
    if (c.Limit != 0 && c.Current == c.Limit) {
        m_log.Log(LOG_WARNING, "%s", "Countdown remain zero, Work completed");
        Tell(MB_OK | MB_ICONERROR, "Countdown remain zero, Work completed");
    }
}

// A panel is idle while its Start button is enabled. Without panels the answer is true.
bool CDlgSiteCtl::IsAllSitesIdle() const {
    for (const auto& v : m_panelViews)
        if (!v->StartEnabled()) return false;
    return true;
}

bool CDlgSiteCtl::IsBusy() const {
    // The initialisation reaches the panels through the site records: they stay while it runs.
    return IsInitialising() || !IsAllSitesIdle();
}

// Without an installed prompt the message is dropped, and the answer is ignored in any case, so
// callers must not depend on it.
void CDlgSiteCtl::Tell(unsigned style, const char* text) {
    IPrompt* prompt = GetPrompt();
    if (prompt) prompt->Ask(style, text);
}

int CDlgSiteCtl::OnExit() {
    // The rounds end without waiting for a cycle on a programmer that is slow to answer:
    // the window closes at once and such a panel is finished when its cycle is over.
    for (auto& panel : m_panels) panel->PauseAutoPoll();
    if (IsBusy()) {
        m_log.Log(LOG_WARNING, "%s", "Sorry, Can't exit when the site is working");
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't exit when the site is working");
        return -1;
    }
    // The destructor calls this again; it then finds both lists empty and does nothing more.
    DeletePanels();
    CDevMng& mng = GetDevMng();
    if (mng.m_pDlgSiteCtl == this) mng.m_pDlgSiteCtl = nullptr;
    return 0;
}

// Asks IsBusy and not only the panels, because the rebuild would delete panels the initialisation
// still uses. The counter and countdown settings look at the panels alone.
int CDlgSiteCtl::OnSiteManager(const std::function<void()>& runManager) {
    if (IsBusy()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't do site manage when the site is working");
        return -1;
    }
    for (auto& panel : m_panels) panel->EnableAutoPoll(0);
    if (runManager) runManager();
    // The manager may have changed which sites are connected, so the panels are rebuilt and the
    // sites initialised again. The return value is that of StartSites.
    return StartSites();
}

int CDlgSiteCtl::OnResetCounter() {
    if (!IsAllSitesIdle()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't do setting when the site is working");
        return -1;
    }
    for (auto& panel : m_panels) panel->ResetCounter();
    return 0;
}

int CDlgSiteCtl::SetCountdown(uint32_t start, uint32_t limit) {
    if (!IsAllSitesIdle()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't do setting when the site is working");
        return -1;
    }
    // Equal values are accepted, which 0/0, the disabled setting, needs; 7/5 is refused. Start is
    // unsigned, so a limit of 0 goes only with a start of 0.
    if (limit < start) {
        m_log.Log(LOG_WARNING, "%s", "Sorry, The Start Value Must Less Than Limit One");
        Tell(MB_OK | MB_ICONWARNING, "Sorry, The Start Value Must Less Than Limit One");
        return -1;
    }
    GetDevMng().SetCountdown(m_command, start, limit);
    const CString name = GetCmdName(m_command);
    if (limit == 0)
        m_log.Log(LOG_WARNING, "%s Set Countdown: Disabled", name.GetString());
    else
        m_log.Log(LOG_WARNING, "%s Set Countdown: %d/%d", name.GetString(), int(start), int(limit));
    // Comes after the new values are stored, since it reads them back from the device manager. It
    // also writes the backup and, for equal values above 0, reports completion at once.
    ShowCountdown();
    return 0;
}
