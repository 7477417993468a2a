// The site panel's poll worker: while the site is idle it looks every poll interval for a
// reason to start the next job by itself (the test loop, the handler's ready report, the
// programmer's start request, a customer MES's retry) and presses Start when one holds.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/link/CmdMsg.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/ProductionProject.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"

namespace {

// The programmer's status command: its reply carries the flag word.
constexpr uint32_t kCmdStatusWord = 16;
// Time the test loop counts per poll cycle, whatever the poll interval.
constexpr int kLoopStepMs = 200;
constexpr int kDefaultPollMs = 200;
// The longest wait before a handler that failed to answer is asked again.
constexpr int kHandlerBackOffMaxMs = 5000;
// Chip-option flag: the insertion mode has the programmer sense chips (mode 2 and up).
constexpr uint32_t kOptionInsertionSense = 4;

// True on the poll worker while it runs a cycle: a Start pressed from that cycle (a
// dispatcher that runs at once) must not wait for the worker it runs on.
thread_local const CDlgSite* t_pollingPanel = nullptr;

int PollIntervalSetting() {
    const int ms = GetDevMng().m_setting.SensorInterval;
    return ms > 0 ? ms : kDefaultPollMs;
}

}  // namespace

// The worker lives as long as the panel: a Start pauses it and the end of the job resumes
// it, so no job waits for a thread to end or to be made. Each resume begins a new round of
// cycles (m_pollGen): a cycle message of an earlier round is dropped, and at most one cycle
// message of the round waits in the worker's queue.
void CDlgSite::EnableAutoPoll(int enable) {
    if (GetDevMng().m_setting.WindowEn == 1) return;
    if (t_pollingPanel == this) {
        // The cycle that pressed Start pauses its own worker: no later cycle of this round runs.
        if (!enable) {
            std::lock_guard<std::mutex> lock(m_pollWakeLock);
            PausePollRound();
        }
        return;
    }
    std::lock_guard<std::mutex> ctl(m_pollCtl);
    {
        // The worker's wait between cycles ends now (a Start does not wait out the interval),
        // and a cycle that runs is waited for: none runs during the job.
        std::unique_lock<std::mutex> lock(m_pollWakeLock);
        PausePollRound();
        m_pollWake.notify_all();
        if (!m_pollWake.wait_for(lock, std::chrono::milliseconds(m_waits.WorkerStopMs), [this] { return !m_pollBusy; })) {
            m_mainLog.Log(LOG_ERROR, "[Site:%s] The poll worker did not stop within %u ms",
                          m_site ? m_site->Alias.GetString() : "", m_waits.WorkerStopMs);
            return;
        }
    }
    if (!enable || m_closing) return;
    m_loopElapsedMs = 0;
    m_pollIntervalMs = PollIntervalSetting();
    if (!m_pollWorker.IsRunning() && !m_pollWorker.Start()) {
        m_mainLog.Log(LOG_ERROR, "[Site:%s] Poll worker not started: %s", m_site ? m_site->Alias.GetString() : "",
                      m_pollWorker.GetLastErrorText().GetString());
        return;
    }
    std::lock_guard<std::mutex> lock(m_pollWakeLock);
    m_pollStopping = false;
    ++m_pollGen;
    m_pollActive = true;
}

void CDlgSite::PauseAutoPoll() {
    {
        std::lock_guard<std::mutex> lock(m_pollWakeLock);
        PausePollRound();
    }
    m_pollWake.notify_all();
}

bool CDlgSite::PollCycleRunning() {
    std::lock_guard<std::mutex> lock(m_pollWakeLock);
    return m_pollBusy;
}

int CDlgSite::KickAutoPoll() {
    std::lock_guard<std::mutex> lock(m_pollWakeLock);
    QueuePollCycle(m_pollGen);
    return 1;
}

void CDlgSite::PausePollRound() {
    m_pollStopping = true;
    ++m_pollGen;
    m_pollQueued = false;
    m_pollActive = false;
}

bool CDlgSite::QueuePollCycle(uint32_t generation) {
    if (m_pollStopping || m_pollQueued || generation != m_pollGen || !m_pollWorker.IsRunning()) return false;
    m_pollQueued = m_pollWorker.PostThreadMessage(TMSG_SITE_POLL, generation, 0);
    return m_pollQueued;
}

void CDlgSite::DisableTestLoop() {
    m_mainLog.Log(LOG_WARNING, "Disable Site[%s] TestLoop", m_site ? m_site->Alias.GetString() : "");
    if (m_site) m_site->LoopEn = 0;
}

int32_t CDlgSite::PollThreadProc(MSG msg, void* user) {
    return static_cast<CDlgSite*>(user)->RunPollMessage(msg);
}

