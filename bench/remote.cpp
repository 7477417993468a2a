// QueryStatus calls per second through our client library against the program in server
// mode (no site connected: the command's look-up, its refusal and the dropped Output
// callback), from one client thread. Baseline, measured in the same run on the same
// connection and communicator settings: Ice's empty operation (ice_ping) on the server
// object. Goal: at least 10,000 calls/s and 0.8 of the baseline. Rounds of a fixed count
// of calls interleave the two (bench/Rounds.h); the headline is the median of the rounds'
// ratios, so that a burst of load, which falls on one round, moves it little.
// Usage: bench_remote [calls per pass, default 2000] [rounds, default 31] [tessaro executable]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RmtServer/client/RmtClient.h"
#include "bench/Rounds.h"

namespace {

// Seconds for `calls` calls.
template <class F>
double TimeCalls(long calls, F call) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
    const long calls = argc > 1 ? std::max(100L, std::atol(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;
    const std::string exe = argc > 3 ? argv[3] : DefaultExe();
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
    TimeCalls(calls, query);
    TimeCalls(calls, ping);
    const benchrounds::Result res =
        benchrounds::Interleaved(rounds, [&] { return TimeCalls(calls, query); }, [&] { return TimeCalls(calls, ping); });
    client.stopServer();
    if (wrong || !res.Ok) {
        std::fprintf(stderr, "bench remote: %d QueryStatus calls gave an unexpected result\n", wrong);
        return 1;
    }
    std::printf("ice_ping baseline: %.0f calls/s (median of %d rounds of %ld calls)\n", double(calls) / res.Base, rounds, calls);
    std::printf("QueryStatus:       %.0f calls/s\n", double(calls) / res.Ours);
    std::printf("bench remote: %.2f\n", res.Ratio);
    return 0;
}
