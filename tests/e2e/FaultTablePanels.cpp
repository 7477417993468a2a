// The operation window's panels as a front of the fault table (tests/e2e/fault_table.py):
// the operator program's main window and its services (CTessaroApp, the composition root),
// run offscreen in this process. The sites are the simulated programmers the script
// started; the project is made for them, numbered with the reference step generator, and
// loaded through the Project button; Automatic > Connect opens the K handler double's line
// and Program opens the operation window, whose panels run the handler's lot by themselves.
//
// usage: fault-table-panels --pty PATH --sites SN,SN,... [--lot-wait S]
//                           [--sn-server up|refuse|silent|offline] [--reload 1] [--veltra FTPROOT]
// --sn-server: a serial-number server double on loopback, connected as the operator's
// dialog connects it, that refuses every record, never answers a record, or is off-line
// for the first chip loads and back (connected again) for the rest. --reload 1: after the
// lot, the project is loaded again through the Project button before Automatic > Disconnect.
// --veltra FTPROOT: the Veltra MES as the program installs it ([MES] in the settings, its
// ini, library and FTP server made ready by the script): the project is made on the MES FTP
// server; the operator logs in, the Project button scans the first connected site's product
// (the sites connect in the order given), the MES road downloads and loads the project and
// runs its first command (Program); every job's end asks for the site's next product. Each
// scan is answered "<site>-J<n>", n the number of the job it comes before; a failed job is
// reported when asked ("mes scan <SN>", "mes failure reported").
//
// Prints, for the script: "panel <SN> <pass> <fail>" per panel, "totals <pass> <fail>
// <total>", "lot ended" or "lot not ended", the run's report as JSON between "report begin" and
// "report end", "reloaded 1|0", and the server's records ("server records N").
// Exit 0 when the run got as far as the window's end.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/sites/DevMng.h"
#include "foundation/Checksum.h"
#include "integration/mes/ui/MesDialogs.h"
#include "jobs/JobServices.h"
#include "jobs/reports/Reporter.h"
#include "jobs/ui/OperationWnd.h"
#include "jobs/ui/SitePanel.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNClient.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ChipInfo.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"
#include "run/RunServices.h"
#include "shell/JobCmdTable.h"
#include "shell/MainFrame.h"
#include "shell/MesRoad.h"
#include "shell/OperationHook.h"
#include "shell/ProjBars.h"
#include "shell/TessaroApp.h"
#include "shell/tests/QtTestApp.h"
#include "console/BenchFlow.h"
#include "tools/snserver-sim/SnServerSim.h"

namespace {

// Every question the windows ask gets its safe answer; each is printed.
class PrintingPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        std::printf("asked: %s\n", text.c_str());
        std::fflush(stdout);
        return SafeAnswer(style);
    }
};

