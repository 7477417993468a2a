#include "RmtServer/ServerMode.h"

#include <Ice/Ice.h>
#include <fcntl.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "RmtServer/ConnectionBudget.h"
#include "RmtServer/IceServerApp.h"
#include "RmtServer/RmtServer.h"
#include "devices/sites/DevMng.h"
#include "foundation/CrashDump.h"
#include "foundation/LogMsg.h"
#include "foundation/RemoteSink.h"
#include "foundation/WorkThread.h"
#include "platform/Files.h"
#include "platform/Ini.h"

namespace {

// How long the end of the server mode waits for the server worker to destroy Ice.
constexpr auto kDoneWait = std::chrono::seconds(30);
// How long it waits for a long command a client started (a project load, site
// preparation) to finish, unless the settings say otherwise ([RemoteServer] EndWaitSec).
constexpr int kWorkEndWaitSec = 60;
// The end's waits for running remote jobs and for the client to take the callbacks sent.
constexpr uint32_t kJobResultEndWaitMs = 3000;
constexpr uint32_t kCallbackEndWaitMs = 1000;
// Windows' "too many posts": what releasing a semaphore at its maximum reports.
constexpr unsigned kErrorTooManyPosts = 0x12A;

struct ServerState {
    std::mutex lock;
    std::condition_variable cv;
    bool quit = false;      // the quit message arrived
    bool done = false;      // the done event
    bool closing = false;   // the server mode is ending: a communicator made now ends at once
    bool started = false;   // the server worker runs
    std::shared_ptr<Ice::Communicator> communicator;
    std::function<void()> quitHook;
    uint32_t workEndWaitMs = kWorkEndWaitSec * 1000u;
    bool workRunning = false;   // a command of the ended server still runs (the services stay)
};

ServerState& State() {
    static ServerState st;
    return st;
}

CLogMsg& ServerLog() {
    static CLogMsg log;
    return log;
}

std::atomic<bool> g_serverLogOpen{false};

CWorkThread& ServerWorker() {
    static CWorkThread worker;
    return worker;
}

// The value behind key up to the next blank or the end of the line; false when the key
// is missing or has no value.
bool FindValue(const std::string& line, const char* key, std::string& value) {
    size_t at = line.find(key);
    if (at == std::string::npos) return false;
    size_t start = at + strlen(key);
    size_t end = line.find(' ', start);
    value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return !value.empty();
}

// A whole decimal number.
bool ReadDecimal(const std::string& text, long& out) {
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != 0) return false;
    out = v;
    return true;
}

int32_t RunServerThreadProc(MSG msg, void* userData) {
    if (userData && msg.message == WM_RUN_SERVER) RunServer(static_cast<ServerModeParam*>(userData)->Port);
    return 0;
}

void SignalDone() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    st.done = true;
    st.cv.notify_all();
}

}  // namespace

std::string ServerReadyName(int port) { return "/NVSvc" + std::to_string(port); }

int ParseServerCmdLine(ServerModeParam& param, const char* cmdLine, CString* why) {
    std::string line = cmdLine ? cmdLine : "";
    param.DemoEn = 0;
    param.CharCode = 0;
    std::string value;
    if (!FindValue(line, "Port=", value)) {
        if (why) *why = "Port= is missing or has no value";
        return 0;
    }
    long port = 0;
    if (!ReadDecimal(value, port) || port < 1 || port > 65535) {
        if (why) *why = CString(("Port= needs a decimal number from 1 to 65535, not \"" + value + "\"").c_str());
        return 0;
    }
    param.Port = int(port);
    long v = 0;
    if (!FindValue(line, "Demo=", value)) return 1;
    param.DemoEn = int(strtol(value.c_str(), nullptr, 10));
    if (FindValue(line, "CharCode=", value) && ReadDecimal(value, v)) param.CharCode = int(v);
    return 1;
}

int OpenServerLog() {
    OpenRunMainLog(&ServerLog(), nullptr);
    g_serverLogOpen = true;
    return 0;
}

