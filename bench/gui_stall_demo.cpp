// The demo client's scene of bench_gui_stall (a program of its own: the client's window
// classes share names with the operator program's): both services started on their
// `tessaro /Server` processes over eight `progsim` sites, then Scan And Connect on each;
// prints "scene demo: <ms> ms", the GUI thread's longest stall during the scans.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <string>
#include <vector>

#include "RmtServer/client/RmtClient.h"
#include "bench/GuiStall.h"
#include "demo/ui/DemoWindows.h"
#include "demo/ui/NVSvcDemoDlg.h"
#include "tools/progsim/Launch.h"

using namespace guistall;
using namespace democlient;

namespace {

// The demo client: both services started on their servers, then Scan And Connect on each.
double SceneDemo() {
    const std::string home = ProgramFolder();
    const std::string build = BuildDir();
    std::vector<std::string> args;
    for (int i = 0; i < 8; ++i)
        args.insert(args.end(), {"--site", "ip=127.0.37." + std::to_string(i + 2) +
                                               ",sockets=8,keepalive=200,sn=DMO3700" + std::to_string(i + 1) +
                                               ",alias=DC" + std::to_string(i + 1)});
    const pid_t sim = progsim::StartAndWait(build + "/bin/progsim", args, 30000);
    if (sim <= 0) Fail("progsim");
    WriteFile(fsx::Join(home, "TessaroCfg.ini"),
              "[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n");
    const int port1 = rmtclient::FreeLoopbackPort();
    int port2 = rmtclient::FreeLoopbackPort();
    for (int i = 0; i < 10 && port2 == port1; ++i) port2 = rmtclient::FreeLoopbackPort();
    WriteFile(fsx::Join(home, "DemoCfg.ini"),
              "[Config]\nServerPath=" + build + "/bin/tessaro\nSvc1ProjPath=\nSvc1SitesToConnect=DC1|DC2|DC3|DC4|\n"
              "Svc2ProjPath=\nSvc2SitesToConnect=DC5|DC6|DC7|DC8|\nSvc1Port=" + std::to_string(port1) +
              "\nSvc2Port=" + std::to_string(port2) + "\n");
    int sites = 0;
    double worst = 0;
    {
        democlient::SetMessageHook([](const QString&, unsigned) { return IDOK; });
        democlient::SetInfoHook([](const QString&) {});
        CNVSvcDemoDlg dlg;
        dlg.resize(1010, 1060);
        dlg.show();
        for (int i = 0; i < 2; ++i) dlg.OnStartStop(i);
        if (dlg.Svc(0).Started != 1 || dlg.Svc(1).Started != 1) Fail("the demo client's servers");
        Pump([] { return false; }, 1000);
        StallMeter meter;
        meter.Start();
        for (int i = 0; i < 2; ++i) dlg.OnSiteScanAndConnect(i);
        Pump([] { return false; }, 500);
        worst = meter.Stop();
        sites = int(dlg.Svc(0).Sites.size() + dlg.Svc(1).Sites.size());
        for (int i = 0; i < 2; ++i) dlg.OnStartStop(i);
        democlient::SetMessageHook(nullptr);
        democlient::SetInfoHook(nullptr);
    }
    kill(sim, SIGTERM);
    for (int i = 0; i < 100 && waitpid(sim, nullptr, WNOHANG) != sim; ++i) usleep(50 * 1000);
    kill(sim, SIGKILL);
    waitpid(sim, nullptr, WNOHANG);
    std::printf("demo: %d sites scanned and connected by the two services\n", sites);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const double worst = SceneDemo();
    std::printf("scene demo: %.0f ms (the GUI thread's most CPU between two pings: %.0f ms)\n", worst,
                StallMeter::LongestWork());
    std::fflush(stdout);
    std::_Exit(0);
}
