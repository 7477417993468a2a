// tessaro: the operator program. SIGTERM and SIGINT close the main window as File > Exit
// does (the whole shutdown order runs). "tessaro /Server Port=<n> [Demo=] [CharCode=]"
// serves the remote-control interface headless instead, until SIGTERM or SIGINT: no
// window, so no display is needed.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>

#if TESSARO_WITH_SERVER
#include <IceUtil/CtrlCHandler.h>

#include "RmtServer/ServerMode.h"
#include "foundation/LogMsg.h"
#endif
#if TESSARO_WITH_MES
#include "integration/mes/AdapterSNExport.h"
#include "integration/mes/FtpReader.h"
#include "jobs/reports/ui/ProductionWindows.h"
#endif
#include "platform/Prompt.h"
#include "project/create/EMMCCreate.h"
#include "shell/QtLeakSuppressions.h"
#include "shell/TessaroApp.h"

namespace {
int g_signalFds[2] = {-1, -1};
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalFds[0], &c, 1);
}
}  // namespace

#if TESSARO_WITH_SERVER
// The headless server mode: 0 when it ran and ended well, else 1.
int RunHeadlessServer(const std::string& commandLine) {
    // Before any thread starts: the handler takes SIGINT and SIGTERM for every thread.
    IceUtil::CtrlCHandler ctrlC;
    ServerModeParam param;
    CString why;
    if (!ParseServerCmdLine(param, commandLine.c_str(), &why)) {
        DebugTrace("Parser Cmdline para error!\n");
        fprintf(stderr, "tessaro: %s\n", why.GetString());
        return 1;
    }
    ctrlC.setCallback([](int) { PostServerQuit(); });
    return RunServerMode(param) == 0 ? 0 : 1;
}
#endif

int main(int argc, char** argv) {
    InstallMCardCreation();  // eMMC master-card runs create their projects in the loaded project
#if TESSARO_WITH_MES
    InstallMesFtpReader();   // project loads from "ftp://..." paths
    // The adapter counter window's export of adapter serial numbers to a workbook.
    CDlgAdpInfoSimple::SetExporter([](const CString& path, const CString& model, const CString& date,
                                      const std::vector<CString>& sns, std::vector<std::string>& messages) {
        AdapterExportResult r = ExportAdapterSNs(path, model, date, sns);
        messages = r.Messages;
        return r.Ok;
    });
#endif
#if TESSARO_WITH_SERVER
    {
        std::string commandLine;
        for (int i = 1; i < argc; i++) {
            if (i > 1) commandLine += ' ';
            commandLine += argv[i];
        }
        if (commandLine.find("/Server") != std::string::npos) return RunHeadlessServer(commandLine);
    }
#endif
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tessaro"));
    signal(SIGPIPE, SIG_IGN);
    CQtPrompt prompt;
    SetPrompt(&prompt);

    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    CTessaroApp tessaro;
    if (!tessaro.InitInstance(commandLine)) {
        SetPrompt(nullptr);
        return tessaro.ExitCode() ? tessaro.ExitCode() : 1;
    }
    if (tessaro.ServerModeRan()) {
        SetPrompt(nullptr);
        return tessaro.ExitCode();
    }
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) == 0) {
        auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&tessaro] {
            char c;
            [[maybe_unused]] ssize_t n = read(g_signalFds[1], &c, 1);
            if (CMainFrame* f = tessaro.MainFrame()) f->close();
        });
        struct sigaction sa{};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    app.setQuitOnLastWindowClosed(true);
    const int rc = app.exec();
    tessaro.ExitInstance();
    SetPrompt(nullptr);
    return rc;
}
