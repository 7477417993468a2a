#include "platform/Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace proc {

namespace {

// fork and exec, the child ending with this thread: only async-signal-safe calls between
// the two.
pid_t SpawnBoundToParent(const char* exe, char* const* argv, int writeFd, int readFd, bool withErrors) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The end of the parent (a crash, kill -9 and a clean end alike) ends the child.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    // The parent may keep stop signals blocked for a thread of its own: the child takes them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(writeFd, STDOUT_FILENO) < 0) _exit(127);
    if (withErrors && dup2(writeFd, STDERR_FILENO) < 0) _exit(127);
    close(readFd);
    if (writeFd != STDOUT_FILENO && writeFd != STDERR_FILENO) close(writeFd);
    execve(exe, argv, environ);
    _exit(127);
}

}  // namespace

pid_t SpawnWithOutput(const std::string& exe, const std::vector<std::string>& args, bool withErrors, int* readFd,
                      bool endWithParent) {
    if (readFd) *readFd = -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    if (endWithParent) {
        if (access(exe.c_str(), X_OK) != 0) {
            close(fds[0]);
            close(fds[1]);
            return -1;
        }
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = SpawnBoundToParent(exe.c_str(), argv.data(), fds[1], fds[0], withErrors);
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return -1;
        }
        if (readFd) *readFd = fds[0];
        else close(fds[0]);
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return -1;
    }
    if (readFd) *readFd = fds[0];
    else close(fds[0]);
    return pid;
}

}  // namespace proc
