// Starting another program with its output on a pipe (the console bench starts the
// simulated programmers this way; tests start the shipped programs).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace proc {

// Starts exe with args (without argv[0]) and this process's environment; its standard
// output, and its standard error when withErrors, go to a pipe whose read end *readFd
// receives (the caller closes it). The process id, or -1 (then no descriptor is left open).
// endWithParent: the child is sent SIGTERM when the calling thread ends, however it ends
// (kill -9 included); call it from the thread that lives as long as the child should.
pid_t SpawnWithOutput(const std::string& exe, const std::vector<std::string>& args, bool withErrors, int* readFd,
                      bool endWithParent = false);

}  // namespace proc
