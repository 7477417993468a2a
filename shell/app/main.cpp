// tessaro: the operator program. SIGTERM and SIGINT close the main window as File > Exit
// does (the whole shutdown order runs). "tessaro /Server Port=<n> [Demo=] [CharCode=]"
// serves the remote-control interface instead, until SIGTERM or SIGINT: headless (no
// display needed) unless [OCX] WindowEn=1 shows the main window in server mode.
// Both modes start the same services of the run first (run/RunServices.h) and end
// them after their front, before the log they write to closes.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#include <string>

#if TESSARO_WITH_SERVER
#include <IceUtil/CtrlCHandler.h>

#include "RmtServer/ServerMode.h"
#include "shell/app/ServerFront.h"
#endif
#include "devices/sites/DevMng.h"
#include "platform/Prompt.h"
#include "shell/QtLeakSuppressions.h"
#include "shell/TessaroApp.h"
#include "run/RunServices.h"

namespace {
int g_signalFds[2] = {-1, -1};
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalFds[0], &c, 1);
}
}  // namespace


int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    const bool server = commandLine.find("/Server") != std::string::npos;
#if TESSARO_WITH_SERVER
    // Before any thread starts: the handler takes SIGINT and SIGTERM for every thread.
    std::optional<IceUtil::CtrlCHandler> ctrlC;
    if (server) ctrlC.emplace();
#endif
    // Every service of the run, the crash dump first, whatever the mode.
    CRunServices services;
    services.Start();
#if TESSARO_WITH_SERVER
    if (server) ctrlC->setCallback([](int) { PostServerQuit(); });
    // With [OCX] WindowEn=1 the server mode shows the main window (below).
    if (server && GetDevMng().m_setting.WindowEn == 0) {
        const int rc = RunHeadlessServer(commandLine, services);
        // The services end before the log they write to.
        services.End();
        CloseServerLog();
        return rc;
    }
#endif
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tessaro"));
    signal(SIGPIPE, SIG_IGN);
    CQtPrompt prompt;
    SetPrompt(&prompt);

    CTessaroApp tessaro(&services);
#if TESSARO_WITH_SERVER
    tessaro.Server = [&tessaro](const std::string& line, bool) { return RunWindowServer(line, tessaro); };
#endif
    if (!tessaro.InitInstance(commandLine)) {
        tessaro.ExitInstance();
        services.End();
        SetPrompt(nullptr);
        return tessaro.ExitCode() ? tessaro.ExitCode() : 1;
    }
    if (tessaro.ServerModeRan()) {
        tessaro.ExitInstance();
        services.End();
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
    // The services end after the front, before the log they write to.
    services.End();
    SetPrompt(nullptr);
    return rc;
}
