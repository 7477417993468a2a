// The long remote commands: jobs on a site's remote-job worker (and on a demo site's
// worker), and project loading and site initialisation on the service work thread; then
// the project commands that answer at once.
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "RmtServer/IceServerApp.h"
#include "devices/MesRecords.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/LogMsg.h"
#include "jobs/JobSerialNumbers.h"
#include "jobs/JobVerdict.h"
#include "jobs/IServerWindow.h"
#include "jobs/SiteJob.h"
#include "jobs/reports/Reporter.h"
#include "perchip/sn/MultiChipSN.h"
#include "platform/Files.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/create/CreateByTemplate.h"
#include "project/create/CreateProject.h"
#include "project/create/EMMCCreate.h"
#include "project/create/ProjParams.h"

namespace {

constexpr uint32_t TMSG_ICEDOJOB = WM_USER + 0x301;
constexpr uint32_t TMSG_ICEINITSITEENV = WM_USER + 0x302;
constexpr uint32_t TMSG_ICELOADPROJECT = WM_USER + 0x303;
constexpr uint32_t TMSG_ICEDEMOJOB = WM_USER + 0x304;
constexpr uint32_t TMSG_ICECREATEPROJECT = WM_USER + 0x305;
constexpr uint32_t TMSG_ICECREATEPROJECTBYTEMPLATE = WM_USER + 0x306;

constexpr uint32_t kCmdInsertionCheck = 57;
constexpr uint32_t kCmdProgram = 66;

struct JobName {
    const char* Name;
    uint32_t Code;
};
const JobName kJobs[] = {
    {"Program", 66}, {"Verify", 67}, {"Erase", 65}, {"BlankCheck", 53}, {"Secure", 63}, {"InsertionCheck", 57},
};

// Starting a worker and posting its one message is one step for all callers.
std::mutex& StartLock(const void* worker) {
    static std::mutex locks[16];
    return locks[(reinterpret_cast<uintptr_t>(worker) >> 4) % 16];
}

}  // namespace

void CIceServerApp::UseJobSerialNumbers(CJobSerialNumbers* serials) {
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_serials = serials;
}

CString CIceServerApp::JobCodeToName(uint32_t code) {
    for (const JobName& j : kJobs)
        if (j.Code == code) return CString(j.Name);
    return CString();
}

int CIceServerApp::JobNameToCode(const std::string& name) {
    int code = 0;
    for (const JobName& j : kJobs)
        if (name == j.Name) code = int(j.Code);
    if (code == int(kCmdInsertionCheck)) return code;
    if (code == 0 && name != "AutoStart") return 0;
    CProjInfo& proj = ProjInfo();
    if (name == "AutoStart") {
        code = proj.GetFactoryModeCmd();
        if (code == -1) {
            Output(LOG_ERROR, "ALL", "Can't fix the command to be executed in the project under factory mode");
            return 0;
        }
        if (code == -2) {
            code = proj.GetFuncModeCmd();
            if (code == -1) {
                Output(LOG_ERROR, "ALL", "Can't fix the command to be executed in the project created by MES interface");
                return 0;
            }
            if (code == -2) {
                Output(LOG_ERROR, "ALL", "The project must be created with factory mode enabled or created by MES interface");
                Output(LOG_ERROR, "ALL", "Execute Program function for default");
                code = int(kCmdProgram);
            }
        }
        if (code < 1 || code == int(kCmdInsertionCheck)) return code < 1 ? 0 : code;
    }
    // Without a loaded project there is no chip to ask; the programmer decides.
    if (proj.IsLoaded() && proj.IsCmdSupported(code) != 0) {
        Output(LOG_ERROR, "ALL", "Project Not Support Command:%s", name.c_str());
        return 0;
    }
    return code;
}

int CIceServerApp::HandleDoJob(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn, name;
    s >> sn >> name;
    int code = JobNameToCode(name.GetString());
    DebugTrace("Handle Do Job DevSN=%s,strCmd=%s\n", sn.GetString(), name.GetString());
    if (code == 0) {
        Output(LOG_ERROR, "ALL", "Can't Support Job Command=%s\r\n", name.GetString());
        return RMT_FAILED;
    }
    return StartSiteJob(sn, uint32_t(code));
}

