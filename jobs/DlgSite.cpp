#include "jobs/DlgSite.h"
#include "jobs/MesJobHooks.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "devices/Automatic.h"
#include "devices/MesRecords.h"
#include "devices/ProductionProject.h"
#include "devices/DeviceProject.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/production/DefaultTags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/FrostidDll.h"
#include "foundation/RemoteSink.h"
#include "foundation/SysLog.h"
#include "jobs/JobVerdict.h"
#include "jobs/SiteJob.h"
#include "jobs/reports/Reporter.h"
#include "platform/Prompt.h"

namespace {

constexpr int kStatusLineMax = 2046;
constexpr int32_t kNoSNIndex = -1;

bool IsJobCommand(uint32_t code) { return GetCmdIndex(code) >= 0; }

uint32_t SocketCountOf(const SiteInfo& site) {
    const uint32_t n = site.AdpNum ? site.AdpNum : GetSiteAdapterNum(site);
    return n > kMaxSockets ? kMaxSockets : n;
}

bool ProjectLoaded() {
    IProductionProject* project = ProductionProject();
    return project && !project->GetProjName().IsEmpty();
}

// Whether the programmer ran the job: its command ended with status 0, or with another
// status after it reported its sockets. A command that failed (a negative result: the link
// broke off, or the command never reached the programmer) ran nothing that counts.
bool JobRan(const JobOutcome& outcome) {
    if (!outcome.DeviceRan || outcome.Result < 0) return false;
    if (outcome.Result == 0) return true;
    for (uint32_t s = 0; s < outcome.Sockets && s < kMaxSockets; ++s)
        if (!(outcome.States[s] & SKT_STATE_BUSY) && (outcome.States[s] & SKT_STATE_DONE)) return true;
    return false;
}

ElapsedTime ToElapsed(std::chrono::steady_clock::duration d) {
    const uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    ElapsedTime t;
    t.Hours = uint32_t(ms / 3600000u);
    t.Minutes = uint8_t((ms / 60000u) % 60u);
    t.Seconds = uint8_t((ms / 1000u) % 60u);
    t.Milliseconds = uint32_t(ms % 1000u);
    return t;
}

}  // namespace

CDlgSite::CDlgSite(SiteRef site, uint32_t command, std::unique_ptr<IDispatcher> dispatcher, ISiteView* view)
    : m_site(site), m_command(command), m_dispatcher(std::move(dispatcher)), m_view(view) {
    if (!m_dispatcher) m_dispatcher = std::make_unique<CSyncDispatcher>();
    m_jobWorker.SetCallback(&CDlgSite::JobThreadProc);
    m_jobWorker.SetUserData(this);
    m_pollWorker.SetCallback(&CDlgSite::PollThreadProc);
    m_pollWorker.SetUserData(this);
    m_soundWorker.SetCallback(&CDlgSite::SoundThreadProc);
    m_soundWorker.SetUserData(this);
    if (m_site) {
        m_site->CurCmd = command;
        m_site->pDlg = this;
    }
    StartSoundThread();
}

CDlgSite::~CDlgSite() {
    m_closing = true;   // a job waiting for the adapter notification gives up
    WakePoll();         // and the poll worker's wait between cycles ends
    {
        // A poll cycle ends within its programmer's time-outs (a retry delay ends early).
        std::lock_guard<std::mutex> lock(m_pollCtl);
        m_pollWorker.StopAndWait(m_waits.WorkerStopMs);
    }
    // The running job uses this panel until it returns, so the panel is not freed before:
    // each wait is bounded and said, and the job itself ends within the device command's
    // own time-outs.
    m_jobWorker.StopAndWait(m_waits.WorkerStopMs, [this](uint32_t, uint64_t waited) {
        m_mainLog.Log(LOG_ERROR, "[Site:%s] The job did not end within %llu ms of closing the panel, waiting on",
                      m_site ? m_site->Alias.GetString() : "", (unsigned long long)waited);
    });
    if (m_site && m_site->pDlg == this) m_site->pDlg = nullptr;
    // The player ends its sound before the worker goes; its calls return at once.
    if (m_soundWorker.IsRunning()) {
        m_soundWorker.PostThreadMessage(TMSG_SOUND_STOP, 0, 0);
        m_soundWorker.StopAndWait(m_waits.WorkerStopMs);
    }
}

