#include "RmtServer/client/RmtClient.h"

#include <Ice/Ice.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

extern char** environ;

namespace rmtclient {

namespace {

constexpr int kIceFailed = -100;
// Commands such as a scan or a project load may take long; none takes this long.
constexpr int kCommandTimeoutMs = 120000;

// The exit code of an ended child, -1 when a signal ended it; false while it runs.
bool Reap(pid_t pid, int& code, bool block) {
    int status = 0;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace

RmtData ToRmtData(const CSerial& stream) {
    RmtData d;
    d.Ret = 0;
    const uint8_t* p = stream.GetBuffer();
    if (p && stream.GetLength()) d.Data.assign(p, p + stream.GetLength());
    d.DataLen = int32_t(d.Data.size());
    return d;
}

void FromRmtData(const RmtData& data, CSerial& stream) {
    stream.ClearBuffer();
    size_t n = data.DataLen > 0 ? std::min(size_t(data.DataLen), data.Data.size()) : 0;
    if (n) stream.SerialInBuff(uint32_t(n), data.Data.data());
}

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// ---- readiness semaphore ----

ReadySemaphore::ReadySemaphore(int port) : m_name("/NVSvc" + std::to_string(port)) {
    sem_unlink(m_name.c_str());
    sem_t* s = sem_open(m_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (s != SEM_FAILED) m_sem = s;
}

ReadySemaphore::~ReadySemaphore() {
    if (!m_sem) return;
    sem_close(static_cast<sem_t*>(m_sem));
    sem_unlink(m_name.c_str());
}

bool ReadySemaphore::Wait(std::chrono::milliseconds bound) {
    if (!m_sem) return false;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    long long ns = until.tv_nsec + (long long)(bound.count() % 1000) * 1000000LL;
    until.tv_sec += time_t(bound.count() / 1000 + ns / 1000000000LL);
    until.tv_nsec = long(ns % 1000000000LL);
    while (sem_timedwait(static_cast<sem_t*>(m_sem), &until) != 0)
        if (errno != EINTR) return false;
    return true;
}

// ---- the callback object ----

class RmtClient::CallbackServant : public RemoteKestro::Client {
public:
    explicit CallbackServant(RmtClient* owner) : m_owner(owner) {}
    RmtData ClientDoCmd(std::string name, RmtData data, const Ice::Current&) override {
        return m_owner->Dispatch(name, data);
    }

private:
    RmtClient* m_owner;  // the client destroys the communicator (and so this) first
};

RmtData RmtClient::Dispatch(const std::string& name, const RmtData& data) {
    CallbackHandler h;
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        h = m_handler;
    }
    if (h) return h(name, data);
    RmtData none;
    none.Ret = 0;
    none.DataLen = 0;
    return none;
}

// ---- client ----

RmtClient::RmtClient(int charCode) : m_charCode(charCode) {}

RmtClient::~RmtClient() {
    if (m_pid > 0) stopServer();
    disconnect();
}

void RmtClient::EnsureCommunicator() {
    if (m_communicator) return;
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.MessageSizeMax", "65536");
    // A peer that hangs never holds up the end of this client.
    init.properties->setProperty("Ice.Override.CloseTimeout", "2000");
    init.properties->setProperty("Ice.Override.ConnectTimeout", "5000");
    // One thread: callbacks reach the handler in the order the server sent them.
    init.properties->setProperty("Ice.ThreadPool.Server.Size", "1");
    init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "1");
    m_communicator = Ice::initialize(init);
    m_adapter = m_communicator->createObjectAdapterWithEndpoints("", "tcp -h 127.0.0.1");
    auto self = m_adapter->addWithUUID(std::make_shared<CallbackServant>(this));
    m_self = Ice::uncheckedCast<RemoteKestro::ClientPrx>(self);
    m_adapter->activate();
}

int RmtClient::connect(int port) {
    EnsureCommunicator();
    m_port = port;
    auto base = m_communicator->stringToProxy("TessaroServer:tcp -h 127.0.0.1 -p " + std::to_string(port));
    m_server = Ice::uncheckedCast<RemoteKestro::ServerPrx>(base->ice_invocationTimeout(kCommandTimeoutMs));
    return 0;
}

void RmtClient::disconnect() {
    m_server.reset();
    m_self.reset();
    m_adapter.reset();
    if (m_communicator) {
        try {
            m_communicator->destroy();
        } catch (...) {
        }
        m_communicator.reset();
    }
}

int RmtClient::startServer(const std::string& exe, int port, int demo, std::chrono::milliseconds bound) {
    if (port == 0) port = FreeLoopbackPort();
    ReadySemaphore ready(port);
    if (!ready.Valid()) return -4;
    std::vector<std::string> args = {exe, "/Server", "Port=" + std::to_string(port), "Demo=" + std::to_string(demo),
                                     "CharCode=" + std::to_string(m_charCode)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    m_pid = pid;
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (ready.Wait(std::chrono::milliseconds(50))) break;
        int code = 0;
        if (Reap(m_pid, code, false)) {
            m_pid = 0;
            return -2;
        }
        if (std::chrono::steady_clock::now() >= until) {
            kill(m_pid, SIGKILL);
            Reap(m_pid, code, true);
            m_pid = 0;
            return -3;
        }
    }
    return connect(port);
}

int RmtClient::stopServer(std::chrono::milliseconds bound) {
    if (m_pid <= 0) return -1;
    int code = -1;
    kill(m_pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    while (!(ended = Reap(m_pid, code, false)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(m_pid, SIGKILL);
        Reap(m_pid, code, true);
        code = -1;
    }
    m_pid = 0;
    return code;
}

int RmtClient::doCmdRaw(const std::string& name, const RmtData& request, RmtData& reply) {
    reply = RmtData{};
    if (!m_server) return kIceFailed;
    try {
        reply = m_server->ServerDoCmd(name, request);
    } catch (const Ice::Exception&) {
        reply = RmtData{};
        return kIceFailed;
    }
    return reply.Ret;
}

int RmtClient::doCmd(const std::string& name, const CSerial& request, CSerial& reply) {
    RmtData answer;
    int r = doCmdRaw(name, ToRmtData(request), answer);
    reply.SetCharset(m_charCode);
    FromRmtData(answer, reply);
    return r;
}

int RmtClient::doCmd(const std::string& name, const CSerial& request) {
    CSerial reply(m_charCode);
    return doCmd(name, request, reply);
}

void RmtClient::onCallback(CallbackHandler handler) {
    std::lock_guard<std::mutex> g(m_handlerLock);
    m_handler = std::move(handler);
}

int RmtClient::monitor(bool on) {
    if (!m_server) return kIceFailed;
    try {
        return m_server->SetupCallback(on ? m_self : nullptr);
    } catch (const Ice::Exception&) {
        return kIceFailed;
    }
}

}  // namespace rmtclient
