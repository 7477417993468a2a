#include "demo/core/Nvsvc.h"

#include "RmtServer/client/RmtClient.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace democlient {

int PayloadFromSerial(const CDemoSerial& stream, RemoteKestro::RmtData& payload) {
    payload.Ret = 0;
    payload.Data.assign(stream.Data(), stream.Data() + stream.GetLength());
    payload.DataLen = int32_t(payload.Data.size());
    return 0;
}

int SerialFromPayload(const RemoteKestro::RmtData& payload, CDemoSerial& stream) {
    stream.Clear();
    if (payload.DataLen < 0 || size_t(payload.DataLen) > payload.Data.size()) return -1;
    stream.SerialInBuff(payload.Data.data(), size_t(payload.DataLen));
    return 0;
}

CNvsvc::CNvsvc() : m_client(std::make_unique<rmtclient::RmtClient>(0)) {}

CNvsvc::~CNvsvc() {
    // The client's end waits for a callback in progress; after it no event runs.
    m_client.reset();
}

bool CNvsvc::Started() const { return m_started; }

int CNvsvc::ServerPid() const { return m_client->pid(); }

bool CNvsvc::ServerRunning() const {
    const pid_t pid = m_client->pid();
    if (!m_started || pid <= 0) return false;
    siginfo_t info{};
    // WNOWAIT: the ended process stays to be collected by StopServer.
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid != pid;
}

void CNvsvc::SetEventHandler(EventHandler handler) {
    std::lock_guard<std::mutex> g(m_lock);
    m_handler = std::move(handler);
}

long CNvsvc::StartServer(const std::string& path) {
    if (m_started || path.empty()) return -1;
    m_client->onCallback([this](const std::string& name, const RemoteKestro::RmtData& data) {
        RemoteKestro::RmtData answer{0, 0, {}};
        CDemoSerial payload;
        if (SerialFromPayload(data, payload) != 0) {
            answer.Ret = -1;
            return answer;
        }
        EventHandler h;
        {
            std::lock_guard<std::mutex> g(m_lock);
            h = m_handler;
        }
        if (h) answer.Ret = h(name, payload);
        return answer;
    });
    int r = m_client->startServer(path, int(ServerPort), int(DemoMode));
    if (r != 0) return r;
    if (m_client->monitor(true) != 0) {
        m_client->stopServer();
        m_client->disconnect();
        return -5;
    }
    m_started = true;
    return 0;
}

long CNvsvc::StopServer() {
    if (!m_started) return -1;
    const int code = m_client->stopServer();
    // A command still on its way (from another thread) fails now that the server is gone;
    // the connection is dropped only after it let go of it (bounded).
    for (int i = 0; i < 500 && m_inFlight.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_client->disconnect();
    m_started = false;
    return code == 0 ? 0 : -1;
}

long CNvsvc::DoCmd(const std::string& name, const CDemoSerial* request, CDemoSerial* reply) {
    RemoteKestro::RmtData rq{0, 0, {}}, answer;
    if (request) PayloadFromSerial(*request, rq);
    ++m_inFlight;
    const int r = m_client->doCmdRaw(name, rq, answer);
    --m_inFlight;
    // A reply that does not unpack leaves the stream empty: its reading fails.
    if (reply) SerialFromPayload(answer, *reply);
    return r;
}

void CNvsvc::Monitor(long on) {
    if (m_started) m_client->monitor(on != 0);
}

}  // namespace democlient
