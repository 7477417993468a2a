// A fake automation host application for the S link tests, all on 127.0.0.1 and port 0:
// its command port answers each packet with an acknowledgement, its task port takes the
// task text, and it sends its own commands to the link's listener.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/handlers/SProtocol.h"

namespace handlertest {

inline int ListenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline bool WaitIn(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Reads up to n bytes within ms.
inline std::vector<uint8_t> RecvSome(int fd, size_t n, int ms) {
    std::vector<uint8_t> out;
    while (out.size() < n && WaitIn(fd, ms)) {
        uint8_t b[256];
        const ssize_t r = ::recv(fd, b, std::min(sizeof b, n - out.size()), 0);
        if (r <= 0) break;
        out.insert(out.end(), b, b + r);
    }
    return out;
}

class FakeAutoApp {
public:
    std::atomic<int> ackStatus{0};
    std::atomic<bool> hang{false};      // accept and never answer
    std::atomic<char> taskAnswer{'0'};
    // The next n packets: refused (acknowledged with status 1), or read and the
    // connection closed without an acknowledgement (a dropped connection).
    std::atomic<int> refuseNext{0};
    std::atomic<int> dropNext{0};

    FakeAutoApp() {
        m_cmdFd = ListenLoopback(m_cmdPort);
        m_taskFd = ListenLoopback(m_taskPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeAutoApp() {
        m_stop = true;
        m_thread.join();
        ::close(m_cmdFd);
        ::close(m_taskFd);
    }
    int CommandPort() const { return m_cmdPort; }
    int TaskPort() const { return m_taskPort; }

    std::vector<std::vector<uint8_t>> Packets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets;
    }
    // The packets acknowledged with status 0.
    std::vector<std::vector<uint8_t>> Taken() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_taken;
    }
    std::vector<std::string> Tasks() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_tasks;
    }

    // Sends one packet to the link's listener and returns the acknowledgement bytes.
    static std::vector<uint8_t> Command(int port, const std::vector<uint8_t>& packet, int waitMs = 3000) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<uint8_t> ack;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
            ack = RecvSome(fd, 6, waitMs);
        }
        ::close(fd);
        return ack;
    }

private:
    int m_cmdFd = -1, m_cmdPort = 0, m_taskFd = -1, m_taskPort = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packets;
    std::vector<std::vector<uint8_t>> m_taken;
    std::vector<std::string> m_tasks;
    std::thread m_thread;

    void Run() {
        while (!m_stop) {
            pollfd p[2] = {{m_cmdFd, POLLIN, 0}, {m_taskFd, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) Serve(::accept(m_cmdFd, nullptr, nullptr), false);
            if (p[1].revents & POLLIN) Serve(::accept(m_taskFd, nullptr, nullptr), true);
        }
    }
    void Serve(int fd, bool task) {
        if (fd < 0) return;
        if (hang) {
            // Keep the connection open and silent until the link gives up.
            while (!m_stop) {
                if (!WaitIn(fd, 50)) continue;
                uint8_t b[256];
                if (::recv(fd, b, sizeof b, 0) <= 0) break;
            }
            ::close(fd);
            return;
        }
        if (task) {
            std::string text;
            while (WaitIn(fd, 2000)) {
                char c;
                if (::recv(fd, &c, 1, 0) != 1 || c == '\0') break;
                text += c;
            }
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_tasks.push_back(text);
            }
            const char answer = taskAnswer.load();
            ::send(fd, &answer, 1, MSG_NOSIGNAL);
        } else {
            std::vector<uint8_t> head = RecvSome(fd, 4, 2000);
            if (head.size() == 4) {
                std::vector<uint8_t> rest = RecvSome(fd, size_t(head[3]) + 1, 2000);
                head.insert(head.end(), rest.begin(), rest.end());
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_packets.push_back(head);
                }
                if (dropNext > 0) {
                    --dropNext;
                    ::close(fd);
                    return;
                }
                uint8_t status = uint8_t(ackStatus.load());
                if (refuseNext > 0) {
                    --refuseNext;
                    status = 1;
                }
                if (status == 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_taken.push_back(head);
                }
                const std::vector<uint8_t> ack = MakeSAPacket(head[2], &status, 1);
                ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
            }
        }
        // Let the link read the answer before the connection goes.
        WaitIn(fd, 1000);
        ::close(fd);
    }
};

}  // namespace handlertest