int SignalServerReady(int port) {
    std::string name = ServerReadyName(port);
    bool created = false;
    sem_t* sem = sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED && errno == ENOENT) {
        sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
        created = sem != SEM_FAILED;
    }
    if (sem == SEM_FAILED) {
        DebugTrace("Server CreateMutex error: %d\n", errno);
        return 0;
    }
    if (!created) DebugTrace("Server Find Mutex Exist\n");
    DebugTrace("Server Release Mutex Unlock\n");
    // The semaphore counts to 1 at most: one made here (nobody waits on it) or already up
    // cannot be released. The handle stays open until the process ends.
    int count = 0;
    if (created || (sem_getvalue(sem, &count) == 0 && count >= 1)) {
        if (created) sem_unlink(name.c_str());
        DebugTrace("Server Release Mutex Unlock Faied, ErrCode=0x%X\n", kErrorTooManyPosts);
        return -1;
    }
    if (sem_post(sem) != 0) {
        DebugTrace("Server Release Mutex Unlock Faied, ErrCode=0x%X\n", unsigned(errno));
        return -1;
    }
    DebugTrace("Server Release Mutex Unlock OK\n");
    return 0;
}

int RunServer(int port) {
    auto& st = State();
    CLogMsg& log = ServerLog();
    int result = 0;
    std::shared_ptr<Ice::Communicator> communicator;
    try {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        // In KiB: requests and replies of up to 64 MiB.
        init.properties->setProperty("Ice.MessageSizeMax", "65536");
        // A QueryStatus never waits behind commands busy with a site.
        init.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
        init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "16");
        // A client that sits on a callback never holds up the end of the server.
        init.properties->setProperty("Ice.Override.CloseTimeout", "1000");
        // What requests being read hold stays bounded: a few clients at once, 64 MiB each.
        init.observer = rmtserver::MakeConnectionBudget(rmtserver::kMaxClientConnections);
        // Ice's threads get an alternate signal stack each: an overflow still leaves a dump.
        init.threadStart = [] { PrepareThreadForCrashDump(); };
        communicator = Ice::initialize(init);
        if (!communicator) {
            log.MessageBox(0, "Run Server Err: ICE initialize error");
            result = -1;
        } else {
            {
                std::lock_guard<std::mutex> g(st.lock);
                st.communicator = communicator;
                if (st.closing) communicator->shutdown();
            }
            std::string endpoint = "tcp -h 127.0.0.1 -p " + std::to_string(port);
            DebugTrace("ServerPort=%s\n", endpoint.c_str());
            auto adapter = communicator->createObjectAdapterWithEndpoints("TessaroServerAdapter", endpoint);
            auto servant = std::make_shared<CRmtServer>();
            adapter->add(servant, Ice::stringToIdentity("TessaroServer"));
            adapter->activate();
            DebugTrace("Run Server Successfully\n");
            SetRemoteCallbacks(&GetIceServerApp());
            ServerRunning = 1;
            if (SignalServerReady(port) != 0) {
                log.MessageBox(0, "Run Server Error: Release Semaphore Failed");
                result = -8;
            } else {
                communicator->waitForShutdown();
            }
        }
    } catch (const Ice::Exception& e) {
        log.MessageBox(0, "Run Server Error:%s,%d,%s", e.ice_file() ? e.ice_file() : "", e.ice_line(),
                       e.ice_id().c_str());
        result = -2;
    } catch (const char* text) {
        log.MessageBox(0, "Run Server Error:%s", text);
        result = -3;
    } catch (...) {
        log.MessageBox(0, "Run Server Error:Catch An Unknown Exception");
        result = -6;
    }
    // Results of jobs still running and callbacks already sent reach the client before it
    // is let go (bounded: a client that sits on a callback does not hold up the end).
    if (communicator && !GetIceServerApp().WaitJobResultsDelivered(kJobResultEndWaitMs, kCallbackEndWaitMs))
        DebugTrace("Tessaro: job results still unsent at the end of the server\n");
    // Nothing is forwarded to the client once Ice goes.
    ServerRunning = 0;
    SetRemoteCallbacks(nullptr);
    GetIceServerApp().SetClient(nullptr);
    if (communicator) {
        DebugTrace("Tessaro: Call ICE Destory Server===========\n");
        try {
            communicator->destroy();
        } catch (const Ice::Exception&) {
            result = -4;
        }
        std::lock_guard<std::mutex> g(st.lock);
        st.communicator.reset();
    }
    DebugTrace("Tessaro: Destory Server========\n");
    SignalDone();
    return result;
}