uint32_t SocketColour(uint32_t state, bool swap) {
    if (state & SKT_STATE_BUSY) return SKT_COLOUR_BUSY;
    if (state & SKT_STATE_PASS) return swap ? SKT_COLOUR_FAIL : SKT_COLOUR_PASS;
    if (state & SKT_STATE_FAIL) return swap ? SKT_COLOUR_PASS : SKT_COLOUR_FAIL;
    return SKT_COLOUR_IDLE;
}

// ---- GUI thread -----------------------------------------------------------------------

void CDlgSite::OnAdapterChecks(const uint8_t* enables, int count) {
    // While its job runs the site's enables are the job's (a socket it switched off for want
    // of a serial number stays off).
    if (!m_site || !enables || !m_startEnabled) return;
    std::lock_guard<std::mutex> g(m_site->AdpLock);
    for (int i = 0; i < kMaxSockets && i < count; ++i) m_site->AdpEn[i] = enables[i] ? 1 : 0;
}

void CDlgSite::SetAllAdapters() {
    if (!m_site || !m_startEnabled) return;
    SetAdpEnables(*m_site, 0xFFu);
    ShowAdapterButtons();
}

int CDlgSite::ClearAllAdapters() {
    if (!m_site) return -1;
    if (SocketCountOf(*m_site) == 1) {
        m_mainLog.MessageBox(MB_OK | MB_ICONWARNING, "%s", "It's forbidden to disable the adapter when it's only has one");
        return -1;
    }
    if (!m_startEnabled) return -1;
    SetAdpEnables(*m_site, 0);
    ShowAdapterButtons();
    return 0;
}

void CDlgSite::ToggleAdapterEditing() {
    m_adpEditable = m_adpEditable ? 0 : 1;
    ShowAdapterButtons();
}

bool CDlgSite::ColourSwap() const {
    return m_site && m_site->CurCmd == CMD_INSERTION_CHECK &&
           GetDevMng().m_setting.InsertionCheckShowPassWhenICOut == 1;
}

void CDlgSite::RefreshSiteInfo() {
    ShowAdapterButtons();
    ShowSocketResults();
    UpdateCounters();
    EnableAutoPoll(1);
}

void CDlgSite::ResetCounter() {
    const int index = GetCmdIndex(m_command);
    if (m_site && index >= 0) {
        m_site->PassCnt[index] = 0;
        m_site->FailCnt[index] = 0;
    }
    const CString alias = m_site ? m_site->Alias : CString();
    m_mainLog.Log(LOG_WARNING, "[Site:%s] Counter reset", alias.GetString());
    SiteLog(LOG_WARNING, alias, "[Site:%s] Counter reset", alias.GetString());
    UpdateCounters();
    if (m_countersChanged) m_countersChanged(m_command, 0);
}

int CDlgSite::OnStart() {
    if (!m_site || !m_site->EnvReady) {
        Log(LOG_ERROR, "%s", "Please load project first!");
        return -1;
    }
    m_startEnabled = false;
    m_holdStatus = false;
    if (m_view) m_view->EnableStart(false);
    EnableAutoPoll(0);
    m_snUsedUp = false;
    // A failed job ends its worker, which may still be on its way out when the Start
    // button is back: a job posted to it now would go down with its queue. Wait for it
    // (bounded) and start a new one.
    if (m_workerEnding.exchange(false)) m_jobWorker.Stop(m_waits.WorkerStopMs);
    if (!m_jobWorker.IsRunning() && !m_jobWorker.Start()) {
        Log(LOG_ERROR, "Job worker not started: %s", m_jobWorker.GetLastErrorText().GetString());
        m_startEnabled = true;
        if (m_view) m_view->EnableStart(true);
        return -1;
    }
    Log(LOG_WARNING, "[%s]Click Start Button...", m_site->Alias.GetString());
    if (!m_jobWorker.PostThreadMessage(TMSG_SITE_JOB, m_command, 0)) {
        m_startEnabled = true;
        if (m_view) m_view->EnableStart(true);
        return -1;
    }
    return 0;
}