QAction* ToolbarAction(QToolBar* bar, const QString& text) {
    for (QAction* a : bar->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// The reference step generator on a new progress file, as the console bench binds it.
bool BindSteps(const std::string& file) {
    CMultiChipSN& sn = TheSNProvider();
    sn.Reset();
    sn.SetChipName(ProjInfo().m_ChipData.m_ChipInfo.strChipName);
    sn.SetRange(1, 1000000);
    sn.SetProgramIndex(1);
    const std::string block = benchflow::StepGeneratorBlock(1, 1);
    sn.SetConfigBlock(block.data(), uint32_t(block.size()));
    if (!sn.LoadSNGenerator("SNStep") || sn.CallPreLoad() != 0) return false;
    fsx::MakeDirs(fsx::DirName(file));
    return sn.SaveSNCFile(file.c_str()) && sn.SaveBreakPoint();
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// The Veltra MES windows, answered as the operator does (GUI thread). Until ready, the
// operator has no product to scan (the login's own scan is declined).
class VeltraOperator {
public:
    explicit VeltraOperator(const std::vector<std::string>& sites) : m_sites(sites) {}
    bool ready = false, loggedIn = false, again = false;
    int declined = 0;

    int Answer(QDialog& d) {
        if (auto* login = dynamic_cast<CDlgVeltraLogin*>(&d)) {
            login->OperatorEdit()->setText(QStringLiteral("op1"));
            login->StationEdit()->setText(QStringLiteral("ST01"));
            login->OnOk();
            loggedIn = d.result() == QDialog::Accepted;
        } else if (auto* scan = dynamic_cast<CDlgVeltraSNScan*>(&d)) {
            // Before the project is on the MES server the operator has nothing to scan.
            const std::string site = SiteOf(d);
            if (!ready || site.empty()) {
                ++declined;
                d.reject();
            } else {
                std::string& last = m_last[site];
                // A site's first scan in the window comes after its first job.
                int& n = m_scans[site];
                if (n == 0 && CurrentOperationWindow()) n = 1;
                if (!again || last.empty()) last = site + "-J" + std::to_string(++n);
                const std::string sn = last;
                scan->SNEdit()->setText(QString::fromStdString(sn));
                scan->ToolEdit()->setText(QStringLiteral("TOOL-7"));
                scan->OnOk();
                std::printf("mes scan %s %d\n", sn.c_str(), d.result() == QDialog::Accepted);
            }
        } else if (auto* report = dynamic_cast<CDlgVeltraErrReport*>(&d)) {
            report->ReportButton()->click();
            std::printf("mes failure reported\n");
        } else if (dynamic_cast<CDlgVeltraProductInfo*>(&d)) {
            d.accept();
        } else {
            d.reject();
        }
        return d.result();
    }

private:
    // The site the scan window is for: its read-only site field.
    std::string SiteOf(QDialog& d) const {
        for (QLineEdit* e : d.findChildren<QLineEdit*>()) {
            const std::string text = e->text().toStdString();
            if (e->isReadOnly() && std::find(m_sites.begin(), m_sites.end(), text) != m_sites.end()) return text;
        }
        return {};
    }
    std::vector<std::string> m_sites;
    std::map<std::string, int> m_scans;   // GUI thread only
    std::map<std::string, std::string> m_last;
};

}  // namespace

int main(int argc, char** argv) {
    std::string pty, serverMode, ftpRoot;
    std::vector<std::string> sites;
    int lotWait = 60;
    bool reload = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--pty") pty = v;
        else if (a == "--sites") sites = Split(v);
        else if (a == "--lot-wait") lotWait = std::max(1, std::atoi(v.c_str()));
        else if (a == "--sn-server") serverMode = v;
        else if (a == "--reload") reload = v == "1";
        else if (a == "--veltra") ftpRoot = v;
        else {
            std::fprintf(stderr, "fault-table-panels: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (pty.empty() || sites.empty()) {
        std::fprintf(stderr, "usage: fault-table-panels --pty PATH --sites SN,... [--lot-wait S] [--sn-server MODE]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestApp();
    PrintingPrompt prompt;
    SetPrompt(&prompt);
    const std::string home = fsx::ProgramFolder();

    // The serial-number server double, before the program reads where it listens.
    std::unique_ptr<snsim::Server> server;
    if (!serverMode.empty()) {
        server = std::make_unique<snsim::Server>();
        if (!server->Start()) {
            std::fprintf(stderr, "fault-table-panels: the serial-number server double did not start\n");
            return 1;
        }
        if (serverMode == "refuse") server->SetRefuseRecords(true);
        if (serverMode == "silent") server->SetReplyFault(8, {snsim::ReplyFault::Missing, 0});
    }

    int code = 0;
    {
        CTessaroApp app;
        app.Hooks.RunSiteManager = [] {};
        if (!app.InitInstance("")) return 1;
        CMainFrame* frame = app.MainFrame();
        VeltraOperator veltra(sites);
        const bool veltraMes = !ftpRoot.empty();
        if (veltraMes) {
            CShellMes* road = ShellMes();
            if (!road || !GetDevMng().m_pMESVeltra) {
                std::fprintf(stderr, "fault-table-panels: the Veltra MES is not installed\n");
                return 1;
            }
            road->RunModal = [&veltra](QDialog& d) { return veltra.Answer(d); };
        }
        CDevMng& mng = GetDevMng();
        NetScanOptions loopback = mng.GetNetScanOptions();
        loopback.BroadcastAddr = "127.255.255.255";
        loopback.BindAddr = "127.0.0.1";
        mng.SetNetScanOverride(&loopback);
        mng.m_setting.SensorInterval = 50;
        // In the order given: the first connected site is the one the MES login scans.
        int connected = 0;
        if (mng.ScanNet() == 0)
            for (const std::string& sn : sites) connected += mng.ConnectSite(nullptr, CString(sn.c_str())) == 0;
        std::printf("connected %d\n", connected);
        if (connected != int(sites.size())) return 1;
        frame->ShowConnectedCount();

        // Project > the Project button, the file chosen.
        StdMesCfg mes;
        mes.Load();
        benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(mes.strKestroPath.str());
        spec.ImageSize = 64 * 1024;
        spec.DevType = mng.GetConnectedDevType().str();
        spec.ExtraOpCfg |= CHIPOP_SNALLOWED;
        const std::string project = fsx::Join(veltraMes ? ftpRoot : home, "projects/faults.kxp");
        std::string error;
        if (benchflow::BuildProject(spec, project, &error) != 0) {
            std::fprintf(stderr, "fault-table-panels: %s\n", error.c_str());
            return 1;
        }
        if (veltraMes) {
            // The MES's record of every product names this project with the checksum of its
            // buffer (the image the bench's projects carry).
            std::string image(spec.ImageSize, '\0');
            for (uint64_t i = 0; i < image.size(); i++) image[i] = char(benchflow::ImageByte(i));
            const uint32_t checksum = Crc32Buffer(image.size(), image.data());
            char record[128];
            std::snprintf(record, sizeof record, "1\nfaults.kxp\n%X\nFault table\n\n\n",
                          unsigned(checksum));
            if (!fsx::WriteFileAtomic(fsx::Join(home, "veltra_double.txt"), record)) return 1;
        }
        // The project bar says on the GUI thread when a load of its own ended (the frame's
        // toolbar is rebuilt there): the driver waits for that and the bar's idle worker,
        // never reading the project's state the loader writes.
        CProjInfoBar* bar = frame->ProjectBar();
        int loads = 0;
        bool stepsBound = false;
        const std::function<void()> frameLoaded = bar->ProjectLoaded;
        // The numbers are bound once the first load is in, before anything the load starts
        // (an MES's first command) runs a job.
        bar->ProjectLoaded = [&loads, &stepsBound, bar, home, frameLoaded] {
            if (!stepsBound && bar->LastLoadResult() == 0) {
                stepsBound = BindSteps(fsx::Join(home, "demo/panels_sn.snc"));
                if (!stepsBound) std::fprintf(stderr, "fault-table-panels: the step generator cannot be bound\n");
            }
            if (frameLoaded) frameLoaded();
            ++loads;
        };
        const auto loadThroughBar = [&] {
            const int before = loads;
            bar->OnProject();
            return PumpUntil([&] { return loads > before && !bar->IsLoading(); }, 30000) && bar->LastLoadResult() == 0;
        };
        bar->ChooseFile = [&] { return QString::fromStdString(project); };
        // With the MES, the Project button is its scan: the project loads after the handler
        // is connected.
        if (!veltraMes && (!loadThroughBar() || !stepsBound)) return 1;

        // The operator's Connect in the serial-number server dialog.
        CSNClientMng& client = CSNClientMng::GetInstance();
        if (server) {
            client.SetEndpoint("127.0.0.1", server->Port());
            const bool up = client.StartClient();
            std::printf("sn server connected %d\n", int(up));
            if (serverMode == "offline") {
                server->DropClients();
                server->Stop();
            }
        }

        // Automatic > Connect.
        QAction* connect = frame->FindAction(ID_AUTO_CONNECT);
        if (!connect || !connect->isEnabled()) {
            std::fprintf(stderr, "fault-table-panels: Automatic > Connect is not there\n");
            return 1;
        }
        connect->trigger();
        PumpUntil([] { return false; }, 300);

        // Program: the operation window runs the lot by itself. The lot ends when the
        // handler's line closes (the script's double ends after its lot).
        QAction* program = ToolbarAction(frame->JobToolBar(), QStringLiteral("Program"));
        if (!veltraMes && (!program || !program->isEnabled())) return 1;
        bool ended = false, back = false;
        const auto start = std::chrono::steady_clock::now();
        QTimer driver;
        driver.setInterval(50);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            COperationWnd* wnd = CurrentOperationWindow();
            if (ended && veltraMes && wnd && wnd->isVisible() && wnd->InitFinished() && wnd->Control().IsAllSitesIdle()) {
                // The MES's first command after a later load: the lot is over, it closes.
                wnd->OnExit();
                if (wnd->isVisible()) wnd->done(QDialog::Rejected);
                return;
            }
            if (!wnd || !wnd->isVisible() || ended) return;
            const int total = wnd->TotalText("Total").toInt();
            if (serverMode == "offline" && !back && total >= 17) {
                // Back after the first chip loads: the operator connects again.
                back = server->Start("127.0.0.1", server->Port()) && client.Reconnect();
                std::printf("sn server back %d\n", int(back));
            }
            const bool idle = wnd->Control().IsAllSitesIdle();
            const bool lotDone = idle && std::getenv("FAULT_TABLE_LOT") &&
                                 fsx::Exists(std::getenv("FAULT_TABLE_LOT"));
            const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(lotWait);
            if ((lotDone || late) && idle) {
                ended = true;
                std::printf("%s\n", lotDone ? "lot ended" : "lot not ended");
                for (CSitePanel* p : wnd->Panels())
                    std::printf("panel %s %s %s\n", p->Site()->SN.GetString(),
                                p->CounterText("Pass").toUtf8().constData(),
                                p->CounterText("Fail").toUtf8().constData());
                std::printf("totals %s %s %s\n", wnd->TotalText("Pass").toUtf8().constData(),
                            wnd->TotalText("Fail").toUtf8().constData(), wnd->TotalText("Total").toUtf8().constData());
                wnd->OnExit();
                if (wnd->isVisible()) wnd->done(QDialog::Rejected);
            }
        });
        driver.start();
        if (veltraMes) {
            // The login (and its scan, declined: the handler was not connected yet), then the
            // Project button: the first site's scan, the download, the load and the MES's
            // first command, Program, which opens the window.
            if (!PumpUntil([&] { return veltra.loggedIn && veltra.declined > 0; }, 10000)) {
                std::fprintf(stderr, "fault-table-panels: no MES login\n");
                return 1;
            }
            veltra.ready = true;
            bar->OnProject();
            if (!PumpUntil([&] { return loads > 0 && !bar->IsLoading(); }, 60000) || bar->LastLoadResult() != 0 ||
                !stepsBound) {
                std::fprintf(stderr, "fault-table-panels: the MES's project did not load\n");
                return 1;
            }
            PumpUntil([&] { return ended && !(CurrentOperationWindow() && CurrentOperationWindow()->isVisible()); },
                      (lotWait + 90) * 1000);
            veltra.again = true;   // a later scan is of the product still on the site
        } else {
            program->trigger();   // returns once the window closed
        }
        if (!veltraMes) driver.stop();
        if (!ended) code = 1;
        // The run's report, as the composition root keeps it (built off the GUI thread: it
        // asks the connected programmers for their adapter counters).
        {
            CString json;
            std::atomic<bool> built{false};
            std::thread builder([&] {
                app.Services().Report().BuildReportJson(json);
                built = true;
            });
            PumpUntil([&] { return built.load(); }, 30000);
            builder.join();
            std::printf("report begin\n%s\nreport end\n", json.GetString());
        }
        if (reload) {
            // The operator loads the project again after the lot, the handler still connected.
            const bool again = loadThroughBar();
            PumpUntil([] { return false; }, 300);
            std::printf("reloaded %d\n", int(again));
            if (!again) code = 1;
        }
        // (With the MES the reload runs its first command too: the driver closes that window.)
        PumpUntil([&] { return !(CurrentOperationWindow() && CurrentOperationWindow()->isVisible()); }, 30000);
        driver.stop();
        frame->FindAction(ID_AUTO_DISCONNECT)->trigger();
        frame->close();
        app.ExitInstance();
    }
    if (server) std::printf("server records %zu\n", server->Recorded().size());
    SetPrompt(nullptr);
    return code;
}