int CDlgSite::RunPollMessage(const MSG& msg) {
    if (msg.message != TMSG_SITE_POLL) return m_closing ? 1 : 0;
    const uint32_t generation = uint32_t(msg.wParam);
    {
        std::unique_lock<std::mutex> lock(m_pollWakeLock);
        auto over = [&] { return m_pollStopping || m_closing || generation != m_pollGen; };
        if (generation == m_pollGen) m_pollQueued = false;
        if (over()) return m_closing ? 1 : 0;
        if (m_pollWake.wait_for(lock, std::chrono::milliseconds(PollWaitMs()), over)) return m_closing ? 1 : 0;
        m_pollBusy = true;
    }
    t_pollingPanel = this;
    const int result = PollAutoStart();
    t_pollingPanel = nullptr;
    // A programmer that does not answer may come back: the site stays watched. Any other
    // end of the round (a start, an error) leaves the worker waiting for the next resume.
    const bool again = result == POLL_NOTHING || (result == POLL_ERROR && (m_unreachable || m_badStatusWord));
    {
        std::lock_guard<std::mutex> lock(m_pollWakeLock);
        m_pollBusy = false;
        if (generation == m_pollGen && !m_pollStopping) {
            if (!again || !QueuePollCycle(generation)) m_pollActive = false;
        }
    }
    m_pollWake.notify_all();
    return m_closing ? 1 : 0;
}

int CDlgSite::PollWaitMs() const {
    // A programmer that does not answer is asked less and less often, within a bound: a
    // bench whose programmers are gone does not flood the log and the windows.
    const int interval = std::max(m_pollIntervalMs.load(), 1);
    const int silent = m_silentCycles.load();
    if (silent == 0) return interval;
    return int(std::min<int64_t>(int64_t(interval) << std::min(silent, 16), kHandlerBackOffMaxMs));
}

bool CDlgSite::SleepUnlessClosing(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_pollWakeLock);
    return !m_pollWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_pollStopping || m_closing; });
}

void CDlgSite::WakePoll() {
    std::lock_guard<std::mutex> lock(m_pollWakeLock);
    m_pollStopping = true;
    m_pollWake.notify_all();
}

int CDlgSite::PollAutoStart() {
    int result = POLL_NOTHING;
    bool unreachable = false;
    // Only an idle site with its Start enabled looks for a reason to start.
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(m_pollLock);
        idle = m_site && m_site->EnvReady && m_startEnabled;
        if (idle) {
            SiteInfo& site = *m_site;
            if (site.LoopEn) {
                m_loopElapsedMs += kLoopStepMs;
                if (uint32_t(m_loopElapsedMs / 1000) >= site.LoopInterval) {
                    // A count at or above its limit (as the operator may type it) ends the loop.
                    if (site.LoopStartCnt < site.LoopCntLimit) {
                        ++site.LoopStartCnt;
                        m_mainLog.Log(LOG_WARNING, "TestLoop enable, Counter=%d/%d", int(site.LoopStartCnt),
                                      int(site.LoopCntLimit));
                        m_loopElapsedMs = 0;
                        result = POLL_START;
                    } else {
                        site.LoopEn = 0;
                    }
                }
            }
            if (result != POLL_START) {
                CKestroDev* dev = site.pDev;
                if (GetDevMng().m_setting.AutoEn != 0) {
                    if (!dev || dev->m_transportFail != 0 || dev->m_detached) {
                        unreachable = true;
                        result = POLL_ERROR;
                    } else {
                        result = PollHandler();
                    }
                } else if (!dev) {
                    unreachable = true;
                    result = POLL_ERROR;
                } else {
                    if (m_chipState == 2) PostDisplayState(DISPLAY_BUSY);
                    CmdResult reply;
                    const int r = dev->DoCmd(kCmdStatusWord, nullptr, 0, &reply);
                    if (r < 0) {
                        unreachable = true;
                        result = POLL_ERROR;
                    } else if (r > 0) {
                        result = POLL_NOTHING;   // the programmer is busy or does not know the command
                    } else if (reply.DataLen == 4 && reply.pData) {
                        uint32_t flags = 0;
                        std::memcpy(&flags, reply.pData, 4);
                        m_badStatusWord = false;
                        result = CheckChipInsertion(flags);
                    } else {
                        // Said once while it lasts; the site is polled on.
                        if (!m_badStatusWord.exchange(true))
                            Log(LOG_ERROR, "Site not ready: the programmer sent a status word of %u byte(s), not 4, polling on",
                                unsigned(reply.DataLen));
                        result = POLL_ERROR;
                    }
                    FreeCmdResult(&reply);
                }
            }
        }
        PollUnreachable(unreachable, result);
    }
    // A customer MES's retry repeats a failed job, never a cycle that failed itself, and only
    // once the site is idle again: a cycle that runs before the failed job's Start button
    // came back has not asked whether the chips went out. Its delay is waited out of the
    // cycle's lock.
    if (result == POLL_NOTHING && idle && MesRetryDelay()) result = POLL_START;
    if (result == POLL_START && !m_closing) {
        Log(LOG_NORMAL, "%s", "Start doing command automatically");
        m_dispatcher->Post([this] { OnStart(); });
    }
    return result;
}