int CDlgSite::OnRemoteJobStart(uint32_t code) {
    if (!m_site) return -38;
    m_holdStatus = false;
    m_site->CurCmd = code;
    Log(LOG_NORMAL, "Start %s", GetCmdName(code).GetString());
    GiveBack(code, m_remoteReserved);
    m_reserved = 0;
    const int result = CheckAdapterEnable(code);
    m_remoteReserved = result == 0 ? m_reserved : 0;
    m_reserved = 0;
    for (int i = 0; i < kMaxSockets; ++i) m_site->SktResult[i] = SKT_STATE_BUSY;
    m_remoteStart = std::chrono::steady_clock::now();
    return result;
}

void CDlgSite::OnRemoteJobEnd(uint32_t code, int result) {
    if (!m_site) return;
    SiteInfo& site = *m_site;
    const CString name = GetCmdName(code);
    const int index = GetCmdIndex(code);
    if (index >= 0) {
        ElapsedTime elapsed = ToElapsed(std::chrono::steady_clock::now() - m_remoteStart);
        AddElapsedTime(site.CmdTime[index], elapsed, GetDevMng().m_setting.SecondMinus);
    }
    SetProgress(1, 1);   // the job is over whatever the last progress said
    // The remote road settled the sockets before it ends the job here.
    const uint32_t failedSockets = FailedSocketMask(site.AdpEn, site.SktResult, SocketCountOf(site));
    if (result == 0 && failedSockets == 0) Log(LOG_NORMAL, "%s pass", name.GetString());
    else if (result == 0) Log(LOG_ERROR, "%s failed, Failed SKT:%s", name.GetString(), FailedSocketList(failedSockets).GetString());
    else Log(LOG_ERROR, "%s failed", name.GetString());
    Log(LOG_NORMAL, "End %s", name.GetString());
    uint32_t passed = 0;
    for (uint32_t s = 0; s < SocketCountOf(site); ++s)
        if (site.AdpEn[s] == 1 && !(site.SktResult[s] & SKT_STATE_BUSY) && (site.SktResult[s] & SKT_STATE_PASS)) ++passed;
    if (m_remoteReserved > passed) GetDevMng().ReturnCountdown(code, m_remoteReserved - passed);
    m_remoteReserved = 0;
    JobOutcome outcome;
    outcome.Command = code;
    outcome.Result = result;
    m_dispatcher->Post([this, outcome] { OnJobDone(outcome, false); });
}

// ---- job worker -----------------------------------------------------------------------

int32_t CDlgSite::JobThreadProc(MSG msg, void* user) {
    return static_cast<CDlgSite*>(user)->RunJobMessage(msg);
}

int CDlgSite::RunJobMessage(const MSG& msg) {
    if (m_closing) return 1;   // jobs still queued when the panel closes do not run
    int result = 0;
    if (msg.message == TMSG_SITE_JOB) {
        const uint32_t code = uint32_t(msg.wParam);
        if (IsJobCommand(code)) result = DoCommand(code);
        else Log(LOG_ERROR, "%s not support yet", GetCmdName(code).GetString());
        // The customer MES's scan for the site's next job; a scan that names another
        // project closes the window (the MES road loads that project).
        if (m_mesErrCnt == 0 && GetDevMng().m_setting.GetMESManu() == "Veltra" && GetDevMng().m_pMESVeltra)
            MesJobHooks().ScanForNextJob(m_site);
        m_sn->PreScanSN(m_site, code);
    }
    // A non-zero result ends this worker once the callback returns; said before the Start
    // button comes back.
    if (result != 0) m_workerEnding = true;
    EnableControls(1);
    if (!m_snUsedUp) {
        EnableAutoPoll(1);
        KickAutoPoll();
    }
    return result;
}

bool CDlgSite::WaitAdapterNotification() {
    CDevMng& mng = GetDevMng();
    const uint32_t step = m_waits.AdpNotifyStepMs ? m_waits.AdpNotifyStepMs : 1;
    uint32_t waited = 0;
    uint32_t steps = 0;
    bool warned = false;
    for (;;) {
        if (m_closing) return false;
        const uint32_t slice = std::min(step, m_waits.AdpNotifyLimitMs - waited);
        if (mng.WaitAdpNotifyPass(slice) == CAdpNotify::WAIT_PASS) return true;
        waited += slice;
        if (++steps >= m_waits.AdpNotifyWarnSteps && !warned) {
            Log(LOG_ERROR, "%s", "Please Close The Adapter Notification Dialog First");
            warned = true;
        }
        if (waited >= m_waits.AdpNotifyLimitMs) {
            Log(LOG_ERROR, "The adapter notification was not confirmed within %u ms, job not started",
                m_waits.AdpNotifyLimitMs);
            return false;
        }
    }
}

