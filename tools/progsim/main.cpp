// progsim: simulated programmers for benches without hardware. Each site listens on its own
// loopback address and the programmer port, answers commands, drives jobs with requests
// and records what it received.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteCommands.h"

using namespace progsim;

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler; main looks at it every 100 ms.
static volatile std::sig_atomic_t g_stop = 0;
static void OnSignal(int) { g_stop = 1; }

// The option names are matched in main and the --fault keys in ParseFault, while --site keys go
// through ApplySiteKey; a change in any of them needs its line here too.
static const char* kHelp =
    "Usage: progsim [options]\n"
    "Serves simulated programmers, each on its own loopback address and TCP port 61808.\n"
    "\n"
    "Options:\n"
    "  --site SPEC       add a site; SPEC is key=value pairs separated by commas:\n"
    "                      ip=127.0.0.N   listen address (loopback only; default 127.0.0.<n+1>)\n"
    "                      port=P         TCP port (default 61808; 0 picks a free port)\n"
    "                      sockets=1|8    socket count of the programmer type (default 8)\n"
    "                      sn=TEXT        serial number (default SIM0000000<n>)\n"
    "                      alias=TEXT     alias (default Site<n>)\n"
    "                      fw=TEXT        firmware version (default V1.00)\n"
    "                      model=TEXT     device type text\n"
    "                      codes=A:B:...  per-socket result code of job commands (0 passes)\n"
    "                      chipsize=N     bytes a job reads or writes (default 65536)\n"
    "                      slice=N        bytes per buffer request (default 65536)\n"
    "                      keepalive=MS   progress interval during long work (default 3000)\n"
    "                      jobstatus=S    final status byte of job commands (default 0)\n"
    "                      failstatus=1   a job with a failed socket ends with status 1\n"
    "                      jobms=MS       extra work time of each job command\n"
    "                      statusword=W   flag word of the status query (command 16;\n"
    "                                     default 0x10000 all chips out, 0x100000 all\n"
    "                                     chips in, 0x100 or 0x1000 start requested)\n"
    "                      startpresses=N the start request is added to the first N\n"
    "                                     status words (the start button pressed N\n"
    "                                     times); startflag=W the flag (default 0x100)\n"
    "                      snlog=PATH     append each programmed serial number\n"
    "                                     (\"<site sn> <socket> <index>\") to PATH\n"
    "                      dropafterreport=N  the Nth Program job closes the\n"
    "                                     connection after its sockets reported\n"
    "                      other keys are kept for command handlers; the identity\n"
    "                      commands read fwdate, enter, state, oldsettings=1, sdjson,\n"
    "                      btmboard, btmuid and uidfail (tools/progsim/SiteCommands.h)\n"
    "  --config FILE     read sites from FILE: a [site] line starts a site, followed by\n"
    "                    key=value lines with the keys of --site; # starts a comment\n"
    "  --fault SPEC      misbehave on a command, on every site or on site=N (1-based):\n"
    "                      cmd=CODE|any   the command (required)\n"
    "                      status=S       final reply status byte\n"
    "                      delay=MS       wait before the final reply\n"
    "                      keepalive=0|1  send progress during the delay (default 1)\n"
    "                      drop=1         close the connection instead of answering\n"
    "                      dropmid=1      send half a reply frame, then close\n"
    "                      silent=1       never answer\n"
    "                      lendelta=N     add N to the reply packet's length field\n"
    "                      total=N        write N as the reply's transfer total\n"
    "  --run-seconds N   stop after N seconds (default: run until SIGINT or SIGTERM)\n"
    "  --record FILE     on exit, write every received command as 'site code paramlen'\n"
    "  --help            show this text\n";

// Splits at commas, then each item at its first '=': "sn=A=B,port=0" gives sn with "A=B" and port
// with "0". An item without '=' gets an empty value. Order and repeated keys are kept, and a value
// cannot itself contain a comma.
static std::vector<std::pair<std::string, std::string>> SplitSpec(const std::string& spec) {
    std::vector<std::pair<std::string, std::string>> kv;
    std::stringstream ss(spec);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) kv.emplace_back(item, "");
        else kv.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return kv;
}

// Fills *f key by key, so after a false return it may be partly set; main exits in that case.
// *siteIndex stays 0, meaning every site, unless site= is given. Keys may come in any order, and a
// repeated key overwrites the earlier value.
static bool ParseFault(const std::string& spec, int* siteIndex, uint32_t* code, Fault* f, std::string* error) {
    bool haveCmd = false;
    *siteIndex = 0;
    for (auto& [k, v] : SplitSpec(spec)) {
        long long n = 0;
        // Every value must be a number, with "any" for cmd as the one exception. Base 0 takes hex
        // as well, so cmd=0x19 and cmd=25 name the same command; an empty value or trailing text
        // such as "5x" is an error. Values are then narrowed to their field: status=0x1FF keeps
        // 0xFF.
        if (k != "cmd" || v != "any") {
            char* end = nullptr;
            n = std::strtoll(v.c_str(), &end, 0);
            if (v.empty() || *end) {
                *error = "bad value in --fault: " + k + "=" + v;
                return false;
            }
        }
        if (k == "cmd") {
            *code = v == "any" ? kAnyCommand : uint32_t(n);
            haveCmd = true;
        } else if (k == "site") *siteIndex = int(n);
        else if (k == "status") f->Status = int(n & 0xFF);
        else if (k == "delay") f->DelayMs = uint32_t(n);
        else if (k == "keepalive") f->DelayKeepAlive = n != 0;
        else if (k == "drop") f->Drop = n != 0;
        else if (k == "dropmid") f->DropMidFrame = n != 0;
        else if (k == "silent") f->Silent = n != 0;
        else if (k == "lendelta") f->LengthDelta = int(n);
        else if (k == "total") f->TotalOverride = uint32_t(n);
        else {
            *error = "unknown key in --fault: " + k;
            return false;
        }
    }
    // A fault without a command would have nothing to attach to, so cmd is required even if all
    // other keys are good.
    if (!haveCmd) *error = "--fault needs cmd=";
    return haveCmd;
}

