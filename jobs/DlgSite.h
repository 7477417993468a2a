// CDlgSite: the controller of one site panel, without its window. It is the site's
// window as the device layer sees it (CDlgSiteBase), owns the site's job worker, runs the
// job flow on it and handles each job's result there: counters, countdown, the automatic
// handler, the job events and the end-of-job sound. From the device command's end on, the
// job goes through the site-job engine (SiteJob.h), as every other front's.
// Its poll worker (SitePoll.cpp) starts jobs by itself; its sound worker (SiteSound.cpp)
// plays the sounds. What it shows goes to an ISiteView through its dispatcher; the Qt panel implements the view later.
//
// Threads: OnStart, OnJobDone (the repaint of a handled job) and everything the view sees
// run on the GUI thread (the dispatcher's); DoCommand and HandleJobResult run on the job
// worker; the CDlgSiteBase operations come on the thread of the device command and only
// post. The site's counters are atomic: the window's totals and a counter reset read and
// write them on the GUI thread while a job worker counts. The repaint gets the settled
// result as a snapshot (JobOutcome), so what the worker does next cannot change what it shows.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "devices/DlgSiteBase.h"
#include "devices/SiteInfo.h"
#include "foundation/LogMsg.h"
#include "foundation/WorkThread.h"
#include "jobs/Dispatcher.h"
#include "jobs/JobServices.h"
#include "jobs/SiteJob.h"
#include "jobs/SiteRef.h"
#include "jobs/ISiteView.h"

class CReporter;

// Thread message of the job worker: wParam = command code.
constexpr uint32_t TMSG_SITE_JOB = 0x511;
// Thread message of the poll worker: one poll cycle.
constexpr uint32_t TMSG_SITE_POLL = 0x519;
// Thread messages of the sound worker: play (wParam 2 pass or 4 fail, lParam the loop
// flag) and stop.
constexpr uint32_t TMSG_SOUND_PLAY = 0x51B;
constexpr uint32_t TMSG_SOUND_STOP = 0x51C;

// Bits of the programmer's status flag word (command 16).
enum : uint32_t {
    STATUS_ALL_CHIPS_IN = 0x100000,
    STATUS_ALL_CHIPS_OUT = 0x10000,
    STATUS_START_REQUEST_A = 0x100,
    STATUS_START_REQUEST_B = 0x1000,
};
// Results of a poll cycle.
constexpr int POLL_NOTHING = 0;
constexpr int POLL_START = -43;
constexpr int POLL_ERROR = -38;

class CDlgSite : public CDlgSiteBase {
public:
    // dispatcher: the GUI thread's queue (null: synchronous); view may be null.
    CDlgSite(SiteRef site, uint32_t command, std::unique_ptr<IDispatcher> dispatcher = nullptr,
             ISiteView* view = nullptr);
    ~CDlgSite() override;
    CDlgSite(const CDlgSite&) = delete;
    CDlgSite& operator=(const CDlgSite&) = delete;

    // Services; each pointer must outlive the panel (null: the stand-in).
    void SetView(ISiteView* view) { m_view = view; }
    void SetSerialNumbers(IJobSerialNumbers* sn) { m_sn = sn ? sn : &m_noSN; }
    // The sound player of the sound worker; set before StartSoundThread.
    void SetSoundPlayer(ISoundPlayer* player) { m_player = player ? player : &m_noPlayer; }
    // The run's production report: it keeps the site's bottom board before a job and gives
    // the totals for the counters' cross-check (null: none). Set before the first job.
    void SetReport(CReporter* report) { m_report = report; }
    // The report's totals for the counters' cross-check (null: the report's own).
    void SetReportTotals(ReportTotalsFn fn) { m_reportTotals = std::move(fn); }
    void SetWaits(const JobWaits& waits) { m_waits = waits; }
    const JobWaits& Waits() const { return m_waits; }
    // The operation window's "counters changed" (command, 1 after a handled result).
    void SetCountersChanged(std::function<void(uint32_t, int)> fn) { m_countersChanged = std::move(fn); }

    IDispatcher& Dispatcher() { return *m_dispatcher; }
    SiteRef Site() const { return m_site; }
    uint32_t Command() const { return m_command; }