int CDlgSite::DoCommand(uint32_t code) {
    if (!m_site || !m_site->pDev) {
        Log(LOG_ERROR, "Do Command=%d error", int(code));
        return -38;
    }
    CDevMng& mng = GetDevMng();
    const GlbSetting& setting = mng.m_setting;
    SiteInfo& site = *m_site;
    const CString name = GetCmdName(code);
    if (setting.SoundEn == 1) PostSound(TMSG_SOUND_STOP, 0, 0);

    // Every job starts with its sockets not run: a job that ends before its device
    // command has nothing of an earlier job to count or hand on.
    std::memset(site.SktResult, 0, sizeof(site.SktResult));
    m_reserved = 0;

    CSiteJob job(m_site, *m_sn, m_mainLog);
    bool deviceRan = false;
    bool snPrepared = false;   // site.SNIndex holds this job's serial numbers
    uint32_t unfinished = 0;   // sockets the failed device command left busy
    int result = 0;
    m_holdStatus = false;
    if (!WaitAdapterNotification()) {
        result = -38;
    } else {
        job.ReadAdapters(setting.ReportAutoSave != 0, m_report.load());
        site.CurCmd = code;
        Log(LOG_NORMAL, "Start %s", name.GetString());
        result = CheckAdapterEnable(code);
        if (result == -39) {
            if (setting.AutoEn != 0) mng.AutoSiteStart(site.Alias);
            return 0;
        }
        if (result != 0) {
            Log(LOG_NORMAL, "%s", "Update Adapter Active Failed");
        } else {
            result = m_sn->PrepareSN(m_site, code);
            snPrepared = result == 0;
            if (result == -45) {
                // No serial number left: the job fails without touching a chip, the handler
                // hears so through the job's result (no socket passed), and the site starts
                // nothing by itself until the operator's next Start.
                Log(LOG_ERROR, "%s", "Serial numbers used up: the site stops until Start is pressed again");
                m_snUsedUp = true;
            }
        }
        if (result == 0) {
            if (setting.SysLogEnable == 1) {
                CString data, event;
                IProductionProject* project = ProductionProject();
                CSysLog* sysLog = project ? project->GetSysLog() : nullptr;
                if (BuildVIDInfoJson(code, data, nullptr)) CSysLog::MakeEventJson("StartDoCmd", data, event);
                if (sysLog && !event.IsEmpty()) sysLog->Write(event);
                Log(LOG_NORMAL, "EventName %s, OutJson=%s", "StartDoCmd", event.GetString());
            }
            uint32_t busy[kMaxSockets];
            std::fill(std::begin(busy), std::end(busy), SKT_STATE_BUSY);
            SetSocketResults(busy, kMaxSockets);
            const auto start = std::chrono::steady_clock::now();
            deviceRan = true;
            result = site.pDev->DoCmd(code, nullptr, 0, nullptr);
            unfinished = job.SettleSockets(result);
            if (unfinished != 0 || (site.pDev->m_jobReports & JOB_REPORT_RESULT_CODES))
                SetSocketResults(site.SktResult, SocketCountOf(site));
            SetProgress(1, 1);   // the job is over whatever the last progress said
            ElapsedTime elapsed = ToElapsed(std::chrono::steady_clock::now() - start);
            const int index = GetCmdIndex(code);
            if (index >= 0) AddElapsedTime(site.CmdTime[index], elapsed, setting.SecondMinus);
        }
    }

    // The verdict of every chip is settled here, before anyone hears of it.
    JobOutcome outcome = job.Snapshot(code, result, deviceRan);
    // A job that ended before its serial numbers were prepared holds none (the site record
    // may still show an earlier job's; a failed preparation gave its own back).
    if (!snPrepared) std::fill(std::begin(outcome.SNIndex), std::end(outcome.SNIndex), kNoSNIndex);
    outcome.Unfinished = deviceRan ? unfinished : 0;
    if (deviceRan && snPrepared && m_sn->Enabled()) job.JudgeSerialNumbers(outcome, m_waits.InsertResultMs);
    if (deviceRan) {
        outcome.Reserved = m_reserved;
    } else {
        // Nothing ran: the reservation goes back now; the enabled sockets failed (Snapshot).
        GiveBack(code, m_reserved);
    }
    m_reserved = 0;

    // The customer MES judges the product: a command that passed with an enabled socket
    // that did not pass is a failed product all the same.
    bool chipFailed = false;
    if (deviceRan)
        for (uint32_t s = 0; s < outcome.Sockets; ++s)
            if (outcome.AdpEn[s] == 1 &&
                ((outcome.States[s] & SKT_STATE_FAIL) || !(outcome.States[s] & SKT_STATE_PASS)))
                chipFailed = true;
    MesHooksAfterJob(result, chipFailed);
    // A command that ended well is a pass only when none of its sockets failed.
    const uint32_t failedSockets = deviceRan ? FailedSocketMask(outcome.AdpEn, outcome.States, outcome.Sockets) : 0;
    if (result == 0 && failedSockets == 0) {
        Log(LOG_NORMAL, "%s pass", name.GetString());
    } else if (result == 0) {
        Log(LOG_ERROR, "%s failed, Failed SKT:%s", name.GetString(), FailedSocketList(failedSockets).GetString());
    } else {
        Log(LOG_ERROR, "%s failed, RtnCode:%d", name.GetString(), result);
        if (site.LoopEn && site.StopWhenFail) site.LoopEn = 0;
        // The error stays on the panel's status line until the next job starts.
        m_holdStatus = true;
    }
    Log(LOG_NORMAL, "End %s", name.GetString());
    if (setting.AutoEn != 0) mng.AutoSiteStart(site.Alias);
    PostJobDone(outcome);
    return result;
}