// Reads all options, builds the sites, applies the faults, starts the sites, waits, then stops and
// writes the record. Exit status 2 means bad options, 1 a site that could not start, and 0 a
// normal end or --help.
int main(int argc, char** argv) {
    std::vector<SiteConfig> configs;
    std::vector<std::string> faultSpecs;
    long runSeconds = -1;
    std::string recordPath;
    std::string error;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument by moving the loop's own index, so the loop does not see it
        // again as an option. Ends the program with status 2 if there is none.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "progsim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--site") {
            SiteConfig c;
            size_t n = configs.size() + 1;
            c.Ip = "127.0.0." + std::to_string(n + 1);
            c.SN = "SIM" + std::to_string(10000000 + n);
            c.Alias = "Site" + std::to_string(n);
            // The keys of SPEC are applied in order over these defaults; the first one rejected
            // ends the program.
            for (auto& [k, v] : SplitSpec(next())) {
                if (!ApplySiteKey(c, k, v, &error)) {
                    std::fprintf(stderr, "progsim: %s\n", error.c_str());
                    return 2;
                }
            }
            configs.push_back(std::move(c));
        } else if (a == "--config") {
            if (!LoadSiteConfigs(next(), &configs, &error)) {
                std::fprintf(stderr, "progsim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--fault") {
            // Only stored here and parsed once the sites exist, so --fault may stand before the
            // --site it refers to.
            faultSpecs.push_back(next());
        } else if (a == "--run-seconds") {
            runSeconds = std::strtol(next().c_str(), nullptr, 10);
        } else if (a == "--record") {
            recordPath = next();
        } else {
            std::fprintf(stderr, "progsim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (configs.empty()) {
        std::fprintf(stderr, "progsim: no site given (use --site or --config; see --help)\n");
        return 2;
    }

    // Held by pointer so that a site's address stays fixed while the vector grows: the identity
    // and tool states are looked up by that address.
    std::vector<std::unique_ptr<SimSite>> sites;
    for (SiteConfig& c : configs) sites.push_back(std::make_unique<SimSite>(c));
    for (const std::string& spec : faultSpecs) {
        int siteIndex = 0;
        uint32_t code = 0;
        Fault f;
        if (!ParseFault(spec, &siteIndex, &code, &f, &error)) {
            std::fprintf(stderr, "progsim: %s\n", error.c_str());
            return 2;
        }
        // 0 sets the fault on every site. Otherwise the number is 1-based, so site=2 matches s =
        // 1, and a number above the count of sites matches none.
        for (size_t s = 0; s < sites.size(); s++)
            if (siteIndex == 0 || size_t(siteIndex) == s + 1) sites[s]->SetFault(code, f);
    }
    // Installed before the first site starts, so a signal during start-up is remembered and ends
    // the wait loop at its first check.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (auto& s : sites) {
        // One site that fails to start ends the whole program, unlike discovery below, whose
        // failure is only reported.
        if (!s->Start(&error)) {
            std::fprintf(stderr, "progsim: %s\n", error.c_str());
            return 1;
        }
        // The port is asked from the running site rather than its configuration, because port=0
        // lets the system pick one that is known only after Start.
        std::printf("progsim: site %s (%s, %u sockets) on %s:%u\n", s->Config().SN.c_str(), s->Config().Alias.c_str(),
                    s->Config().Sockets, s->Config().Ip.c_str(), unsigned(s->Port()));
    }
    // Network discovery (UDP 61809) for every site; without it the sites still serve TCP.
    progsim::Discovery discovery;
    {
        // These pointers do not own the sites. discovery is declared after the sites vector, so it
        // is destroyed first and does not outlive what it was given.
        std::vector<SimSite*> raw;
        for (auto& s : sites) raw.push_back(s.get());
        if (!progsim::StartDiscovery(discovery, raw, &error))
            std::fprintf(stderr, "progsim: no network discovery: %s\n", error.c_str());
    }
    // Output to a pipe or file is buffered in full, so without the flush a script waiting for the
    // site lines would not see them until exit.
    std::fflush(stdout);
    // Counts ticks of 100 ms: --run-seconds 3 makes 30 of them. The default of -1 never runs out,
    // and 0 stops at once. Sleeping in short ticks also bounds how long a signal waits to be
    // noticed.
    for (long waited = 0; !g_stop && (runSeconds < 0 || waited < runSeconds * 10); waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Discovery goes first, so the sites are no longer announced while they shut down. The sites
    // stop before the record is written, so that the lists read below are final.
    discovery.Stop();
    for (auto& s : sites) s->Stop();
    if (!recordPath.empty()) {
        std::ofstream out(recordPath);
        // Sites are numbered from 1, as in --fault: a release command (25) without parameters
        // received by the second site is written as "2 25 0". Lines are grouped by site, not
        // ordered by time across sites.
        for (size_t i = 0; i < sites.size(); i++)
            for (const Record& r : sites[i]->Commands()) out << (i + 1) << ' ' << r.Code << ' ' << r.ParamLen << '\n';
    }
    return 0;
}
