// The python3-pyftpdlib test server (tests/ftp_server.py) as a child process: started on
// 127.0.0.1 with a free port, stopped when the object goes.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace mestest {

class FtpServer {
public:
    FtpServer(const std::string& root, const std::string& user, const std::string& password) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        const std::string script = testsupport::SourceDir() + "/integration/mes/tests/ftp_server.py";
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), user.c_str(), password.c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        // The port line, within 20 s.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        close(out[0]);
        m_port = std::atoi(line.c_str());
    }
    ~FtpServer() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) {
            // Closing its input stops it; a server that hangs is ended after 5 s.
            for (int i = 0; i < 50; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
                usleep(100000);
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

}  // namespace mestest