void CDlgSite::GiveBack(uint32_t command, uint32_t units) {
    if (units == 0) return;
    GetDevMng().ReturnCountdown(command, units);
    if (units == m_reserved) m_reserved = 0;
}

void CDlgSite::PostJobDone(JobOutcome outcome) {
    // Everyone hears the settled verdict here, on the job worker, in the engine's order;
    // the GUI thread only repaints.
    HandleJobResult(outcome);
    m_dispatcher->Post([this, outcome] { OnJobDone(outcome, true); });
}

int CDlgSite::CheckAdapterEnable(uint32_t code) {
    m_adpEditable = 0;
    int result = 0;
    if (ProjectLoaded() && m_site) {
        SiteInfo& site = *m_site;
        const uint32_t count = SocketCountOf(site);
        const uint32_t kept = site.AdpEnMask;
        uint32_t mask = 0;
        uint32_t enabled = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (site.AdpEn[i] == 1) {
                mask |= 1u << i;
                ++enabled;
            }
        if (enabled == 0 || mask == 0) {
            Log(LOG_ERROR, "%s", "Please enable at least one adapter first");
            return -3;
        }
        CDevMng& mng = GetDevMng();
        const int granted = mng.TakeCountdown(code, enabled);
        if (granted == 0) {
            Log(LOG_ERROR, "Countdown remain zero, Work completed, Limit count=%d", int(mng.GetCountdown(code).Limit));
            return -39;
        }
        // -1: this command has no countdown, every enabled socket runs.
        if (granted > 0) {
            m_reserved = uint32_t(granted);
            if (uint32_t(granted) < enabled) {
                m_mainLog.Log(LOG_WARNING, "Only %d adapters needed, Disable the unneeded automatically", granted);
                for (int i = int(count) - 1; i >= 0 && enabled > uint32_t(granted); --i) {
                    if (site.AdpEn[i] != 1) continue;
                    SetAdpEnable(site, uint32_t(i), 0);
                    mask &= ~(1u << i);
                    --enabled;
                }
            }
        }
        if (mask != kept) {
            if (site.EnvReady) {
                Log(LOG_NORMAL, "Adapters enable changes, Sync to the Programmer, Active:0x%02X", mask);
                IProductionProject* project = ProductionProject();
                const int r = project ? project->DownloadChipOption(*site.pDev, mask) : -38;
                if (r != 0) {
                    Log(LOG_ERROR, "Adapters enable changes, Download Chip Option failed, Ret=%d", r);
                    GiveBack(code, m_reserved);
                    result = r;
                }
            }
            site.AdpEnMask = mask;
        }
    }
    m_dispatcher->Post([this] { ShowAdapterButtons(); });
    return result;
}

