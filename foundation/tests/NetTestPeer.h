// A raw TCP peer on 127.0.0.1 (port 0) for the socket and event-push tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// Opens a listening TCP socket on loopback so that a test can play the remote end of a connection.
// The constructor lets the kernel choose the port, which the test reads through Port; Accept then
// hands out the descriptors that ReadUpTo and Send work on. The object owns those descriptors, so
// a test must not close them itself.
class TestListener {
public:
    explicit TestListener(int backlog = 8) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_fd, backlog);
        // Only getsockname tells which port bind picked; it arrives in network byte order.
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~TestListener() {
        for (int c : m_clients) ::close(c);
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    // An accepted connection (closed with the listener), or -1 after timeoutMs.
    int Accept(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) m_clients.push_back(c);
        return c;
    }
    // Reads until n bytes arrived, the peer closed or timeoutMs passed without data.
    static std::string ReadUpTo(int fd, size_t n, int timeoutMs = 5000) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            // Never asks for more than is missing, so later bytes stay queued for the next call.
            ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, size_t(r));
        }
        return out;
    }
    static void Send(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test process.
            ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return;
            done += size_t(w);
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};