    // GUI thread.
    void RefreshSiteInfo();
    void ResetCounter();
    // The Start button: 0 when the job was posted, -1 when refused.
    int OnStart();
    // GUI thread, after a job: the counters and, with handle (a job this panel ran and
    // handled), the job's serial numbers and its end.
    void OnJobDone(const JobOutcome& outcome, bool handle);
    // Job worker, once the verdict is settled: the engine tells its receivers (counters,
    // security results, serial-number fates, report, job event), then the report's serial
    // numbers, the remote client, the automatic handler, the countdown and the sound.
    void HandleJobResult(const JobOutcome& outcome);
    // 0, or -3 for a command without a counter index.
    int UpdateCounters();
    // A job the remote-control service runs on the site itself (it sends these and waits):
    // the start checks adapters and countdown and marks the sockets busy; the end adds the
    // job's time, logs its result, gives back the units that did not become passed chips
    // and refreshes the counters (the remote job counts its own results).
    int OnRemoteJobStart(uint32_t code);
    void OnRemoteJobEnd(uint32_t code, int result);
    // Waits (on the calling worker, bounded) while an adapter notification is on screen:
    // true when it is confirmed or none is shown.
    bool WaitAdapterNotification();
    // Site menu: the adapter check boxes read into the site record; all on; all off (a
    // single-socket site keeps its adapter: -1 and the operator is told); editing on/off.
    void OnAdapterChecks(const uint8_t* enables, int count);
    void SetAllAdapters();
    int ClearAllAdapters();
    void ToggleAdapterEditing();
    // Site menu "test loop" without its window, and Ctrl+Q: the site's test loop is off.
    void DisableTestLoop();
    // The sound worker, when sound is enabled (the panel's initialisation; again after the
    // settings changed: a running worker is kept).
    void StartSoundThread();
    bool IsSoundWorkerRunning() const { return m_soundWorker.IsRunning(); }
    // Whether the Start button is enabled (GUI thread's view of it).
    bool StartEnabled() const { return m_startEnabled; }
    // Whether the site is polled: the poll worker runs and is not paused (a job, the poll
    // switched off, a cycle that started a job or met an error that ends the polling).
    bool IsPollRunning() const { return m_pollActive && m_pollWorker.IsRunning(); }
    // The poll worker's thread id (0: none); it stays the same from job to job.
    uint32_t PollWorkerId() const { return m_pollWorker.GetThreadId(); }
    // The last poll cycle could not reach the programmer: the site is not ready.
    bool ProgrammerUnreachable() const { return m_unreachable; }
    // The wait before the next poll cycle: the interval, longer while the programmer is silent.
    int PollWaitMs() const;
    // 0 none yet, 1 all chips in, 2 all chips out.
    int ChipState() const { return m_chipState; }

    // Poll worker: one cycle (POLL_NOTHING, POLL_START or POLL_ERROR) and the handling of
    // the status flag word (POLL_NOTHING or POLL_START).
    int PollAutoStart();
    int CheckChipInsertion(uint32_t flags);
    // A customer MES asks to repeat a failed job (after its delay).
    bool MesRetryDelay();

    // Whether the socket buttons show the insertion check's chips-out as a pass.
    bool ColourSwap() const;
    // True while the job worker runs (a job is posted or running).
    bool IsWorkerRunning() const { return m_jobWorker.IsRunning(); }

    // Job worker.
    int DoCommand(uint32_t code);
    // 0, -3 no adapter enabled, -39 countdown used up, or the chip-option download's error.
    int CheckAdapterEnable(uint32_t code);
    // The job-event JSON; with results, outcome gives the sockets' results.
    bool BuildVIDInfoJson(uint32_t code, CString& out, const JobOutcome* outcome);

    // CDlgSiteBase
    void LogText(int level, const char* text) override;
    void SetProgress(uint32_t done, uint32_t total) override;
    int SetSocketResults(const uint32_t* values, uint32_t count) override;
    void EnableControls(int enable) override;
    void PostAdapterMask(uint32_t mask) override;
    void UpdateAdapters(int* flag, SiteInfo* site) override;
    void EnableAutoPoll(int enable) override;
    int KickAutoPoll() override;
    // Ends the poll rounds without waiting for a cycle that runs (a window that closes
    // does not wait on a programmer); PollCycleRunning says when that cycle is over.
    void PauseAutoPoll();
    bool PollCycleRunning();
    // Sends the panel's command to the programmer as the site option when the loaded
    // project's insertion mode senses chips; the chips count as out from then on. 0 when
    // there is nothing to send, else the device's result.
    int SendInsertionOption() override;
    int PreScanSN(uint32_t command) override;

