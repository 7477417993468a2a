// CIceServerApp: the state of the remote-control service, its command table and dispatch,
// and the callbacks it sends to the registered client. One instance for the process
// (GetIceServerApp); while the service serves it is also the foundation's remote sink.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "RmtServer/DemoSites.h"
#include "devices/sites/DevMng.h"
#include "foundation/WorkThread.h"
#include "RmtServer/RemoteKestro.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"

using RemoteKestro::RmtData;

class CJobSerialNumbers;
class CReporter;

// Results shared by the commands.
enum : int {
    RMT_OK = 0,
    RMT_NOT_SUPPORTED = -1,   // name not in the table; undelivered DoCustom callback
    RMT_BAD_PAYLOAD = -3,     // empty payload, or DataLen not within the bytes sent
    RMT_NO_MEMORY = -13,
    RMT_MALFORMED = -15,      // a field read past the end of the payload
    RMT_FAILED = -38,
};

// The version of the command set that GetVersion reports.
constexpr uint32_t RMT_CMD_VERSION = 35;

// Callbacks wait this long for the client before the call fails and the client is dropped.
constexpr int RMT_CALLBACK_TIMEOUT_MS = 10000;

// Fills a stream with the request payload: 0, -3 (DataLen 0, negative or above the bytes
// sent: nothing is read or allocated) or -13.
int LoadRmtData(CSerial& stream, const RmtData& request);
// The unread bytes of a stream as the payload of a reply.
void StoreRmtData(RmtData& reply, const CSerial& stream);

class CIceServerApp;
class IDownloadProject;
class IServerWindow;
using RmtCmdHandler = std::function<int(CIceServerApp&, const RmtData& request, RmtData& reply)>;

struct RmtCmdEntry {
    std::string Name;
    RmtCmdHandler Handler;  // empty: the command is not available in this build
};

class CIceServerApp : public IRemoteCallbacks {
public:
    CIceServerApp();
    virtual ~CIceServerApp();
    CIceServerApp(const CIceServerApp&) = delete;
    CIceServerApp& operator=(const CIceServerApp&) = delete;

    int port = 0;
    int DemoEn = 0;
    int CharCode = 0;
    // What the program's start said about a damaged settings file (empty when none): told
    // to every client that registers, as an Output callback at level 2.
    CString SettingsProblem;

    // Runs the handler of the name and returns its reply; never throws a stream error.
    RmtData DispatchCmd(const std::string& name, const RmtData& request);
    const std::vector<RmtCmdEntry>& CmdTable() const { return m_table; }

    // The registered client (null clears it). Callbacks use a copy of it with the
    // callback time-out.
    void SetClient(const std::shared_ptr<RemoteKestro::ClientPrx>& client);
    bool HasClient();

