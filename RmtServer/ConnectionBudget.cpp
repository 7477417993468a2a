/*
 * Counts the incoming IP connections that Ice reports to its communicator observer and shuts down
 * the socket of one that arrives with the budget used up. Ice's report of a connection state
 * reaches Budget, which looks up the pair of ends in its sets under a lock and decides there. The
 * shutdown itself runs after the lock is released and finds the socket through the process's own
 * descriptor list. Each observer getter returns null, so Ice is given nothing to report
 * measurements to.
 */
#include "RmtServer/ConnectionBudget.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "foundation/LogMsg.h"

namespace rmtserver {
namespace {

using Ice::Instrumentation::ConnectionObserver;
using Ice::Instrumentation::ConnectionState;

// A TCP connection as both ends name it.
struct Ends {
    std::string localAddress, remoteAddress;
    int localPort = -1, remotePort = -1;
    // Ports are compared before addresses, so most lookups are settled without comparing strings;
    // all four values take part, so two clients behind one address differ by their remote port.
    bool operator<(const Ends& o) const {
        return std::tie(localPort, remotePort, localAddress, remoteAddress) <
               std::tie(o.localPort, o.remotePort, o.localAddress, o.remoteAddress);
    }
};

bool SameEnd(const sockaddr_in& a, const std::string& address, int port) {
    char text[INET_ADDRSTRLEN] = {};
    return a.sin_family == AF_INET && ntohs(a.sin_port) == port &&
           inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) && address == text;
}

// Shuts down this process's socket with those ends (the descriptor stays Ice's to close).
void ShutDown(const Ends& e) {
    // Linux lists each open descriptor of the process here as an entry whose name is its number.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* d = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(d->d_name, &end, 10);
        // Passes over "." and "..", where the parse stops at a non-digit, and over the descriptor
        // that this listing itself uses.
        if (!end || *end || fd < 0 || fd == dirfd(dir)) continue;
        sockaddr_in local{}, remote{};
        socklen_t ln = sizeof local, rn = sizeof remote;
        // Plain files fail both calls and listening sockets have no peer, so what goes on to the
        // comparison is a connected socket.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &ln) != 0 ||
            getpeername(int(fd), reinterpret_cast<sockaddr*>(&remote), &rn) != 0)
            continue;
        if (SameEnd(local, e.localAddress, e.localPort) && SameEnd(remote, e.remoteAddress, e.remotePort)) {
            // Ends both directions but keeps the descriptor number taken; closing it here could
            // let the number be reused while Ice still works with it.
            shutdown(int(fd), SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

class Budget : public Ice::Instrumentation::CommunicatorObserver {
public:
    explicit Budget(int maxConnections) : m_max(size_t(maxConnections)) {}

    std::shared_ptr<Ice::Instrumentation::Observer> getConnectionEstablishmentObserver(
        const std::shared_ptr<Ice::Endpoint>&, const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::Observer> getEndpointLookupObserver(const std::shared_ptr<Ice::Endpoint>&) override {
        return nullptr;
    }
    // Can be reached several times for one connection, as its state changes, so each call first
    // looks whether the ends are already known.
    std::shared_ptr<ConnectionObserver> getConnectionObserver(const std::shared_ptr<Ice::ConnectionInfo>& info,
                                                              const std::shared_ptr<Ice::Endpoint>&, ConnectionState state,
                                                              const std::shared_ptr<ConnectionObserver>&) override {
        auto ip = std::dynamic_pointer_cast<Ice::IPConnectionInfo>(info);
        if (!ip || !ip->incoming) return nullptr;
        const Ends e{ip->localAddress, ip->remoteAddress, ip->localPort, ip->remotePort};
        bool over = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The one place where entries leave the sets, which frees a place for the next client;
            // erasing ends that a set does not hold does nothing.
            if (state == ConnectionState::ConnectionStateClosed) {
                m_open.erase(e);
                m_refused.erase(e);
                return nullptr;
            }
            // A refused connection stays refused in its later states, even if a place has become
            // free since, because its socket is already shut down.
            if (m_open.count(e) || m_refused.count(e)) return nullptr;
            // With a limit of 4, the fourth connection finds three open and is taken; the fifth
            // finds four and goes to m_refused.
            if (m_open.size() < m_max) {
                m_open.insert(e);
            } else {
                m_refused.insert(e);
                over = true;
            }
        }
        // Done outside the lock, so that walking the descriptors does not hold up reports about
        // other connections.
        if (over) {
            DebugTrace("Server: connection from %s:%d refused, %d clients connected already\n", e.remoteAddress.c_str(),
                       e.remotePort, int(m_max));
            ShutDown(e);
        }
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ThreadObserver> getThreadObserver(
        const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
        const std::shared_ptr<Ice::Instrumentation::ThreadObserver>&) override {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::InvocationObserver> getInvocationObserver(const std::shared_ptr<Ice::ObjectPrx>&,
                                                                                     const std::string&,
                                                                                     const Ice::Context&) override {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current&, int) override {
        return nullptr;
    }
    void setObserverUpdater(const std::shared_ptr<Ice::Instrumentation::ObserverUpdater>&) override {}

private:
    const size_t m_max;
    std::mutex m_lock;
    // Ends are in one of the two sets at most, and m_open alone counts against m_max.
    std::set<Ends> m_open, m_refused;
};

}  // namespace

std::shared_ptr<Ice::Instrumentation::CommunicatorObserver> MakeConnectionBudget(int maxConnections) {
    return std::make_shared<Budget>(maxConnections);
}

}  // namespace rmtserver
