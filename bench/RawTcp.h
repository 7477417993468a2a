// Baseline for the link benches: the same bytes over plain loopback TCP socket pairs.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace rawtcp {

// A connected pair over 127.0.0.1.
inline bool Pair(int* client, int* server) {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(l, 1) != 0) return false;
    socklen_t len = sizeof(a);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    *client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    *server = ::accept(l, nullptr, nullptr);
    ::close(l);
    int on = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return *server >= 0;
}

inline bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Moves `total` bytes from one end to the other in messages of `chunk` bytes, each
// acknowledged by the receiver with one byte (the round trip a command has too). The
// receiver takes each message whole into a message buffer, as any receiver that keeps
// what it receives must; recvBuf, when given, is that buffer (kept by the caller across
// transfers, as a long-running receiver keeps its own). Returns false on a socket failure.
inline bool Transfer(uint64_t total, size_t chunk, const std::vector<uint8_t>& data,
                     std::vector<uint8_t>* recvBuf = nullptr) {
    int c = -1, s = -1;
    if (!Pair(&c, &s)) return false;
    bool okRecv = true;
    std::thread receiver([&] {
        std::vector<uint8_t> own;
        std::vector<uint8_t>& buf = recvBuf ? *recvBuf : own;
        if (buf.size() < chunk) buf.resize(chunk);
        uint64_t left = total;
        while (left && okRecv) {
            size_t msg = size_t(std::min<uint64_t>(left, chunk));
            size_t got = 0;
            while (got < msg) {
                ssize_t r = ::recv(s, buf.data() + got, msg - got, 0);
                if (r <= 0) {
                    okRecv = false;
                    break;
                }
                got += size_t(r);
            }
            uint8_t ack = 0;
            okRecv = okRecv && SendAll(s, &ack, 1);
            left -= msg;
        }
    });
    bool ok = true;
    uint64_t left = total;
    while (left && ok) {
        size_t msg = size_t(std::min<uint64_t>(left, chunk));
        uint8_t ack;
        ok = SendAll(c, data.data(), msg) && RecvAll(c, &ack, 1);
        left -= msg;
    }
    receiver.join();
    ::close(c);
    ::close(s);
    return ok && okRecv;
}

// A socket pair kept open across messages with its receiving thread, as a connection to a
// programmer and the programmer's thread serving it are: both ends' socket buffers keep
// the size the kernel grew them to, and every message is the same work, not a fresh
// connection's. The receiver takes each message of `message` bytes whole into one buffer
// and acknowledges it with one byte.
class Link {
public:
    bool Open(size_t message) {
        m_message = message;
        if (!Pair(&m_client, &m_server)) return false;
        m_receiver = std::thread([this] { Receive(); });
        while (m_receiverTid.load() == 0) std::this_thread::yield();
        return true;
    }
    ~Link() {
        if (m_client >= 0) ::shutdown(m_client, SHUT_WR);  // the receiver sees the end
        if (m_receiver.joinable()) m_receiver.join();
        if (m_client >= 0) ::close(m_client);
        if (m_server >= 0) ::close(m_server);
    }
    // The receiving thread's id (for sched_setaffinity).
    long ReceiverTid() const { return m_receiverTid.load(); }
    // One message of the size given at Open, answered.
    bool Send(const uint8_t* data) {
        uint8_t ack = 1;
        return SendAll(m_client, data, m_message) && RecvAll(m_client, &ack, 1) && ack == 0;
    }

private:
    void Receive() {
        m_receiverTid.store(long(::syscall(SYS_gettid)));
        std::vector<uint8_t> buf(m_message);
        for (;;) {
            uint8_t ack = RecvAll(m_server, buf.data(), m_message) ? 0 : 1;
            if (!SendAll(m_server, &ack, 1) || ack) return;
        }
    }
    size_t m_message = 0;
    int m_client = -1, m_server = -1;
    std::thread m_receiver;
    std::atomic<long> m_receiverTid{0};
};

}  // namespace rawtcp