void CDlgSite::MesHooksAfterJob(int result, bool chipFailed) {
    const CString manu = GetDevMng().m_setting.GetMESManu();
    if (manu.IsEmpty()) return;
    if (manu == "Veltra") {
        if (GetDevMng().m_pMESVeltra)
            MesJobHooks().ReportJob(m_site, result != 0 ? result : chipFailed ? -1 : 0, m_mesErrCnt);
        return;
    }
    std::atomic<int>* retry = manu == "Ambrel" ? &m_ambrelRetry : manu == "Excel MES" ? &m_excelRetry : nullptr;
    if (!retry) return;
    if (result != 0) ++*retry;
    else *retry = 0;
}

bool CDlgSite::BuildVIDInfoJson(uint32_t code, CString& out, const JobOutcome* outcome) {
    if (!m_site) return false;
    const SiteInfo& site = *m_site;
    const uint32_t count = outcome ? outcome->Sockets : SocketCountOf(site);
    const uint8_t* enables = outcome ? outcome->AdpEn : site.AdpEn;
    JobEventSocket sockets[kMaxSockets];
    if (outcome) {
        const std::map<int, SktLabelInfo> labels = m_sn->SocketLabels(m_site);
        for (uint32_t i = 0; i < kMaxSockets && i < count; ++i) {
            auto it = labels.find(int(i));
            if (it != labels.end()) {
                sockets[i].UID = it->second.UID.str();
                sockets[i].SNLabel = it->second.SNLabelId.str();
            }
            const uint32_t state = outcome->States[i];
            // A socket that ended neither passed nor failed did not take part.
            sockets[i].Result = (state & SKT_STATE_BUSY) || !(state & SKT_STATE_DONE) ? "INACTIVE" : (state & SKT_STATE_PASS) ? "PASS" : "FAIL";
        }
    }
    return BuildJobEventJson(site, code, count, enables, outcome ? sockets : nullptr, out);
}

// ---- result handling (job worker) and its repaint (GUI thread) -------------------------

void CDlgSite::OnJobDone(const JobOutcome& outcome, bool handle) {
    const int index = GetCmdIndex(outcome.Command);
    if (handle && index >= 0 && m_view) {
        int32_t numbers[kMaxSockets];
        UsedSerialNumbers(outcome, numbers);
        m_view->ShowSerialNumbers(numbers, int(std::min<uint32_t>(outcome.Sockets, kMaxSockets)));
    }
    UpdateCounters();
    if (handle && m_view) m_view->ShowJobEnd(outcome.Command, outcome.Result, JobRan(outcome));
    if (m_countersChanged) m_countersChanged(m_command, handle ? 1 : 0);
}