int CIceServerApp::StartSiteJob(const CString& devSN, uint32_t code) {
    CWorkThread* worker = nullptr;
    void* user = nullptr;
    uint32_t message = TMSG_ICEDOJOB;
    SitePtr site;
    if (DemoEn) {
        DemoSite* demo = FindDemoSite(devSN);
        if (!demo) return RMT_FAILED;
        worker = &demo->Worker;
        user = demo;
        message = TMSG_ICEDEMOJOB;
    } else {
        site = FindConnected(devSN);
        if (!site) return RMT_FAILED;
        worker = &site->RmtJobWorker;
        user = site.get();
    }
    // A worker still busy with the previous job is waited for (Start's bounded wait); the
    // lock keeps two commands from starting the same worker at once.
    std::lock_guard<std::mutex> g(StartLock(worker));
    worker->SetCallback(&CIceServerApp::DoJobThread);
    worker->SetUserData(user);
    if (worker->Start() != 1) {
        Output(LOG_ERROR, "ALL", "Work thread for %s create failed", devSN.GetString());
        return RMT_FAILED;
    }
    if (!worker->PostThreadMessage(message, code)) {
        worker->Stop();
        Output(LOG_ERROR, "ALL", "Work thread for %s create failed", devSN.GetString());
        return RMT_FAILED;
    }
    return 0;
}

int32_t CIceServerApp::DoJobThread(MSG msg, void* userData) {
    CIceServerApp& app = GetIceServerApp();
    if (msg.message == TMSG_ICEDOJOB) {
        if (!userData) app.Output(LOG_ERROR, "ALL", "Do Job Thread Normal: Parameter Invalid");
        else app.RunSiteJob(*static_cast<SiteInfo*>(userData), uint32_t(msg.wParam));
    } else if (msg.message == TMSG_ICEDEMOJOB) {
        if (!userData) app.Output(LOG_ERROR, "ALL", "Do Job Thread Demo: Parameter Invalid");
        else app.RunDemoJob(*static_cast<DemoSite*>(userData), uint32_t(msg.wParam));
    }
    return 1;
}