int CDlgSite::PollHandler() {
    SiteInfo& site = *m_site;
    // A handler link that failed (a read time-out, a dropped connection) is asked again
    // after a back-off that doubles up to its bound; the site stays watched meanwhile.
    const auto now = std::chrono::steady_clock::now();
    if (m_handlerFailures > 0 && now < m_handlerRetryAt) return POLL_NOTHING;
    int ready = 0;
    int icStatus = 0xFF;
    const int r = GetDevMng().AutoIsICReady(site.Alias, ready, icStatus);
    if (r < 0) {
        if (m_handlerFailures == 0)
            m_mainLog.Log(LOG_ERROR, "Automatic: the handler does not answer for site %s (%d), polling on",
                          site.Alias.GetString(), r);
        const int shift = std::min(m_handlerFailures, 16);
        const int64_t waitMs = std::min<int64_t>(int64_t(std::max(m_pollIntervalMs.load(), 1)) << shift,
                                                 kHandlerBackOffMaxMs);
        ++m_handlerFailures;
        m_handlerRetryAt = now + std::chrono::milliseconds(waitMs);
        return POLL_NOTHING;
    }
    if (m_handlerFailures > 0) {
        m_handlerFailures = 0;
        m_mainLog.Log(LOG_WARNING, "Automatic: the handler answers again for site %s", site.Alias.GetString());
    }
    if (r == 1) {
        m_mainLog.Log(LOG_WARNING, "Automatic: Find %s Ready", site.Alias.GetString());
        if (ready == 1) SetAdpEn(*site.pDev, uint32_t(icStatus) & 0xFFu);
        return POLL_START;
    }
    return POLL_NOTHING;
}

void CDlgSite::PollUnreachable(bool unreachable, int code) {
    if (unreachable) ++m_silentCycles;
    else m_silentCycles = 0;
    // The site's mark (the windows' headers and counts) follows every cycle: a panel made
    // after an earlier one marked it finds it answering again.
    if (m_site) GetDevMng().SetSiteAnswering(*m_site, !unreachable);
    if (unreachable == m_unreachable) return;
    m_unreachable = unreachable;
    if (unreachable)
        Log(LOG_ERROR, "Site not ready: the programmer does not answer (%d), polling on", code);
    else
        Log(LOG_NORMAL, "%s", "Site ready: the programmer answers again");
}

int CDlgSite::CheckChipInsertion(uint32_t flags) {
    // Every poll cycle reads the state again: the log hears of it once per change.
    if (flags & STATUS_ALL_CHIPS_IN) {
        if (m_chipState.exchange(1) != 1) m_mainLog.Log(LOG_WARNING, "%s", "All ic is ready");
    } else if (flags & STATUS_ALL_CHIPS_OUT) {
        if (m_chipState.exchange(2) != 2) m_mainLog.Log(LOG_WARNING, "%s", "All ic is out");
    }
    if (m_chipState == 2) {
        const CString manu = GetDevMng().m_setting.GetMESManu();
        if (manu == "Ambrel") m_ambrelRetry = 0;
        else if (manu == "Excel MES") m_excelRetry = 0;
        PostDisplayState(DISPLAY_CHIPS_OUT);
    }
    return (flags & (STATUS_START_REQUEST_A | STATUS_START_REQUEST_B)) ? POLL_START : POLL_NOTHING;
}

void CDlgSite::PostDisplayState(uint32_t state) {
    m_dispatcher->Post([this, state] {
        if (m_view) m_view->ShowDisplayState(state);
    });
}

int CDlgSite::SendInsertionOption() {
    IProductionProject* project = ProductionProject();
    if (!m_site || !m_site->EnvReady || !project) return 0;
    // Only a project whose insertion mode lets the programmer sense the chips.
    if ((project->GetChipOptionFlags() & kOptionInsertionSense) == 0) return 0;
    CKestroDev* dev = m_site->pDev;
    if (!dev) return -38;
    const uint32_t command = m_command;
    const int r = dev->CustomDoCmd(kTagSiteOption, sizeof(command), &command);
    m_chipState = 2;
    return r;
}

bool CDlgSite::MesRetryDelay() {
    const GlbSetting& setting = GetDevMng().m_setting;
    const CString manu = setting.GetMESManu();
    int count = 0, limit = 0, delay = 0;
    if (manu == "Ambrel") {
        count = m_ambrelRetry;
        limit = setting.AmbrelTryWhenFailed;
        delay = setting.AmbrelDelay;
    } else if (manu == "Excel MES") {
        count = m_excelRetry;
        limit = setting.TryWhenFailed;
        delay = setting.Delay;
    } else {
        return false;
    }
    if (count == 0 || count > limit) return false;
    if (delay > 0 && !SleepUnlessClosing(uint32_t(delay) * 1000u)) return false;
    Log(LOG_NORMAL, "MES Setting: Retry when failure occurs, RetryCnt=%d", count);
    return true;
}
