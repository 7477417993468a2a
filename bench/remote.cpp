// QueryStatus calls per second through our client library against the program in server
// mode (no site connected: the command's look-up, its refusal and the dropped Output
// callback), from one client thread. Baseline, measured in the same run on the same
// connection and communicator settings: Ice's empty operation (ice_ping) on the server
// object. Goal: at least 10,000 calls/s and 0.8 of the baseline. Both are measured in
// alternating rounds and each keeps its best round, so that a busy machine disturbs the
// ratio less.
// Usage: bench_remote [seconds per measurement, default 2] [tessaro executable]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RmtServer/client/RmtClient.h"

namespace {

template <class F>
double CallsPerSecond(double seconds, F call) {
    auto t0 = std::chrono::steady_clock::now();
    auto until = t0 + std::chrono::duration<double>(seconds);
    long calls = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 100; ++i) call();
        calls += 100;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return calls / s;
}

std::string DefaultExe() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "tessaro";
    std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/')) + "/../bin/tessaro";
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 2.0;
    const std::string exe = argc > 2 ? argv[2] : DefaultExe();
    rmtclient::RmtClient client;
    int r = client.startServer(exe);
    if (r != 0) {
        std::fprintf(stderr, "bench remote: the server did not start (%d): %s\n", r, exe.c_str());
        return 1;
    }
    CSerial request(0);
    request << CString("BENCH-SN");
    auto server = client.server();
    int wrong = 0;
    auto query = [&] {
        if (client.doCmd("QueryStatus", request) != -38) ++wrong;
    };
    auto ping = [&] { server->ice_ping(); };
    // Warm up the connection and both paths.
    CallsPerSecond(0.2, query);
    CallsPerSecond(0.2, ping);
    constexpr int kRounds = 5;
    double base = 0, ours = 0;
    for (int i = 0; i < kRounds; ++i) {
        base = std::max(base, CallsPerSecond(seconds / kRounds, ping));
        ours = std::max(ours, CallsPerSecond(seconds / kRounds, query));
    }
    client.stopServer();
    if (wrong) {
        std::fprintf(stderr, "bench remote: %d QueryStatus calls gave an unexpected result\n", wrong);
        return 1;
    }
    std::printf("ice_ping baseline: %.0f calls/s\n", base);
    std::printf("QueryStatus:       %.0f calls/s\n", ours);
    std::printf("bench remote: %.2f\n", ours / base);
    return 0;
}
