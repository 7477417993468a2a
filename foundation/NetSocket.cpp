/*
 * Runs one TCP connection on a non-blocking descriptor, so poll with a deadline is what bounds
 * each wait. Connect and Bind make the socket on demand through Create, which closes any earlier
 * one. The two packet readers share RecvFrame, which reads a short header, works out the total
 * size and then reads the rest. Receives hold one lock and sends another, while Close takes both
 * before it gives the descriptor back. Failure texts go through SetError under a third lock, since
 * both directions may fail at once.
 */
#include "foundation/NetSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever"; with 0 it still reports
// data that is already there.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// 1 ready, 0 time-out, -1 error (errno set).
int WaitFor(int fd, short events, Clock::time_point deadline) {
    // The remaining time is worked out again on each pass, so repeated signals cannot stretch the
    // wait beyond the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline));
        // Errors and hang-ups also count as ready; the socket call that follows reports which it
        // was.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Accepts numeric dotted IPv4 only, no host names. The structure is filled before the checks, so
// use it only when the result is true.
bool MakeAddress(const char* address, int port, sockaddr_in& sa) {
    sa = sockaddr_in{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    return address && port >= 0 && port <= 65535 && ::inet_pton(AF_INET, address, &sa.sin_addr) == 1;
}

}  // namespace

CNetSocket::~CNetSocket() { Close(); }

void CNetSocket::SetTimeouts(uint32_t connectMs, uint32_t recvMs, uint32_t sendMs) {
    m_connectMs = connectMs;
    m_recvMs = recvMs;
    m_sendMs = sendMs;
}

// Locked separately because a receive and a send, each under its own lock, may both set the text.
void CNetSocket::SetError(const CString& text) {
    std::lock_guard<std::mutex> hold(m_errorLock);
    m_lastError = text;
}

CString CNetSocket::GetLastErrorText() const {
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_lastError;
}

void CNetSocket::Close() {
    int fd = m_sock.load();
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);  // wakes a receive or send waiting on another thread
    // Waiting for both locks means no receive or send still uses the descriptor when it is closed;
    // otherwise its number could be reused for another file under them. The shutdown has to come
    // first, or this would wait out their time-outs.
    std::lock_guard<std::mutex> r(m_recvLock);
    std::lock_guard<std::mutex> s(m_sendLock);
    // Of two threads closing together, only the one that gets the descriptor here closes it; the
    // other gets -1.
    fd = m_sock.exchange(-1);
    m_connected = false;
    if (fd >= 0) ::close(fd);
}

int CNetSocket::Create() {
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        SetError(CString::Formatted("Create Socket Fail, ErrCode=%d", errno));
        return 0;
    }
    m_sock = fd;
    return 1;
}

