// Starting the progsim program from another program (the console bench, tests) and
// waiting until it serves its sites.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace progsim {

// Starts progsim (`exe` with `args`) and waits, at most waitMs, until it says it serves
// every site given with --site: one "progsim: site ..." line per site on its output, once
// the site's sockets and the network discovery are up. Every line it prints meanwhile goes
// to onLine (when given). The process id, or -1 when it did not start or did not say so in
// time (it is then ended).
// endWithParent: progsim ends with the calling thread (proc::SpawnWithOutput).
inline pid_t StartAndWait(const std::string& exe, const std::vector<std::string>& args, int waitMs,
                          const std::function<void(const std::string&)>& onLine = {}, bool endWithParent = false) {
    size_t sites = 0;
    for (const std::string& a : args) sites += a == "--site";
    int out = -1;
    const pid_t pid = proc::SpawnWithOutput(exe, args, false, &out, endWithParent);
    if (pid < 0) return -1;
    std::string text;
    size_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (seen < sites && std::chrono::steady_clock::now() < end) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        char buf[512];
        const ssize_t n = read(out, buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, size_t(n));
        for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
            if (onLine) onLine(text.substr(0, nl));
            seen += text.compare(0, 14, "progsim: site ") == 0;
        }
    }
    close(out);
    if (seen < sites) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace progsim