void CDlgSite::HandleJobResult(const JobOutcome& outcome) {
    if (!m_site) return;
    SiteInfo& site = *m_site;
    CDevMng& mng = GetDevMng();
    const GlbSetting& setting = mng.m_setting;
    const uint32_t command = outcome.Command;
    const int index = GetCmdIndex(command);
    // The engine tells the counters, the security results, the serial-number fates and the
    // job event; the panel then its view, the handler, the countdown and the sound.
    const JobTally tally = CSiteJob(m_site, *m_sn, m_mainLog).Tell(outcome);
    const uint32_t failed = tally.Failed, passed = tally.Passed;
    const uint32_t passMask = tally.PassMask, activeMask = tally.ActiveMask;
    if (index >= 0) {
        int32_t numbers[kMaxSockets];
        UsedSerialNumbers(outcome, numbers);
        const int count = int(std::min<uint32_t>(outcome.Sockets, kMaxSockets));
        if (IReporter* report = ReporterInstance()) report->SetSocketSerialNumbers(site.SN, numbers, count);
    }
    // In server mode the operator may start a job on the server's window; the remote client
    // hears its result as it hears its own jobs' (their results come from the remote road,
    // never through here).
    if (ServerRunning && outcome.Sockets > 0) {
        if (IRemoteCallbacks* remote = GetRemoteCallbacks())
            remote->LocalJobResult(site.SN, GetCmdName(command), std::min<uint32_t>(outcome.Sockets, kMaxSockets),
                                   tally.StatusWord, index >= 0 ? site.PassCnt[index].load() : 0u,
                                   index >= 0 ? site.FailCnt[index].load() : 0u);
    }

    if (setting.AutoEn != 0) {
        const uint32_t limit = uint32_t(setting.StopWhenErrorSequence);
        if (limit != 0 && failed != 0 && site.ConsecutiveFail + 1 > limit) {
            Log(LOG_ERROR, "%s", "Failure occurs continuously");
            m_mainLog.Log(LOG_ERROR, "The failure occurs continuously more than %d times, Stop this site automatically",
                          int(limit));
        } else {
            mng.AutoSiteResult(site.Alias, int(passMask), int(activeMask));
        }
    }

    // The job held outcome.Reserved units: every unit that did not become a passed chip
    // goes back (failed chips, and sockets disabled or not run after the reservation).
    if (outcome.Reserved > passed) mng.ReturnCountdown(command, outcome.Reserved - passed);
    if (failed != 0) ++site.ConsecutiveFail;
    else site.ConsecutiveFail = 0;

    // The pass sound only for a job that passed: a job whose command failed sounds as failed
    // even when no socket of it was counted.
    if (setting.SoundEn == 1) PostSound(TMSG_SOUND_PLAY, (failed || outcome.Result != 0) ? 4 : 2, m_soundLoop);
}

int CDlgSite::UpdateCounters() {
    const int index = GetCmdIndex(m_command);
    if (index < 0 || !m_site) return -3;
    const SiteInfo& site = *m_site;
    SiteCounterView v;
    v.Pass = site.PassCnt[index];
    v.Fail = site.FailCnt[index];
    v.Total = v.Pass + v.Fail;
    m_mainLog.Log(LOG_WARNING, "[Site:%s] PassCnt:%5d, FailCnt:%5d, TotalCnt:%5d", site.Alias.GetString(), int(v.Pass),
                  int(v.Fail), int(v.Total));
    if (GetDevMng().m_setting.SiteLogEnable == 1) {
        IProductionProject* project = ProductionProject();
        if (project) OpenSiteLog(site.Alias, project->GetProjName());
        SiteLog(LOG_WARNING, site.Alias, "[Site:%s] PassCnt:%5d, FailCnt:%5d, TotalCnt:%5d", site.Alias.GetString(),
                int(v.Pass), int(v.Fail), int(v.Total));
    }
    if (v.Total == 0) {
        v.PassYield = v.FailRate = "0.00%";
    } else {
        v.PassYield = CString::Formatted("%.2f%%", double(v.Pass) * 100.0 / double(v.Total));
        v.FailRate = CString::Formatted("%.2f%%", double(v.Fail) * 100.0 / double(v.Total));
    }
    const ElapsedTime& t = site.CmdTime[index];
    v.Time = CString::Formatted("%d:%02d:%02d", int(t.Hours), int(t.Minutes), int(t.Seconds));
    ReportSiteTotals totals;
    if (ReportTotals(site.SN, totals) && totals.Pass != v.Pass)
        m_mainLog.Log(LOG_WARNING, "PassCnt Not Match, ReportCnt:%d,LogCnt:%d, PassBit:0x%02X, FailBit:0x%02X",
                      int(totals.Pass), int(v.Pass), totals.PassBits, totals.FailBits);
    if (m_view) m_view->ShowCounters(v);
    return 0;
}

bool CDlgSite::ReportTotals(const CString& siteSN, ReportSiteTotals& totals) const {
    if (m_reportTotals) return m_reportTotals(siteSN, totals);
    CReporter* report = m_report.load();
    int pass = 0, fail = 0;
    if (!report || report->GetSiteTotals(siteSN, pass, fail) != 0) return false;
    totals.Pass = uint32_t(pass);
    totals.PassBits = uint32_t(pass);
    totals.FailBits = uint32_t(fail);
    return true;
}

