// tessaro: the operator program. SIGTERM and SIGINT close the main window as File > Exit
// does (the whole shutdown order runs).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <string>

#include "platform/Prompt.h"
#include "shell/QtLeakSuppressions.h"
#include "shell/TessaroApp.h"

namespace {
int g_signalFds[2] = {-1, -1};
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalFds[0], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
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