void CIceServerApp::RunSiteJob(SiteInfo& site, uint32_t code) {
    const CString name = JobCodeToName(code);
    const char* sn = site.SN.GetString();
    uint32_t status = 0, sockets = 0, pass = 0, fail = 0;
    CKestroDev* dev = site.pDev;
    CDevMng& mng = GetDevMng();
    // The job's line follows its settled sockets: a command that ended well with a failed
    // socket is a failed job.
    const auto OutputJobVerdict = [this](const char* site, const CString& job, const JobOutcome& o) {
        const uint32_t failed = FailedSocketMask(o.AdpEn, o.States, o.Sockets);
        if (o.Result == 0 && failed == 0) Output(LOG_NORMAL, site, "%s pass", job.GetString());
        else if (o.Result == 0)
            Output(LOG_ERROR, site, "%s failed, Failed SKT:%s", job.GetString(), FailedSocketList(failed).GetString());
        else Output(LOG_ERROR, site, "%s failed", job.GetString());
    };
    // A job that fails before its device command (the site not initialised, the adapter
    // notification not confirmed, no serial numbers): every socket fails, and the engine
    // tells the counters, the report and the other receivers as it tells a command's
    // failure. This job gave its chips no number.
    const auto FailEverySocket = [&](CSiteJob& job) {
        for (uint32_t& state : site.SktResult) state = SKT_STATE_FAIL;
        JobOutcome outcome = job.Snapshot(code, RMT_FAILED, false);
        std::fill(std::begin(outcome.SNIndex), std::end(outcome.SNIndex), -1);
        status = job.Tell(outcome).StatusWord;
        sockets = outcome.Sockets;
        const int index = GetCmdIndex(code);
        if (index >= 0) {
            pass = site.PassCnt[index];
            fail = site.FailCnt[index];
        }
    };
    if (!site.EnvReady) {
        Output(LOG_ERROR, "ALL", "%s[%s] Init Failed, Can't Be Controlled To Do The Command", sn,
               site.Alias.GetString());
        mng.Log(LOG_ERROR, "%s[%s] Init Failed, Can't Be Controlled To Do The Command", sn, site.Alias.GetString());
        Output(LOG_ERROR, "ALL", "Return ALL Error Directly");
        mng.Log(LOG_ERROR, "%s", "Return ALL Error Directly");
        if (dev) {
            IJobSerialNumbers none;
            CSiteJob job(SiteRef(std::shared_ptr<SiteInfo>(), &site), none, mng);
            FailEverySocket(job);
        }
        SetJobResult(sn, name, sockets, status);
        SetJobResultExt(sn, name, sockets, status, pass, fail);
        return;
    }
    if (!dev) return;
    site.CurCmd = code;
    // With the main window: the operation window of the job shows the site's panel.
    IServerWindow* window = ServerWindow();
    if (window) window->ShowSiteCtlForServer(code);
    if (code == kCmdInsertionCheck) {
        // The site-job engine settles and counts it (no serial numbers).
        IJobSerialNumbers none;
        CSiteJob job(SiteRef(std::shared_ptr<SiteInfo>(), &site), none, mng);
        job.MarkBusy();
        int r = dev->DoCmd(code, nullptr, 0, nullptr);
        // The job is over whatever the programmer's last progress said.
        SetProgress(sn, 100, 100);
        job.SettleSockets(r);
        const JobOutcome outcome = job.Snapshot(code, r, true);
        OutputJobVerdict(sn, name, outcome);
        status = job.Tell(outcome).StatusWord;
        sockets = outcome.Sockets;
        SetJobResult(sn, name, sockets, status);
        SetJobResultExt(sn, name, sockets, status, pass, fail);
        return;
    }
    CJobSerialNumbers* serials = nullptr;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        serials = m_serials;
    }
    // The job goes through the site-job engine as a panel's does: the client hears the
    // settled verdict (the serial-number server's included).
    IJobSerialNumbers none;
    IJobSerialNumbers& numbers = serials ? static_cast<IJobSerialNumbers&>(*serials) : none;
    // The record outlives its remote-job worker (the worker is part of it).
    CSiteJob job(SiteRef(std::shared_ptr<SiteInfo>(), &site), numbers, mng);
    job.ReadAdapters(mng.m_setting.ReportAutoSave != 0, Report());
    Output(LOG_NORMAL, sn, "WaitAdpNotifyConfirm,Cmd=%s", name.GetString());
    // Without the main window there is no adapter notification to wait for.
    Output(LOG_WARNING, "ALL", "WaitAdpNotifyConfirm");
    if (window && !window->WaitAdpNotifyConfirm(site, code)) {
        Output(LOG_ERROR, sn, "%s failed: the adapter notification was not confirmed", name.GetString());
        FailEverySocket(job);
        SetJobResult(sn, name, sockets, status);
        SetJobResultExt(sn, name, sockets, status, pass, fail);
        return;
    }
    if (window) window->RemoteJobStart(site, code);

    // Every job starts with its sockets not run: the serial-number bookkeeping after it
    // reads only what this job's device command reported.
    std::memset(site.SktResult, 0, sizeof(site.SktResult));
    int result = 0;
    const int index = GetCmdIndex(code);
    if (serials && serials->SetMultiSNForRemoteCtrl(site, code) != 0) {
        mng.Log(LOG_ERROR, "%s", "SetMultiSNForRemoteCtrl Failed, Set All SKT Error");
        result = RMT_FAILED;
        // The preparation gave its numbers back.
        FailEverySocket(job);
    } else {
        LogCmdEvent(*dev, code, 1, nullptr);
        job.MarkBusy();
        result = dev->DoCmd(code, nullptr, 0, nullptr);
        // The job is over whatever the programmer's last progress said (it reports its own
        // steps, the last of them often well before the command's end).
        SetProgress(sn, 100, 100);
        const uint32_t unfinished = job.SettleSockets(result);
        JobOutcome outcome = job.Snapshot(code, result, true);
        outcome.Unfinished = unfinished;
        if (numbers.Enabled()) job.JudgeSerialNumbers(outcome, JobWaits().InsertResultMs);
        OutputJobVerdict(sn, name, outcome);
        status = job.Tell(outcome).StatusWord;
        sockets = outcome.Sockets;
        if (index >= 0) {
            // The report keeps each socket's last number, as for a panel's job.
            int32_t lastSN[kMaxSockets];
            UsedSerialNumbers(outcome, lastSN);
            if (CReporter* report = Report())
                report->SetSocketSerialNumbers(site.SN, lastSN, int(std::min<uint32_t>(sockets, kMaxSockets)));
        }
    }
    if (index >= 0) {
        pass = site.PassCnt[index];
        fail = site.FailCnt[index];
    }
    if (window) window->RemoteJobDone(site, code, result);
    SetJobResult(sn, name, sockets, status);
    SetJobResultExt(sn, name, sockets, status, pass, fail);
}

