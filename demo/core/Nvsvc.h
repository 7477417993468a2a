// CNvsvc: the demo client's remote-control component. It starts one instance of the main
// program in server mode (with "/Server", its port, the demo flag and CharCode=0: the
// client writes and reads every text in the system code page), forwards the client's
// commands to it over our client library and raises one event for every callback the
// server sends. Headless; the windows own one per service.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "demo/core/DemoSerial.h"

namespace rmtclient {
class RmtClient;
}
namespace RemoteKestro {
struct RmtData;
}

namespace democlient {

// Packs the unread bytes of a stream into a payload (Ret 0, DataLen the byte count).
int PayloadFromSerial(const CDemoSerial& stream, RemoteKestro::RmtData& payload);
// Unpacks a payload: an empty one leaves the stream empty; 0, or -1 when DataLen does not
// fit the bytes that came (negative or past them). The stream is emptied first.
int SerialFromPayload(const RemoteKestro::RmtData& payload, CDemoSerial& stream);

class CNvsvc {
public:
    // The event: callback name and its unpacked payload; what it returns is the callback's
    // return code. It runs on a thread of the component, one callback at a time in the
    // order sent, and must not wait for the GUI thread (which may be inside DoCmd).
    using EventHandler = std::function<int(const std::string& name, CDemoSerial& payload)>;

    CNvsvc();
    ~CNvsvc();
    CNvsvc(const CNvsvc&) = delete;
    CNvsvc& operator=(const CNvsvc&) = delete;

    // Starts the program at path on ServerPort and registers for its callbacks. 0 started;
    // other values failed (already started, no path, the process did not become ready).
    long StartServer(const std::string& path);
    // Ends the server process (SIGTERM, bounded) and drops the connection. 0 when it ended
    // with exit code 0; other values failed (none started, killed, other exit code).
    long StopServer();
    bool Started() const;
    // One command: the Ret of the server's reply, -100 when the call failed. request
    // nullptr: no payload; reply nullptr: not read; a reply that cannot be unpacked leaves
    // *reply empty.
    long DoCmd(const std::string& name, const CDemoSerial* request, CDemoSerial* reply);
    // 1: callbacks are delivered (the start registers for them already); 0: the server
    // is told to send none.
    void Monitor(long on);

    unsigned ServerPort = 60000;
    unsigned DemoMode = 0;

    void SetEventHandler(EventHandler handler);
    // The server process, 0 when none runs.
    int ServerPid() const;
    // Whether the started server process is still there (false when none was started or
    // it ended; an ended one is left for StopServer to collect).
    bool ServerRunning() const;

private:
    mutable std::mutex m_lock;   // m_handler
    EventHandler m_handler;
    std::unique_ptr<rmtclient::RmtClient> m_client;
    bool m_started = false;
    std::atomic<int> m_inFlight{0};   // commands under way (the window sends them off its thread)
};

}  // namespace democlient