void CDlgSite::ShowAdapterButtons() {
    if (!m_site) return;
    const uint32_t count = SocketCountOf(*m_site);
    if (count == 0) {
        Log(LOG_ERROR, "AdpRealNum=0,DevType=%s Not Support", m_site->Type.GetString());
        return;
    }
    uint8_t enables[kMaxSockets];
    CopyAdpEn(*m_site, enables);
    if (m_view) m_view->ShowAdapters(enables, int(count), m_adpEditable != 0);
}

void CDlgSite::ShowSocketResults() {
    if (!m_site) return;
    std::array<uint32_t, kMaxSockets> states;
    std::memcpy(states.data(), m_site->SktResult, sizeof(m_site->SktResult));
    ShowSocketStates(states, SocketCountOf(*m_site));
}

void CDlgSite::ShowSocketStates(const std::array<uint32_t, kMaxSockets>& states, uint32_t count) {
    if (!m_view) return;
    if (ColourSwap()) Log(LOG_NORMAL, "InsertionCheck (ColorSwap:%s)", "TRUE");
    m_view->ShowSocketStates(states.data(), int(count));
}

// ---- CDlgSiteBase (any thread) --------------------------------------------------------

void CDlgSite::LogText(int level, const char* text) {
    const CString alias = m_site ? m_site->Alias : CString();
    const CString line(text ? text : "");
    if (line.GetLength() <= kStatusLineMax && !(m_holdStatus && level < LOG_ERROR))
        m_dispatcher->Post([this, line, level] {
            if (m_view) m_view->ShowStatus(line, level);
        });
    m_mainLog.Log(level, "[Site:%s]%s", alias.GetString(), line.GetString());
    SiteLog(LOG_WARNING, alias, "[Site:%s]%s", alias.GetString(), line.GetString());
}

void CDlgSite::SetProgress(uint32_t done, uint32_t total) {
    if (total == 0) return;
    const int percent = int(uint64_t(done > total ? total : done) * 100u / total);
    m_dispatcher->Post([this, percent] {
        if (m_view) m_view->ShowProgress(percent);
    });
}

int CDlgSite::SetSocketResults(const uint32_t* values, uint32_t count) {
    if (!values || count < 1 || count > kMaxSockets || !m_site) return -3;
    // The view gets its own copy: the record goes on changing on this thread.
    std::array<uint32_t, kMaxSockets> shown{};
    for (uint32_t i = 0; i < count; ++i) m_site->SktResult[i] = shown[i] = m_site->AdpEn[i] == 1 ? values[i] : 0;
    for (uint32_t i = count; i < kMaxSockets; ++i) shown[i] = m_site->SktResult[i];
    const uint32_t sockets = SocketCountOf(*m_site);
    m_dispatcher->Post([this, shown, sockets] { ShowSocketStates(shown, sockets); });
    return 0;
}

void CDlgSite::EnableControls(int enable) {
    m_dispatcher->Post([this, enable] {
        m_startEnabled = enable != 0;
        if (m_view) m_view->EnableStart(enable != 0);
    });
}

void CDlgSite::PostAdapterMask(uint32_t mask) {
    m_dispatcher->Post([this, mask] {
        if (!m_site) return;
        // The device layer has put the mask into the record already; a box clicked since
        // is overwritten only while the site is idle: a running job owns the enables (a
        // socket it switched off for want of a serial number stays off).
        if (m_startEnabled) {
            std::lock_guard<std::mutex> g(m_site->AdpLock);
            for (int i = 0; i < kMaxSockets; ++i) {
                const uint8_t enable = (mask >> i) & 1u;
                if (m_site->AdpEn[i] != enable) m_site->AdpEn[i] = enable;
            }
        }
        ShowAdapterButtons();
    });
}

void CDlgSite::UpdateAdapters(int* flag, SiteInfo* site) {
    const int editable = flag ? *flag : 0;
    m_dispatcher->Post([this, editable] {
        m_adpEditable = editable;
        ShowAdapterButtons();
    });
}


int CDlgSite::PreScanSN(uint32_t command) { return m_sn->PreScanSN(m_site, command); }