void CIceServerApp::RunDemoJob(DemoSite& site, uint32_t code) {
    const CString name = JobCodeToName(code);
    const CString sn = site.DevSN;
    uint32_t sockets = 1, word = 0;
    int delay = 0;
    SetProgress(sn, 0, 100);
    {
        // The operator's choices: each socket's state.
        std::lock_guard<std::mutex> g(m_demo.Lock);
        delay = std::max(m_demo.Delay, 0);
        sockets = uint32_t(std::min(std::max(m_demo.SocketNumPerSite, 0), kDemoMaxSockets));
        for (uint32_t i = 0; i < sockets; ++i) {
            if (site.SktState[i] == 2) {
                word |= 2u << (2 * i);
                site.SktErr[i] = 0x4000;
            } else if (site.SktState[i] == 3) {
                word |= 3u << (2 * i);
                site.SktErr[i] = 0x20A1;
            }
        }
    }
    SendSktTextSlots(sn, sockets, "Insertion Checking");
    Output(LOG_NORMAL, sn, "%s pass", name.GetString());
    int elapsed = 0;
    while (elapsed < delay) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SetProgress(sn, uint32_t(elapsed), uint32_t(delay));
        SendSktTextSlots(sn, sockets, "Programming");
        elapsed += 500;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay - elapsed + 500));
    SendSktTextSlots(sn, sockets, "Pass");
    Output(LOG_NORMAL, sn, "Delay: %d ms", delay);
    SetProgress(sn, 100, 100);
    SetJobResult(sn, name, sockets, word);
}

int CIceServerApp::LoadDemoCfg() {
    std::string path = fsx::ProgramFolder() + "/data/DemoCfg.ini";
    return m_demo.Load(path.c_str());
}

// ---- the service work thread ----

int CIceServerApp::StartServiceWork(uint32_t message, const char* what) {
    std::lock_guard<std::mutex> g(StartLock(&m_workThread));
    m_workThread.SetCallback(&CIceServerApp::WorkThreadProc);
    m_workThread.SetUserData(this);
    if (m_workThread.Start() != 1 || !m_workThread.PostThreadMessage(message)) {
        Output(LOG_ERROR, "ALL", "Work thread for %s create failed", what);
        Output(LOG_ERROR, "ALL", "%s", m_workThread.GetLastErrorText().GetString());
        return RMT_FAILED;
    }
    return 0;
}

int32_t CIceServerApp::WorkThreadProc(MSG msg, void* userData) {
    auto* app = static_cast<CIceServerApp*>(userData);
    if (!app) return 1;
    static const struct {
        uint32_t message;
        const char* name;
        void (CIceServerApp::*run)();
    } kWork[] = {
        {TMSG_ICEINITSITEENV, "InitSiteEnv", &CIceServerApp::DoInitSiteEnv},
        {TMSG_ICELOADPROJECT, "LoadProject", &CIceServerApp::DoLoadProject},
        {TMSG_ICECREATEPROJECT, "CreateProject", &CIceServerApp::DoCreateProject},
        {TMSG_ICECREATEPROJECTBYTEMPLATE, "CreateProjectByTemplate", &CIceServerApp::DoCreateProjectByTemplate},
    };
    for (const auto& w : kWork) {
        if (msg.message != w.message) continue;
        // The end of the server names what it waits for.
        app->m_runningWork = w.name;
        (app->*w.run)();
        app->m_runningWork = nullptr;
        break;
    }
    return 1;
}

std::string CIceServerApp::RunningServiceWork() const {
    const char* name = m_runningWork.load();
    return name ? name : "";
}

int CIceServerApp::EndServiceWork(uint32_t waitMs, uint32_t reportMs) {
    if (reportMs == 0) reportMs = 1;
    uint32_t waited = 0;
    for (;;) {
        // A command still queued runs first: the thread ends after it.
        const uint32_t step = std::min(reportMs, waitMs - waited);
        if (m_workThread.Stop(step) == 1) return 0;
        waited += step;
        const std::string running = RunningServiceWork();
        if (waited >= waitMs) {
            DebugTrace("Tessaro: %s still runs after %u ms; what it uses stays\n",
                       running.empty() ? "a long command" : running.c_str(), waited);
            GetDevMng().Log(LOG_ERROR, "The end of the server gave up waiting for %s after %u s: it still runs",
                            running.empty() ? "a long command" : running.c_str(), waited / 1000);
            return RMT_FAILED;
        }
        GetDevMng().Log(LOG_WARNING, "The end of the server waits for %s to finish, %u s so far",
                        running.empty() ? "a long command" : running.c_str(), waited / 1000);
    }
}