    // Counts kept by the customer-MES hooks.
    int MesErrorCount() const { return m_mesErrCnt; }
    int AmbrelRetryCount() const { return m_ambrelRetry; }
    int ExcelRetryCount() const { return m_excelRetry; }
    // The socket label map of the site's last serial-number preparation (UID and number
    // per socket), as the job's serial numbers keep it.
    std::map<int, SktLabelInfo> SocketLabels() { return m_sn->SocketLabels(m_site); }

private:
    static int32_t JobThreadProc(MSG msg, void* user);
    static int32_t PollThreadProc(MSG msg, void* user);
    static int32_t SoundThreadProc(MSG msg, void* user);
    int RunPollMessage(const MSG& msg);
    int RunSoundMessage(const MSG& msg);
    int PollHandler();
    void PollUnreachable(bool unreachable, int code);
    // A single-socket panel's whole-panel state (DISPLAY_BUSY, DISPLAY_CHIPS_OUT).
    void PostDisplayState(uint32_t state);
    void PostSound(uint32_t message, uintptr_t kind, intptr_t loop);
    // Sleeps ms unless the poll worker is told to end (a Start, EnableAutoPoll(0)) or the
    // panel closes: false when it was (the wait ends at once then).
    bool SleepUnlessClosing(uint32_t ms);
    // Ends a running SleepUnlessClosing at once (the panel closes).
    void WakePoll();
    // Posts the round's next cycle unless the round is over or one is queued already
    // (m_pollWakeLock held); whether it was posted.
    bool QueuePollCycle(uint32_t generation);
    // Ends the round: no cycle runs, a queued one is dropped (m_pollWakeLock held).
    void PausePollRound();
    int RunJobMessage(const MSG& msg);
    // The report's totals of the site (by serial number); false when there are none.
    bool ReportTotals(const CString& siteSN, ReportSiteTotals& totals) const;
    void ShowAdapterButtons();
    void ShowSocketResults();
    void ShowSocketStates(const std::array<uint32_t, kMaxSockets>& states, uint32_t count);
    // chipFailed: the command passed but an enabled socket did not (the customer MES
    // counts the product failed).
    void MesHooksAfterJob(int result, bool chipFailed);
    // Job worker: handles the result, then posts its repaint.
    void PostJobDone(JobOutcome outcome);
    void GiveBack(uint32_t command, uint32_t units);

    SiteRef m_site;
    uint32_t m_command;
    std::unique_ptr<IDispatcher> m_dispatcher;
    ISiteView* m_view;
    IJobSerialNumbers m_noSN;
    ISoundPlayer m_noPlayer;
    IJobSerialNumbers* m_sn = &m_noSN;
    std::atomic<ISoundPlayer*> m_player{&m_noPlayer};
    std::atomic<CReporter*> m_report{nullptr};
    ReportTotalsFn m_reportTotals;
    std::function<void(uint32_t, int)> m_countersChanged;
    JobWaits m_waits;
    CLogMsg m_mainLog;                  // the main log, without the site's routing
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_workerEnding{false};   // the last job ended the job worker
    std::atomic<bool> m_snUsedUp{false};   // the last job found no serial number left: no poll
    std::atomic<bool> m_startEnabled{true};   // written on the GUI thread
    // A failed job's error line stays on the status line: later lines below error level
    // go only to the logs until the next job starts.
    std::atomic<bool> m_holdStatus{false};

    // Poll worker state.
    std::mutex m_pollCtl;               // one pause or resume of the poll worker at a time
    std::mutex m_pollLock;              // one poll cycle at a time
    std::atomic<int> m_pollIntervalMs{200};
    std::mutex m_pollWakeLock;          // guards the round state below
    std::condition_variable m_pollWake;   // the round paused, or a cycle ended
    bool m_pollStopping = false;        // paused: no cycle runs until the next resume
    uint32_t m_pollGen = 0;             // the round of cycles; a pause or resume begins a new one
    bool m_pollQueued = false;          // a cycle message of this round waits in the queue
    bool m_pollBusy = false;            // a cycle runs
    std::atomic<bool> m_pollActive{false};   // the round goes on (IsPollRunning)
    std::atomic<int> m_loopElapsedMs{0};
    std::atomic<int> m_chipState{0};
    std::atomic<bool> m_unreachable{false};   // the last cycle could not reach the programmer
    std::atomic<bool> m_badStatusWord{false};   // the last status reply was not a flag word
    // Handler answers that failed in a row, and when the handler is asked again (poll
    // worker only).
    int m_handlerFailures = 0;
    std::atomic<int> m_silentCycles{0};   // poll cycles in a row the programmer did not answer
    std::chrono::steady_clock::time_point m_handlerRetryAt{};

    // Sound worker state (the worker's own, set before it starts).
    CString m_failSound;
    CString m_passSound;
    int m_soundLoop = 0;                // 8: the fail sound repeats until the next job

    // Job worker state (the worker's own while a job runs).
    uint32_t m_reserved = 0;            // countdown units held by the running job
    std::atomic<int> m_adpEditable{0};   // written by the worker's check and the GUI thread
    std::atomic<int> m_mesErrCnt{0};
    std::atomic<int> m_ambrelRetry{0};   // raised by the job worker, cleared by the poll
    std::atomic<int> m_excelRetry{0};
    // The remote-control service's job (GUI thread).
    uint32_t m_remoteReserved = 0;
    std::chrono::steady_clock::time_point m_remoteStart;
    // Last: stopped first when the panel goes.
    CWorkThread m_soundWorker;
    CWorkThread m_jobWorker;
    CWorkThread m_pollWorker;
};
