/*
 * Wraps one IPv4 datagram descriptor. Open binds it, SendTo and ReceiveFrom work on it, and Close
 * or the destructor gives it back; m_fd is the only state, with -1 meaning closed. Addresses pass
 * through ToAddr, which takes dotted numbers only, so no name lookup happens.
 */
#include "devices/link/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
bool ToAddr(const std::string& address, uint16_t port, sockaddr_in& sa) {
    sa = sockaddr_in{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}
}  // namespace

CUdpSocket::~CUdpSocket() { Close(); }

bool CUdpSocket::Open(const std::string& address, uint16_t port, bool broadcast) {
    Close();
    sockaddr_in sa;
    if (!ToAddr(address, port, sa)) {
        // inet_pton reports malformed text by returning 0 without setting errno, so the reason is
        // set by hand.
        errno = EINVAL;
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (broadcast) ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        // Close may overwrite errno, so the bind error is carried across it.
        int e = errno;
        Close();
        errno = e;
        return false;
    }
    return true;
}

uint16_t CUdpSocket::LocalPort() const {
    if (m_fd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

uint16_t CUdpSocket::PickFreePort(const std::string& address) {
    CUdpSocket probe;
    // Port 0 lets the kernel choose. The probe's destructor frees the port on return, so another
    // process can take it before the caller binds.
    return probe.Open(address, 0, false) ? probe.LocalPort() : 0;
}

void CUdpSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int CUdpSocket::SendTo(const std::string& address, uint16_t port, const void* data, size_t length) {
    sockaddr_in sa;
    if (m_fd < 0 || !ToAddr(address, port, sa)) return -1;
    ssize_t n;
    do {
        n = ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

int CUdpSocket::ReceiveFrom(void* buffer, size_t maximum, int timeoutMs, std::string* from,
                            uint16_t* fromPort) {
    if (m_fd < 0) return -1;
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do {
        // A negative timeout becomes 0, a plain check, where poll itself would wait forever.
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return kTimedOut;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ssize_t n = ::recvfrom(m_fd, buffer, maximum, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    // Data that poll announced can be gone by now, so MSG_DONTWAIT makes that a timeout instead of
    // a block.
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? kTimedOut : -1;
    if (from) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));
        *from = text;
    }
    if (fromPort) *fromPort = ntohs(sa.sin_port);
    return int(n);
}