    // Callback senders.
    void Output(int level, const char* source, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void OutputV(int level, const char* source, const char* format, va_list ap);
    void SetProgress(const char* site, uint32_t done, uint32_t total) override;
    void SetStatus(const char* siteSN, uint32_t socketCount, uint32_t codes) override;
    void SetJobResult(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes);
    void SetJobResultExt(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes,
                         uint32_t passTotal, uint32_t failTotal);
    void SetLoadResult(const char* source, uint32_t result);
    void SetCreateProjResult(const char* source, uint32_t result);
    // Sends the unread bytes of the stream unchanged.
    void SetInitResult(const CSerial& stream);
    int UIDFetched(const char* json) override;
    // 0, or -1 when the block ends inside a field (nothing is sent).
    int StatusChange(const char* siteSN, const uint8_t* block, uint32_t length);
    void SetChecksumExt_Json(const char* json) override;
    // The client's Ret; -1 without a client or when the call fails; an answer with data
    // goes to a new[] block for the caller (-38 when the caller gave no place for it).
    int DoCustom(const char* siteSN, uint32_t tag, const uint8_t* data, uint32_t length, uint8_t** answer,
                 uint32_t* answerLength) override;

    // The foundation's remote sink.
    void Output(const char* target, int level, const char* text) override;
    void StatusChange(const char* siteSN, uint32_t length, const uint8_t* data) override;
    void LocalJobResult(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes,
                        uint32_t passTotal, uint32_t failTotal) override;

    // Job names and device command codes ("Program" 66, "Verify" 67, "Erase" 65,
    // "BlankCheck" 53, "Secure" 63, "InsertionCheck" 57); 0 for a name not run remotely.
    int JobNameToCode(const std::string& name);
    static CString JobCodeToName(uint32_t code);
    // Starts a job on the site's remote-job worker: 0 posted, -38 otherwise.
    int StartSiteJob(const CString& devSN, uint32_t code);
    // Sends one custom tag to a connected site: 0, or -38.
    int SendCustomTag(uint32_t tag, const CString& devSN, uint32_t length, const uint8_t* data);
    // Demo answers to custom tags: 1 when the tag is not answered by the demo.
    int DemoCustomTag(const CString& devSN, uint32_t tag);
    // Demo configuration and sites (used only with DemoEn 1).
    DemoCfg& Demo() { return m_demo; }
    // Reads data/DemoCfg.ini of the program folder and appends the demo sites: 0 or -1.
    int LoadDemoCfg();
    // The serial numbers of remote jobs (null: none): prepared before the device command,
    // then judged with the job's settled verdict by the site-job engine (jobs/SiteJob.h).
    // The object must outlive every remote job.
    void UseJobSerialNumbers(CJobSerialNumbers* serials);
    // How long the reply to a command waits before it goes out (a demo programmer's
    // QueryStatus takes 500 ms); the servant waits it out on its own timer, not on the
    // dispatch thread.
    static constexpr std::chrono::milliseconds kDemoQueryStatusDelay{500};
    std::chrono::milliseconds ReplyDelay(const std::string& name, int ret) const;
    // The loaded project as site downloads see it: the program's (it must outlive every
    // site, whose eMMC log handlers keep it), or null for one the service makes once for
    // the process.
    void UseDownloadProject(const IDownloadProject* project) { m_download = project; }
    // The program's report, which remote jobs give each site's bottom board (null: none).
    void UseReport(CReporter* report) { m_report = report; }
    CReporter* Report() const { return m_report.load(); }
    // The program's windows in server mode with a window (null: none).
    void UseServerWindow(IServerWindow* window) { m_window = window; }
    IServerWindow* ServerWindow() const { return m_window.load(); }
    const IDownloadProject* DownloadProject();
    // The end of the long commands: the service work thread ends once the command it runs
    // (a project load, site preparation, project creation) has returned; with no command
    // running it ends at once. Call it when no request can arrive any more (the server is
    // down). 0 when the thread has ended; -38 when the command still runs after waitMs: it
    // keeps using the loaded project, the sites and the download project, which must then
    // not be freed. Every reportMs of the wait a line names the command.
    int EndServiceWork(uint32_t waitMs, uint32_t reportMs = 5000);
    // The end of the server, before the client is let go: waits at most jobMs for the
    // remote jobs still running (their results are settled and sent as usual), then at most
    // sendMs for the callbacks already sent to be taken by the client. True when both ended.
    bool WaitJobResultsDelivered(uint32_t jobMs, uint32_t sendMs);
    // The name of the long command the service work thread runs ("" when none).
    std::string RunningServiceWork() const;

protected:
    // For services that add commands (and for tests): a row at the end of the table.
    void AddCmd(const char* name, RmtCmdHandler handler);

private:
    const IDownloadProject* m_download = nullptr;
    std::atomic<IServerWindow*> m_window{nullptr};
    std::atomic<CReporter*> m_report{nullptr};
    // Callbacks sent and not yet answered by the client (m_sentLock).
    std::mutex m_sentLock;
    std::condition_variable m_sentDone;
    int m_inFlight = 0;
    void InitCmdTable();
    // Sends one callback without waiting for the client's answer.
    void SendCallback(const char* name, const CSerial& payload);
    // Sends one callback and waits for the answer (bounded by the callback time-out);
    // false when there is no client or the call failed.
    bool CallClientDoCmd(const char* name, const CSerial& payload, RmtData& reply);
    std::shared_ptr<RemoteKestro::ClientPrx> ClientForCall();
    void DropClient(const std::shared_ptr<RemoteKestro::ClientPrx>& failed);

    int HandleGetVersion(const RmtData& request, RmtData& reply);
    int HandleQueryStatus(const RmtData& request, RmtData& reply);
    int HandleSiteScanAndConnect(const RmtData& request, RmtData& reply);
    int HandleSiteDisconnect(const RmtData& request, RmtData& reply);
    int HandleSetAdapterEn(const RmtData& request, RmtData& reply);
    int HandleGetAdapterEn(const RmtData& request, RmtData& reply);
    int HandleEnableSN(const RmtData& request, RmtData& reply);
    int HandleSetSN(const RmtData& request, RmtData& reply);
    int HandleDoJob(const RmtData& request, RmtData& reply);
    int HandleDoCustom(const RmtData& request, RmtData& reply);
    int HandleDoCustomInThread(const RmtData& request, RmtData& reply);
    int HandleGetSktCounter(const RmtData& request, RmtData& reply);
    int HandleGetSktInfoExt(const RmtData& request, RmtData& reply);
    int HandleGetErrCode(const RmtData& request, RmtData& reply);
    int HandleInitSiteEnv(const RmtData& request, RmtData& reply);
    int HandleLoadProject(const RmtData& request, RmtData& reply);
    int HandleCreateProject(const RmtData& request, RmtData& reply);
    int HandleCreateProjectByTemplate(const RmtData& request, RmtData& reply);
    int HandleGetProjectInfo(const RmtData& request, RmtData& reply);
    int HandleGetProjectInfoExt(const RmtData& request, RmtData& reply);
    int HandleSetProjectParamter(const RmtData& request, RmtData& reply);
    int HandleGetReportJson(const RmtData& request, RmtData& reply);
    int HandleSetSNStrategy(const RmtData& request, RmtData& reply);
    int HandleSetChipVID(const RmtData& request, RmtData& reply);

    // The connected site with the DevSN, or null after the "Can't find" Output.
    SitePtr FindConnected(const CString& devSN);
    DemoSite* FindDemoSite(const CString& devSN);
    // Common part of DoCustom and DoCustomInThread.
    int HandleCustom(const RmtData& request, bool inThread);
    // Workers.
    static int32_t DoJobThread(MSG msg, void* userData);
    static int32_t CustomThreadProc(MSG msg, void* userData);
    static int32_t WorkThreadProc(MSG msg, void* userData);
    void RunSiteJob(SiteInfo& site, uint32_t code);
    void RunDemoJob(DemoSite& site, uint32_t code);
    int StartServiceWork(uint32_t message, const char* what);
    void DoInitSiteEnv();
    void DoLoadProject();
    void DoCreateProject();
    void DoCreateProjectByTemplate();
    int DemoSktCounter(const CString& devSN, uint32_t tag);
    int DemoFetchUID(const CString& devSN, uint32_t tag);
    int SendSktTextSlots(const CString& devSN, uint32_t count, const char* text);

    DemoCfg m_demo;
    CWorkThread m_workThread;      // the long commands, one at a time
    std::atomic<const char*> m_runningWork{nullptr};   // the command it runs (a literal), or null
    std::mutex m_pendingLock;
    // Payloads of the queued long commands (LoadProject's path, the creation requests), in
    // the order their messages were posted to the work thread: each message takes the
    // front one, so two commands in a row never see each other's payload.
    std::deque<std::string> m_pendingWork;
    // Held across queueing a payload and posting its message (which may wait for the running
    // command's thread to end), so payloads and messages keep one order; m_pendingLock
    // itself is only ever held briefly, the running command takes its payload under it.
    std::mutex m_postOrder;
    // Queues a payload and posts its message as one step (the order of both must agree).
    int QueueServiceWork(uint32_t message, const char* what, std::string payload);
    std::string TakeServiceWork();
    CJobSerialNumbers* m_serials = nullptr;   // m_pendingLock

    std::vector<RmtCmdEntry> m_table;
    std::recursive_mutex m_callbackLock;  // the client proxy, its replacement and every send
    std::mutex m_adapterEnLock;   // held for a whole SetAdapterEn
    std::shared_ptr<RemoteKestro::ClientPrx> m_client;
};

CIceServerApp& GetIceServerApp();