int CNetSocket::Connect(const char* address, int port) {
    sockaddr_in sa;
    if (!MakeAddress(address, port, sa)) {
        SetError(CString::Formatted("Connect Fail, bad address %s:%d", address ? address : "(null)", port));
        return 0;
    }
    if (m_sock.load() < 0 && !Create()) return 0;
    const int fd = m_sock.load();
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    // Leaves before the Close below, which would cut the working connection.
    if (err == EISCONN) {
        // Already connected: the connection in use stays as it is.
        SetError(CString::Formatted("Connect Fail, ErrCode=%d", err));
        return 0;
    }
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for.
    if (err == EINPROGRESS || err == EINTR) {
        int w = WaitFor(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(m_connectMs));
        if (w == 0) {
            err = ETIMEDOUT;
        } else if (w < 0) {
            err = errno;
        } else {
            // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for success.
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err != 0) {
        SetError(err == ETIMEDOUT ? CString::Formatted("Connect Fail, Timeout %u ms", m_connectMs)
                                  : CString::Formatted("Connect Fail, ErrCode=%d", err));
        // The next Connect makes a new socket, so a local address set by Bind has to be bound
        // again.
        Close();  // a failed connect leaves a socket that cannot be used again
        return 0;
    }
    // Small packets go out at once instead of being held back to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Stays set until Close, even when the peer hangs up first.
    m_connected = true;
    return 1;
}

// The attempt itself is bounded by the connect time-out; the shorter limits are set only on
// success and outlast a later Close.
int CNetSocket::ConnectNonBlocking(const char* address, int port) {
    if (!Connect(address, port)) return 0;
    m_recvMs = kNonBlockingTimeoutMs;
    m_sendMs = kNonBlockingTimeoutMs;
    return 1;
}

int CNetSocket::Bind(const char* address, int port) {
    sockaddr_in sa;
    if (!MakeAddress(address, port, sa)) {
        SetError(CString::Formatted("Bind Socket Fail, ErrCode=%d", EINVAL));
        return 0;
    }
    if (m_sock.load() < 0 && !Create()) return 0;
    // Has to be set before bind to have an effect on it.
    int one = 1;
    ::setsockopt(m_sock.load(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // With port 0 the system picks a free port, which GetLocalPort then reports.
    if (::bind(m_sock.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        SetError(CString::Formatted("Bind Socket Fail, ErrCode=%d", errno));
        return 0;
    }
    return 1;
}

int CNetSocket::GetLocalPort() const {
    int fd = m_sock.load();
    if (fd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int CNetSocket::RecvFrame(uint8_t* buffer, int max, int initial, bool snFraming) {
    std::lock_guard<std::mutex> hold(m_recvLock);
    const int fd = m_sock.load();
    if (fd < 0 || !buffer) {
        SetError(CString::Formatted("NET ParamterError m_sock=0x%X,bytes=%d", unsigned(fd), max));
        return -1;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(m_recvMs);
    // The first read must reach the length field yet not exceed the smallest packet, or it would
    // swallow bytes of the next one: 5 and 8 are the sizes at L = 0.
    int expected = initial;
    int have = 0;
    bool sized = false;
    while (have < expected) {
        int w = WaitFor(fd, POLLIN, deadline);
        if (w == 0) {
            // Nothing at all: the stream is still in step. Part of a packet: it is lost.
            if (!snFraming) SetError(CString::Formatted("Receive Fail, Timeout %u ms", m_recvMs));
            return have == 0 ? kTimedOut : -1;
        }
        ssize_t n = w < 0 ? -1 : ::recv(fd, buffer + have, size_t(expected - have), 0);
        // A close in the middle of a packet also gives 0, not the length so far.
        if (n == 0) {
            SetError("Receive Fail, Socket Close");
            return 0;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            if (!snFraming) SetError(CString::Formatted("Receive Fail, ErrCode=%d", errno));
            return -1;
        }
        // The first bytes of a packet: the rest of it has its own full bound from now.
        if (have == 0) deadline = Clock::now() + std::chrono::milliseconds(m_recvMs);
        have += int(n);
        if (!sized && !snFraming && have >= 4) {
            sized = true;
            // With byte 3 = 10 the total is 15, so 10 bytes follow the first 5. 252 gives 257 and
            // is refused.
            const int total = buffer[3] + 5;
            if (total > max) {
                SetError(CString::Formatted("NET GetPack Error Size=%d,but the buffer size Max is=%d", total, max));
                return -1;
            }
            expected = total;
        } else if (!sized && snFraming && have >= 7) {
            sized = true;
            // Summed in 64 bits so that a length near 2^32 cannot wrap to a small total. Bytes 00
            // 10 00 00 give 4096 + 8 = 4104.
            const uint64_t total = (uint64_t(buffer[3]) | uint64_t(buffer[4]) << 8 | uint64_t(buffer[5]) << 16 |
                                    uint64_t(buffer[6]) << 24) + 8;
            if (total > uint64_t(max)) {
                SetError(CString::Formatted("NET GetPack Error Size=%llu,but the buffer size Max is=%d",
                                            static_cast<unsigned long long>(total), max));
                return -1;
            }
            expected = int(total);
        }
    }
    return have;
}

int CNetSocket::RecvPacket(uint8_t* buffer) { return RecvFrame(buffer, kPacketMax, 5, false); }

int CNetSocket::RecvSnPacket(uint8_t* buffer) { return RecvFrame(buffer, kSnPacketMax, 8, true); }

int CNetSocket::RecvByte(uint8_t* byte) {
    std::lock_guard<std::mutex> hold(m_recvLock);
    const int fd = m_sock.load();
    if (fd < 0 || !byte) {
        SetError(CString::Formatted("NET ParamterError m_sock=0x%X", unsigned(fd)));
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_recvMs);
    for (;;) {
        int w = WaitFor(fd, POLLIN, deadline);
        if (w == 0) {
            SetError(CString::Formatted("Receive Fail, Timeout %u ms", m_recvMs));
            return kTimedOut;
        }
        ssize_t n = w < 0 ? -1 : ::recv(fd, byte, 1, 0);
        if (n == 1) return 1;
        if (n == 0) {
            SetError("Receive Fail, Socket Close");
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        SetError(CString::Formatted("Receive Fail, ErrCode=%d", errno));
        return -1;
    }
}

int CNetSocket::SendAll(int length, const void* data) {
    std::lock_guard<std::mutex> hold(m_sendLock);
    const int fd = m_sock.load();
    if (fd < 0) {
        SetError(CString::Formatted("NET ParamterError m_sock=0x%X", unsigned(fd)));
        return -1;
    }
    if (length <= 0) return 0;
    if (!data) {
        SetError(CString::Formatted("NET ParamterError m_sock=0x%X", unsigned(fd)));
        return -1;
    }
    // One deadline covers the whole buffer; partial progress does not renew it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_sendMs);
    const char* p = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= int(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            int w = WaitFor(fd, POLLOUT, deadline);
            if (w == 0) {
                SetError(CString::Formatted("Send Data Fail, Timeout %u ms", m_sendMs));
                // Part of the data may already have gone out.
                return -1;
            }
            if (w > 0) continue;
        }
        SetError(CString::Formatted("Send Data Fail, ErrCode=%d", errno));
        return -1;
    }
    return length;
}