const IDownloadProject* CIceServerApp::DownloadProject() {
    if (m_download) return m_download;
    // Never freed: sites prepared with it may still use it while the process ends.
    static const CProjDownload* const own = new CProjDownload(ProjInfo());
    return own;
}

int CIceServerApp::HandleInitSiteEnv(const RmtData&, RmtData&) {
    return StartServiceWork(TMSG_ICEINITSITEENV, "InitSiteEnv");
}

void CIceServerApp::DoInitSiteEnv() {
    CSerial s(CharCode);
    if (DemoEn) {
        std::vector<DemoSite*> sites = m_demo.Active();
        s << uint8_t(sites.size());
        for (DemoSite* d : sites) s << d->DevSN << uint32_t(0);
    } else {
        // Not one of this call's own: the sites' eMMC log handlers keep the project they
        // were prepared with for the jobs that follow.
        GetDevMng().InitAllSites(DownloadProject());
        std::vector<SitePtr> sites = GetDevMng().GetSites(QUEUE_CONNECTED);
        s << uint8_t(sites.size());
        for (const SitePtr& site : sites) s << site->SN << uint32_t(site->EnvReady ? 0 : 0xFFFFFFFFu);
    }
    SetInitResult(s);
}

int CIceServerApp::HandleLoadProject(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    if (LoadRmtData(s, request) != 0) return RMT_BAD_PAYLOAD;
    CString path;
    s >> path;
    return QueueServiceWork(TMSG_ICELOADPROJECT, "LoadProject", path.str());
}

int CIceServerApp::QueueServiceWork(uint32_t message, const char* what, std::string payload) {
    std::lock_guard<std::mutex> order(m_postOrder);
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pendingWork.push_back(std::move(payload));
    }
    int r = StartServiceWork(message, what);
    if (r != 0) {
        // No message carries it; earlier messages take only the payloads before it.
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pendingWork.pop_back();
    }
    return r;
}

std::string CIceServerApp::TakeServiceWork() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    if (m_pendingWork.empty()) return {};
    std::string payload = std::move(m_pendingWork.front());
    m_pendingWork.pop_front();
    return payload;
}

void CIceServerApp::DoLoadProject() {
    const CString path(TakeServiceWork());
    int r = 0;
    if (strncmp(path.GetString(), "ftp", 3) == 0) {
        // The reader has logged why; the address goes out without its password.
        r = ProjInfo().LoadProjectFromFtp(path);
        if (r != 0)
            Output(LOG_ERROR, "ALL", "Load project from FTP failed, ErrCode=%d: %s", r,
                   CMESWeb::MaskUrlPassword(path).GetString());
    } else {
        // The operation window shows the project it was made for: it goes first.
        if (IServerWindow* window = ServerWindow()) window->FreeDlgSiteCtrlForServer();
        GetDevMng().ResetAllSitesStatistics();
        r = ProjInfo().LoadProject(path);
    }
    if (r == 0)
        if (IServerWindow* window = ServerWindow()) window->ProjectLoaded();
    SetLoadResult("ALL", uint32_t(r));
}

// ---- project creation on the service work thread ----

int CIceServerApp::HandleCreateProject(const RmtData& request, RmtData&) {
    Output(LOG_ERROR, "ALL", "Server Handle Command=CreateProject");
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    return QueueServiceWork(TMSG_ICECREATEPROJECT, "CreateProject",
                            std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()));
}

int CIceServerApp::HandleCreateProjectByTemplate(const RmtData& request, RmtData&) {
    Output(LOG_ERROR, "ALL", "Server Handle Command=CreateProjectByTemplate");
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    return QueueServiceWork(TMSG_ICECREATEPROJECTBYTEMPLATE, "CreateProjectByTemplate",
                            std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()));
}

namespace {

// Puts a queued request into a stream of the charset; false when it is empty.
bool TakePending(const std::string& bytes, CSerial& s) {
    if (bytes.empty()) return false;
    s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
    return true;
}

}  // namespace