void PostServerQuit() {
    auto& st = State();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.quit = true;
        hook = st.quitHook;
        st.cv.notify_all();
    }
    if (hook) hook();
}

void SetServerQuitHook(std::function<void()> hook) {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    st.quitHook = std::move(hook);
}

int StartServerMode(ServerModeParam& param) {
    auto& st = State();
    int result = 0;
    // The settings the program read at its start.
    const int endWaitSec = GetDevMng().m_setting.RemoteEndWaitSec;
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.done = false;
        st.closing = false;
        st.started = false;
        st.workRunning = false;
        st.workEndWaitMs = uint32_t(std::clamp(endWaitSec, 0, 3600)) * 1000u;
    }
    if (ServerRunning == 0) {
        CIceServerApp& app = GetIceServerApp();
        app.DemoEn = param.DemoEn;
        app.port = param.Port;
        app.CharCode = param.CharCode;
        CharCode = param.CharCode;
        // What the program's run services give remote jobs.
        app.UseJobSerialNumbers(param.SerialNumbers);
        app.UseReport(param.Report);
        app.UseDownloadProject(param.Project);
        app.UseServerWindow(param.Window);
        // The demo sites are made in either mode; only demo mode uses them.
        if (app.LoadDemoCfg() != 0) DebugTrace("Tessaro: DemoCfg.ini holds values out of range\n");
        // With a main window, the window keeps the log of the run.
        if (!param.MainWnd) OpenServerLog();
        // The settings were read before any log was open: what they said goes there now.
        app.SettingsProblem = GetDevMng().m_setting.LoadProblem();
        if (!app.SettingsProblem.IsEmpty()) ServerLog().Log(LOG_ERROR, "%s", app.SettingsProblem.GetString());
        if (param.OnLogOpen) param.OnLogOpen();
        ServerWorker().SetUserData(&param);
        ServerWorker().SetCallback(RunServerThreadProc);
        if (ServerWorker().Start() == 1) {
            std::lock_guard<std::mutex> g(st.lock);
            st.started = true;
        } else {
            result = -38;
        }
        if (result == 0) ServerWorker().PostThreadMessage(WM_RUN_SERVER);
    }
    return result;
}

void WaitServerQuit() {
    auto& st = State();
    std::unique_lock<std::mutex> g(st.lock);
    st.cv.wait(g, [&] { return st.quit; });
    st.quit = false;
}

int EndServerMode() {
    auto& st = State();
    DebugTrace("Tessaro: Close Server====\n");
    bool started = false;
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.quit = false;
        st.closing = true;
        started = st.started;
        if (st.communicator) st.communicator->shutdown();
    }
    ServerRunning = 0;
    // Remote jobs from now on reach no window.
    GetIceServerApp().UseServerWindow(nullptr);
    // A worker that never started signals nothing: there is nothing to wait for.
    uint32_t workWait = 0;
    {
        std::unique_lock<std::mutex> g(st.lock);
        workWait = st.workEndWaitMs;
        if (started && !st.cv.wait_for(g, kDoneWait, [&] { return st.done; })) {
            // A command may still be dispatched: it uses what the program's services hold.
            st.workRunning = true;
            DebugTrace("Tessaro: the server did not end within %d s\n", int(kDoneWait.count()));
            return -38;
        }
    }
    if (started) ServerWorker().Stop();
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.started = false;
    }
    DebugTrace("Tessaro: Wait Destory Server Done===========\n");
    // No request arrives any more. A long command a client started (a project load, site
    // preparation) finishes before the program's services end: they free the project, the
    // sites and the download project it uses.
    if (GetIceServerApp().EndServiceWork(workWait) != 0) {
        std::lock_guard<std::mutex> g(st.lock);
        st.workRunning = true;
        return -38;
    }
    return 0;
}

bool ServerWorkStillRuns() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    return st.workRunning;
}

int RunServerMode(ServerModeParam& param) {
    const int result = StartServerMode(param);
    // The server mode's loop: until the quit message.
    WaitServerQuit();
    const int end = EndServerMode();
    return result != 0 ? result : end;
}

void CloseServerLog() {
    // Only when this mode opened the log; a window's log stays with its owner.
    if (g_serverLogOpen.exchange(false)) CloseMainLog();
}
