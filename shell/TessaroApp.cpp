#include "shell/TessaroApp.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"
#include "foundation/ui/UiText.h"
#include "foundation/RemoteSink.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/Branding.h"
#include "shell/OEMShellBranding.h"
#include "shell/core/OEMBranding.h"
#include "shell/LogView.h"
#include "shell/MesRoad.h"
#include "shell/OperationHook.h"
#include "shell/ServerWindow.h"
#include "run/RunServices.h"

namespace {
// Services of an app that was given none (tests that start the app in their own process):
// no crash handler and no temporary-file clean-up in a test program.
RunServiceOptions OwnServiceOptions() {
    RunServiceOptions o;
    o.CrashDump = false;
    o.CleanStaleTemp = false;
    return o;
}
}  // namespace

CTessaroApp::CTessaroApp(CRunServices* services) : m_services(services) {
    if (!m_services) {
        m_ownServices = std::make_unique<CRunServices>(OwnServiceOptions());
        m_services = m_ownServices.get();
    }
    // The log module's state is made before the loaded project's object, so it outlives
    // it at exit (the project closes its log while it goes).
    GetMainLogPath();
}
CTessaroApp::~CTessaroApp() { ExitInstance(); }

int CTessaroApp::LoadLanguage() {
    // [Language] CurLang straight from the settings file, before any window is made.
    CString lang;
    GlbSetting::ReadCurLang(lang);
    if (!QCoreApplication::instance()) return 1;
    const bool loaded = InstallLanguage(lang.str());
    DebugTrace("Language: %s (Project = %s)\n", loaded && lang == "Chinese" ? "Chinese" : "English",
               UiText("Project").toUtf8().constData());
    if (loaded) return 1;
    // The start goes on in English; an operator is told, a run without one logs it.
    DebugTrace("%s\n", kLoadLanguageFailed);
    if (GetPrompt()) GetPrompt()->Ask(MB_OK | MB_ICONERROR, kLoadLanguageFailed);
    else GetDevMng().Log(LOG_ERROR, "%s", kLoadLanguageFailed);
    return 0;
}

bool CTessaroApp::InitInstance(const std::string& commandLine) {
    // Every service of the run, whatever the mode (a second start does nothing); the
    // settings are read there, once per start.
    m_services->Start();
    LoadLanguage();
    CDevMng& mng = GetDevMng();
    // The edition's branding object ([OEM] OEMName) and the shell's texts and pictures
    // over it, unless another branding has been installed already.
    InstallOEMBranding();
    mng.CreateOEM(mng.m_setting.OEMName.GetString());
    if (&ShellBranding() == &DefaultShellBranding()) {
        m_branding = std::make_unique<COEMShellBranding>();
        SetShellBranding(m_branding.get());
    }
    DebugTrace("Cmdline=%s\n", commandLine.c_str());
    m_plan = PlanStartup(commandLine, mng.m_setting);
    if (m_plan.Mode == StartMode::Server) {
        if (m_plan.ServerWindow) {
            CreateMainFrame();
            mng.m_setting.WindowEn = 1;
            // A remote client starts this run: the operator works in the client's window,
            // which keeps the focus.
            ShowBehindOperator(*m_frame, true);
            m_frame->StatusBar()->SetPaneText(QStringLiteral("Server Mode"));
            // The operator sees at a glance that a remote client drives this window.
            m_frame->setWindowTitle(m_frame->windowTitle() + QStringLiteral(" - Server Mode"));
        }
        if (!Server) {
            std::fprintf(stderr, "tessaro: %s\n", kServerUnavailable);
            mng.Log(LOG_ERROR, "%s", kServerUnavailable);
            m_exitCode = 2;
            return false;
        }
        m_serverRan = true;
        m_exitCode = Server(commandLine, m_frame != nullptr);
        return true;
    }
    CreateMainFrame();
    m_frame->showMaximized();
    if (m_plan.Sites == SiteStart::ScanAndConnect) {
        CMainFrame* frame = m_frame.get();
        QMetaObject::invokeMethod(frame, [frame] { frame->OnAutoScanConnect(); }, Qt::QueuedConnection);
    } else if (m_plan.Sites == SiteStart::SiteManager) {
        if (QAction* a = m_frame->FindAction(ID_SITE_MANAGER)) a->trigger();
    }
    return true;
}

void CTessaroApp::CreateMainFrame() {
    // The report, the loaded project's links and the per-chip services are the run's
    // services (started in InitInstance, before any site is prepared).
    m_services->Start();
    // The shutdown asks nothing while the remote-control service runs.
    if (!Hooks.ServerRunning) Hooks.ServerRunning = [] { return ServerRunning != 0; };
    // Job commands open the operation window over the main window.
    if (!Hooks.RunOperationWindow)
        Hooks.RunOperationWindow = [this](uint32_t code) {
            CMainFrame* frame = m_frame.get();
            ::RunOperationWindow(code, frame, m_services->Download(),
                                 frame ? frame->Hooks().RunSiteManager : nullptr, &m_services->Report());
        };
    m_frame = std::make_unique<CMainFrame>(Hooks);
    CLogView* view = m_frame->LogView();
    LoadLogSetting();
    PurgeOldLogDirs();
    const QDateTime now = QDateTime::currentDateTime();
    CString day;
    // A fresh program folder has no log root yet.
    fsx::MakeDirs(GetLogRootPath().str());
    if (CreateLogDayDir(now.toString(QStringLiteral("yyyy-MM-dd")).toStdString().c_str(), day) == -40)
        view->FormatLine(LOG_ERROR, "Sorry, Can't Find Log Path %s", day.GetString());
    const std::string path =
        day.str() + now.toString(QStringLiteral("'/log_'HH-mm-ss'.html'")).toStdString();
    ProjInfo().OpenLogFile(path.c_str(), view);
    m_frame->StatusBar()->UpdateClock();
    m_frame->StatusBar()->SetPaneText(QStringLiteral("Demo Mode"));
    const std::string version = "Tessaro-Norvane Build Version " + ShellBranding().BuildVersion().toStdString();
    GetDevMng().Log(LOG_NORMAL, "Software Version : %s", version.c_str());
    CreateVeltraMes();
    // The MES road of the main window (project loaders, Veltra login and scan, job hooks).
    InstallShellMes(*m_frame);
}

void CTessaroApp::CreateVeltraMes() { m_services->StartMes(); }

void CTessaroApp::ExitInstance() {
    m_frame.reset();
    ParkViewSink();
    // The services of an app that made its own end with it (the MES object too); the
    // program ends its own after this.
    if (m_ownServices) m_ownServices->End();
    if (m_branding && &ShellBranding() == m_branding.get()) SetShellBranding(nullptr);
    m_branding.reset();
}
