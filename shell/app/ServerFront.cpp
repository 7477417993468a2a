#include "shell/app/ServerFront.h"

#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <vector>

#include "RmtServer/IceServerApp.h"
#include "RmtServer/ServerMode.h"
#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"
#include "foundation/ui/UiText.h"
#include "platform/Prompt.h"
#include "shell/ServerWindow.h"
#include "shell/TessaroApp.h"
#include "shell/app/ServerDemo.h"
#include "run/RunServices.h"

namespace {

// The server mode's options; false (after saying why) when they cannot be read.
bool ReadServerOptions(const std::string& commandLine, ServerModeParam& param) {
    CString why;
    if (ParseServerCmdLine(param, commandLine.c_str(), &why)) return true;
    DebugTrace("Parser Cmdline para error!\n");
    fprintf(stderr, "tessaro: %s\n", why.GetString());
    return false;
}

// What the run's services give the remote-control service: the loaded project as downloads
// see it, the serial numbers of remote jobs and the report.
void UseRunServices(ServerModeParam& param, CRunServices& services) {
    param.Project = services.Download();
    param.SerialNumbers = &services.JobSerialNumbers();
    param.Report = &services.Report();
}

}  // namespace

int RunHeadlessServer(const std::string& commandLine, CRunServices& services) {
    ServerModeParam param;
    if (!ReadServerOptions(commandLine, param)) return 1;
    // The MES objects report through the log of the run, open by then. A translation that
    // does not read is logged as the windowed start tells it (the texts stay English).
    param.OnLogOpen = [&services] {
        CString lang;
        GlbSetting::ReadCurLang(lang);
        if (!LanguageReads(lang.str())) GetDevMng().Log(LOG_ERROR, "%s", kLoadLanguageFailed);
        services.StartMes();
    };
    UseRunServices(param, services);
    const int rc = RunServerMode(param) == 0 ? 0 : 1;
    // A long command a client started still runs on the loaded project and the sites.
    if (ServerWorkStillRuns()) services.EndProcessKeepingServices(1, "a remote command still runs");
    return rc;
}

int RunWindowServer(const std::string& commandLine, CTessaroApp& tessaro) {
    ServerModeParam param;
    if (!ReadServerOptions(commandLine, param)) return 1;
    CMainFrame* frame = tessaro.MainFrame();
    param.MainWnd = frame;
    UseRunServices(param, tessaro.Services());
    // Remote jobs drive the operation window the frame shows for them. Never freed: a
    // remote-job worker may still hold it after the mode ended (it then does nothing).
    auto* window = new CServerWindowLink(frame, param.Project, param.Report);
    static std::vector<CServerWindowLink*>* const kept = new std::vector<CServerWindowLink*>();
    kept->push_back(window);   // still reachable: kept on purpose, not lost
    param.Window = window;
    DebugTrace("Run Under Server Mode\n");
    // A remote client drives this run: questions of the workers are logged and take the safe
    // answer, as without a window, instead of waiting for an operator.
    SetPrompt(nullptr);
    QPointer<CMainFrame> alive(frame);
    SetServerQuitHook([alive] {
        QMetaObject::invokeMethod(qApp, [alive] {
            if (alive && alive->isVisible()) alive->close();
            qApp->quit();
        }, Qt::QueuedConnection);
    });
    const int start = StartServerMode(param);
    // Demo mode: the operator chooses each demo socket's next result and the job length.
    std::unique_ptr<CDlgServerDemo> demo;
    if (param.DemoEn == 1) {
        // With the main window as its parent, so that closing the main window ends the mode.
        demo = std::make_unique<CDlgServerDemo>(GetIceServerApp().Demo(), frame);
        demo->show();
    }
    qApp->setQuitOnLastWindowClosed(true);
    qApp->exec();
    SetServerQuitHook(nullptr);
    window->Close();
    demo.reset();
    DebugTrace("Tessaro: Close Window====\n");
    const int end = EndServerMode();
    // A long command a client started still runs on the loaded project and the sites.
    if (ServerWorkStillRuns()) tessaro.Services().EndProcessKeepingServices(1, "a remote command still runs");
    return start == 0 && end == 0 ? 0 : 1;
}
