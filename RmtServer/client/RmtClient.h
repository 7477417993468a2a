// Our client of the remote-control interface: starts and stops a server process, sends
// commands and receives callbacks. Used by the remote tests, the remote benchmark and
// (later) the demo client. Payloads are CSerial streams in the client's charset.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RmtServer/RemoteKestro.h"
#include "foundation/Serial.h"

namespace rmtclient {

using RemoteKestro::RmtData;

// A callback as the client receives it. The handler runs on an Ice thread, one callback
// at a time in the order sent; what it returns is the client's answer (only "DoCustom"
// uses it). Without a handler the answer is Ret 0 and no payload.
using CallbackHandler = std::function<RmtData(const std::string& name, const RmtData& data)>;

// A free TCP port on 127.0.0.1 (bound and released at once), 0 when none.
int FreeLoopbackPort();

// The readiness semaphore of a port, made with a count of 0 (an old one is replaced).
class ReadySemaphore {
public:
    explicit ReadySemaphore(int port);
    ~ReadySemaphore();
    ReadySemaphore(const ReadySemaphore&) = delete;
    ReadySemaphore& operator=(const ReadySemaphore&) = delete;
    bool Valid() const { return m_sem != nullptr; }
    // true once the server has posted it; false after the bound.
    bool Wait(std::chrono::milliseconds bound);

private:
    std::string m_name;
    void* m_sem = nullptr;
};

class RmtClient {
public:
    static constexpr std::chrono::milliseconds kStartBound{15000};
    static constexpr std::chrono::milliseconds kStopBound{5000};

    // charCode: the charset of the payloads (as the server's CharCode=).
    explicit RmtClient(int charCode = 0);
    ~RmtClient();
    RmtClient(const RmtClient&) = delete;
    RmtClient& operator=(const RmtClient&) = delete;

    // Makes the readiness semaphore, starts exe with "/Server Port=<port> Demo=<demo>
    // CharCode=<charCode>" (a free port when port is 0) and waits for the semaphore, then
    // connects. 0; -1 the process did not start; -2 it ended before it was ready; -3 not
    // ready within the bound (the process is killed); -4 the semaphore cannot be made.
    int startServer(const std::string& exe, int port = 0, int demo = 0,
                    std::chrono::milliseconds bound = kStartBound);
    // SIGTERM, then SIGKILL after the bound. The process's exit code, -1 when it was
    // killed (or none runs).
    int stopServer(std::chrono::milliseconds bound = kStopBound);
    // Connects to a server that is already serving on the port.
    int connect(int port);
    // Forgets the server and drops every Ice connection and the callback object, as a
    // client process that went away would.
    void disconnect();

    // One command. Ret of the reply, or -100 when the call failed in Ice (the reply is
    // then empty). The reply stream gets the reply payload.
    int doCmd(const std::string& name, const CSerial& request, CSerial& reply);
    int doCmd(const std::string& name, const CSerial& request);
    // The request exactly as given (DataLen included).
    int doCmdRaw(const std::string& name, const RmtData& request, RmtData& reply);

    void onCallback(CallbackHandler handler);
    // on: registers this client's callback object with SetupCallback; off: registers
    // none. The server's result, or -100 when the call failed.
    int monitor(bool on);

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    int charCode() const { return m_charCode; }
    std::shared_ptr<RemoteKestro::ServerPrx> server() const { return m_server; }
    std::shared_ptr<Ice::Communicator> communicator() const { return m_communicator; }

private:
    class CallbackServant;
    void EnsureCommunicator();
    RmtData Dispatch(const std::string& name, const RmtData& data);

    int m_charCode;
    int m_port = 0;
    pid_t m_pid = 0;
    std::shared_ptr<Ice::Communicator> m_communicator;
    std::shared_ptr<Ice::ObjectAdapter> m_adapter;
    std::shared_ptr<RemoteKestro::ServerPrx> m_server;
    std::shared_ptr<RemoteKestro::ClientPrx> m_self;
    std::mutex m_handlerLock;
    CallbackHandler m_handler;
};

// A payload as a stream of the given charset, and back.
RmtData ToRmtData(const CSerial& stream);
void FromRmtData(const RmtData& data, CSerial& stream);

}  // namespace rmtclient