void CIceServerApp::DoCreateProject() {
    CSerial s(CharCode);
    int r = RMT_BAD_PAYLOAD;
    if (TakePending(TakeServiceWork(), s)) {
        try {
            CString path, list;
            CreateProjParam param;
            uint32_t quantity = 0, mode = 0;
            s >> path >> list >> param.strTargetFile >> quantity >> mode;
            param.nQuantity = quantity;
            param.nFuncMode = int32_t(mode);
            // "{chip}{adapter}": the outermost braces separate the two names.
            std::vector<CString> names;
            if (SplitBracedText(list, names) && names.size() >= 2) {
                param.strChipName = names[0];
                param.strAdapter = names[1];
                // A chip the database marks as eMMC gets its project from a master card.
                int emmc = 0;
                if (IsEMMCChip(param.strChipName.GetString(), param.strAdapter.GetString(), emmc) == 0 && emmc) {
                    r = MakeMCardAuto(MCardRequestOf(param, ProjInfo()), path.str());
                    ClearProjectParameters(ProjInfo());  // as creation does, whatever the outcome
                } else {
                    r = CreateProject(param, ProjInfo(), path);
                }
            } else {
                Output(LOG_ERROR, "ALL", "Chip And Adapter Invalid: %s", list.GetString());
            }
        } catch (CNVException&) {
            r = RMT_BAD_PAYLOAD;
        }
    }
    SetCreateProjResult("ALL", uint32_t(r));
}

void CIceServerApp::DoCreateProjectByTemplate() {
    CSerial s(CharCode);
    int r = RMT_BAD_PAYLOAD;
    if (TakePending(TakeServiceWork(), s)) {
        try {
            CString path, parameters;
            s >> path >> parameters;
            r = CreateProjectByTemplate(ProjInfo(), path, parameters);
        } catch (CNVException&) {
            r = RMT_BAD_PAYLOAD;
        }
    }
    SetCreateProjResult("ALL", uint32_t(r));
}

// ---- project commands that answer at once ----

int CIceServerApp::HandleSetProjectParamter(const RmtData& request, RmtData&) {
    Output(LOG_ERROR, "ALL", "Server Handle Command=SetProjectParamter");
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    // Two texts, each with its terminator: a payload without the value (or with a text cut
    // short) is malformed.
    CString name, value;
    try {
        for (CString* text : {&name, &value}) {
            const uint32_t before = s.GetLength();
            if (before == 0) return RMT_MALFORMED;
            s >> *text;
            if (s.GetLength() == before) return RMT_MALFORMED;
        }
    } catch (const CNVException&) {
        return RMT_MALFORMED;
    }
    return SetProjectParameter(ProjInfo(), name, value);
}

int CIceServerApp::HandleGetProjectInfo(const RmtData&, RmtData& reply) {
    CSerial s(CharCode);
    int r = ProjInfo().GetProjectInfo(s);
    if (r != 0) {
        Output(LOG_ERROR, "ALL", "GetProjectInfo Execute Failed, Ret=%d", r);
        return r;
    }
    StoreRmtData(reply, s);
    return 0;
}

int CIceServerApp::HandleGetProjectInfoExt(const RmtData&, RmtData& reply) {
    Output(LOG_ERROR, "ALL", "Server Handle Command=GetProjectInofExt");
    CSerial s(CharCode);
    int r = ProjInfo().GetProjectInfoExt(s);
    if (r != 0) {
        Output(LOG_ERROR, "ALL", "GetProjectInfoExt Execute Failed, Ret=%d", r);
        return r;
    }
    StoreRmtData(reply, s);
    return 0;
}

int CIceServerApp::HandleGetReportJson(const RmtData&, RmtData& reply) {
    CString json;
    CReporter::Instance().BuildReportJson(json);
    const char* p = json.GetString();
    reply.Data.assign(p, p + strlen(p));
    reply.Data.push_back(0);
    reply.DataLen = int32_t(reply.Data.size());
    return 0;
}

int CIceServerApp::HandleSetSNStrategy(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    if (LoadRmtData(s, request) != 0) return RMT_FAILED;
    CString json;
    try {
        s >> json;
    } catch (const CNVException&) {
        Output(LOG_ERROR, "ALL", "HandleSetSNStrategy Catch An Exception");
        return RMT_FAILED;
    }
    return TheSNProvider().LoadSNCfgFileForRemoteCtrl(json.GetString());
}

int CIceServerApp::HandleSetChipVID(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r == 0) {
        CString json;
        s >> json;
        Output(LOG_NORMAL, "ALL", "HandleSetChipVID Serial string :%s", json.GetString());
        Json::Value root;
        Json::Reader reader;
        if (!reader.parse(json.GetString(), root)) r = -1;
        else r = ProjInfo().SetChipVID(json.GetString());
    }
    Output(LOG_WARNING, "ALL", "Execute HandleSetChipVID  , Ret=%d", r);
    return r;
}
