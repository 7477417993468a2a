// Remote-control payloads: every command of the service's table (those that make files at
// paths the client names excepted) with any payload, in each of the three text charsets, on
// the demo sites. A command answers, whatever the bytes; it never hangs or throws.
#include <cstring>

#include "RmtServer/IceServerApp.h"
#include "project/ProjInfo.h"

// Long commands (a project load) go on running on the service's own thread after the input
// returns, so the fuzzer's check for memory an input left behind would see theirs: that
// check is off for this driver (the other drivers keep it).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The service of the program (its job threads report to it), in demo mode with the
    // default demo sites (a 200 ms job).
    static CIceServerApp* app = [] {
        // The project first: statics end in reverse order, so the service (whose end waits
        // for a load still running on its long-command thread) ends before the project it
        // loads into. The other order ends the process under a running load.
        ProjInfo();
        CIceServerApp* a = &GetIceServerApp();
        a->DemoEn = 1;
        a->LoadDemoCfg();
        return a;
    }();
    if (size < 2) return 0;
    const auto& table = app->CmdTable();
    const std::string name = table[data[0] % table.size()].Name;
    if (name == "CreateProject" || name == "CreateProjectByTemplate") return 0;
    app->CharCode = data[1] % 3;
    RemoteKestro::RmtData request;
    request.Ret = 0;
    request.Data.assign(data + 2, data + size);
    request.DataLen = int32_t(request.Data.size());
    app->DispatchCmd(name, request);
    return 0;
}
