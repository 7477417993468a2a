// snserver-sim: the serial-number server double as a program, for manual runs and the demo.
//   snserver-sim [--ip A] [--port N] [--params FILE] [--silent] [--split] [--run-seconds N]
// Prints "port N" once listening, serves until the time is up (default: until killed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/snserver-sim/SnServerSim.h"

int main(int argc, char** argv) {
    std::string ip = "127.0.0.1";
    int port = 0;
    long seconds = -1;
    snsim::Config config;
    bool silent = false, split = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--ip") && v) {
            ip = v, ++i;
        } else if (!strcmp(a, "--port") && v) {
            port = atoi(v), ++i;
        } else if (!strcmp(a, "--run-seconds") && v) {
            seconds = atol(v), ++i;
        } else if (!strcmp(a, "--params") && v) {
            std::ifstream f(v);
            std::stringstream ss;
            ss << f.rdbuf();
            if (!f) {
                fprintf(stderr, "cannot read %s\n", v);
                return 2;
            }
            config.Parameters = ss.str(), ++i;
        } else if (!strcmp(a, "--silent")) {
            silent = true;
        } else if (!strcmp(a, "--split")) {
            split = true;
        } else {
            fprintf(stderr, "usage: %s [--ip A] [--port N] [--params FILE] [--silent] [--split] [--run-seconds N]\n",
                    argv[0]);
            return strcmp(a, "--help") ? 2 : 0;
        }
    }
    snsim::Server server(config);
    server.SetSilent(silent);
    server.SetSplitWrites(split);
    if (!server.Start(ip, port)) {
        fprintf(stderr, "cannot listen on %s:%d\n", ip.c_str(), port);
        return 1;
    }
    printf("port %d\n", server.Port());
    fflush(stdout);
    for (long s = 0; seconds < 0 || s < seconds; ++s) std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
