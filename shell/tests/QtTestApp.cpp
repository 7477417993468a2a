/*
 * Gives widget tests one QApplication, made on first use and never deleted, and a time-limited way
 * to run its event loop; call TestApp before building a widget.
 */
#include "shell/tests/QtTestApp.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "shell/QtLeakSuppressions.h"

QApplication& TestApp() {
    static QApplication* app = [] {
        const std::string runtime = fsx::Join(fsx::ProgramFolder(), "xdg-runtime");
        fsx::MakeDirs(runtime);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // QApplication keeps referring to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char name[] = "shell-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool PumpUntil(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return pred();
}
