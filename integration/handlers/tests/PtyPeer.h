// The far end of a serial line for the handler tests: a pseudo-terminal whose slave side
// the link opens as its port (mapped onto a COM number) while the test reads and writes
// the master side, by hand or from a scripted handler thread.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "integration/handlers/SerialPort.h"

namespace handlertest {

inline int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Polls cond every 10 ms for at most waitMs.
inline bool WaitFor(const std::function<bool()>& cond, int waitMs = 3000) {
    const int64_t end = NowMs() + waitMs;
    while (!cond()) {
        if (NowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// CPU time (user and system) the whole test process used so far, in ms.
inline double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1000.0 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1000.0;
}

class PtyPeer {
public:
    // Opens the pair and maps COM port `port` onto the slave.
    explicit PtyPeer(int port) : m_port(port) {
        char name[128] = {};
        termios tio{};
        cfmakeraw(&tio);
        if (openpty(&m_master, &m_slave, name, &tio, nullptr) == 0) {
            m_path = name;
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
            SetComPortDevice(port, m_path);
        }
    }
    ~PtyPeer() {
        SetComPortDevice(m_port, "");
        if (m_master >= 0) close(m_master);
        if (m_slave >= 0) close(m_slave);
    }
    bool Ok() const { return m_master >= 0; }
    // Closes the far end, as an unplugged adapter or a handler switched off: the link's side
    // reads a hang-up from now on.
    void CloseLine() {
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
        m_slave = m_master = -1;
    }
    const std::string& Path() const { return m_path; }
    int Slave() const { return m_slave; }

    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    void Write(const std::string& text) { Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    void Write(const uint8_t* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(m_master, data + done, length - done);
            if (n > 0) done += size_t(n);
            else if (!Wait(POLLOUT, 1000)) return;
        }
    }
    // Up to `count` bytes, as many as arrive within waitMs.
    std::vector<uint8_t> Read(size_t count, int waitMs = 3000) {
        std::vector<uint8_t> out;
        const int64_t end = NowMs() + waitMs;
        while (out.size() < count) {
            uint8_t b[256];
            const ssize_t n = ::read(m_master, b, std::min(sizeof b, count - out.size()));
            if (n > 0) {
                out.insert(out.end(), b, b + n);
                continue;
            }
            const int64_t left = end - NowMs();
            if (left <= 0 || !Wait(POLLIN, int(left))) break;
        }
        return out;
    }
    // One line up to and including its CR; empty when none arrives within waitMs.
    std::string ReadLine(int waitMs = 3000) {
        const int64_t end = NowMs() + waitMs;
        while (true) {
            const size_t cr = m_pending.find('\r');
            if (cr != std::string::npos) {
                std::string line = m_pending.substr(0, cr + 1);
                m_pending.erase(0, cr + 1);
                return line;
            }
            char b[256];
            const ssize_t n = ::read(m_master, b, sizeof b);
            if (n > 0) {
                m_pending.append(b, size_t(n));
                continue;
            }
            const int64_t left = end - NowMs();
            if (left <= 0 || !Wait(POLLIN, int(std::min<int64_t>(left, 50)))) {
                if (NowMs() >= end) return std::string();
            }
        }
    }
    // Everything that arrives within waitMs.
    std::vector<uint8_t> Drain(int waitMs) {
        std::vector<uint8_t> out;
        const int64_t end = NowMs() + waitMs;
        while (NowMs() < end) {
            uint8_t b[256];
            const ssize_t n = ::read(m_master, b, sizeof b);
            if (n > 0) out.insert(out.end(), b, b + n);
            else Wait(POLLIN, 20);
        }
        return out;
    }

private:
    int m_port;
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::string m_pending;

    bool Wait(short events, int ms) {
        pollfd p{m_master, events, 0};
        return poll(&p, 1, ms) > 0;
    }
};

}  // namespace handlertest
