#include "RmtServer/RmtServer.h"

#include "RmtServer/IceServerApp.h"
#include "foundation/CrashDump.h"
#include "foundation/LogMsg.h"

CRmtServer::CRmtServer() { DebugTrace("Call Construct the Rmt Server*********\n"); }

CRmtServer::~CRmtServer() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_timer.joinable()) m_timer.join();
    DebugTrace("Call Deconstruct the Rmt Server*********\n");
}

void CRmtServer::ServerDoCmdAsync(std::string name, RemoteKestro::RmtData request,
                                  std::function<void(const RemoteKestro::RmtData&)> response,
                                  std::function<void(std::exception_ptr)>, const Ice::Current&) {
    CIceServerApp& app = GetIceServerApp();
    RemoteKestro::RmtData reply = app.DispatchCmd(name, request);
    const std::chrono::milliseconds delay = app.ReplyDelay(name, reply.Ret);
    if (delay.count() > 0 && Later(delay, [response, reply] { response(reply); })) return;
    response(reply);
}

bool CRmtServer::Later(std::chrono::milliseconds delay, std::function<void()> reply) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_ending) return false;
    if (!m_timer.joinable()) {
        try {
            m_timer = std::thread([this] { TimerLoop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_due.emplace(Clock::now() + delay, std::move(reply));
    m_wake.notify_all();
    return true;
}

void CRmtServer::TimerLoop() {
    PrepareThreadForCrashDump();
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        // At the end every waiting reply goes out at once.
        if (m_due.empty()) {
            if (m_ending) return;
            m_wake.wait(g);
            continue;
        }
        auto first = m_due.begin();
        if (!m_ending && Clock::now() < first->first) {
            m_wake.wait_until(g, first->first);
            continue;
        }
        std::function<void()> reply = std::move(first->second);
        m_due.erase(first);
        g.unlock();
        try {
            reply();
        } catch (...) {
            // the client or the communicator is gone: nobody waits for this reply
        }
        g.lock();
    }
}

int CRmtServer::SetupCallback(std::shared_ptr<RemoteKestro::ClientPrx> client, const Ice::Current&) {
    CIceServerApp& app = GetIceServerApp();
    app.SetClient(client);
    // The client learns what the start said about damaged settings, as the log did.
    if (!app.SettingsProblem.IsEmpty()) app.Output(LOG_ERROR, "ALL", "%s", app.SettingsProblem.GetString());
    // Demo mode reads DemoCfg.ini again at every registration (the sites are appended; the
    // commands use the first SiteNum of them).
    int ret = app.DemoEn ? app.LoadDemoCfg() : 0;
    DebugTrace("Server SetupCallback Ret=%d\n", ret);
    return ret;
}
