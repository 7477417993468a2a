#include "shell/TessaroApp.h"

#include <QAction>
#include <QDateTime>
#include <cstdio>

#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "shell/Branding.h"
#include "shell/OEMShellBranding.h"
#include "shell/core/OEMBranding.h"
#include "shell/LogView.h"
#include "shell/MesRoad.h"
#include "shell/OperationHook.h"
#include "integration/handlers/AutoLink.h"
#include "perchip/security/SecuritySolutionMng.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/uidlog/UIDLog.h"
#include "project/LoadedProjectLink.h"
#if TESSARO_WITH_MES
#include "integration/mes/Veltra.h"
#endif

CTessaroApp::CTessaroApp() {
    // The log module's state is made before the loaded project's object, so it outlives
    // it at exit (the project closes its log while it goes).
    GetMainLogPath();
}
CTessaroApp::~CTessaroApp() { ExitInstance(); }

int CTessaroApp::LoadLanguage() {
    CString lang;
    GlbSetting::ReadCurLang(lang);
    if (lang == "Chinese") DebugTrace("%s\n", "Load Language Resource Dll Failed");
    return 1;
}

bool CTessaroApp::InitInstance(const std::string& commandLine) {
    LoadLanguage();
    CDevMng& mng = GetDevMng();
    mng.m_setting.Load();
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
            m_frame->showNormal();
            m_frame->StatusBar()->SetPaneText(QStringLiteral("Server Mode"));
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
    // The report record and the loaded project's links exist before any site is prepared.
    CReporter::Instance();
    m_link = std::make_unique<CLoadedProjectLink>(ProjInfo());
    // The loaded project's per-chip services and the handler links by protocol name.
    sndata::InstallSerialNumberServices(ProjInfo());
    fsx::MakeDirs(fsx::ProgramFolder() + "/log/UID");   // where the UID log writes
    InstallUIDLog(ProjInfo());
    InstallSecuritySolution(ProjInfo());
    InstallHandlerFactory();
    // Job commands open the operation window over the main window.
    if (!Hooks.RunOperationWindow)
        Hooks.RunOperationWindow = [this](uint32_t code) {
            CMainFrame* frame = m_frame.get();
            ::RunOperationWindow(code, frame, m_link ? m_link->Download() : nullptr,
                                 frame ? frame->Hooks().RunSiteManager : nullptr);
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

void CTessaroApp::CreateVeltraMes() {
#if TESSARO_WITH_MES
    CDevMng& mng = GetDevMng();
    if (mng.m_setting.GetMESManu() != "Veltra" || mng.m_pMESVeltra) return;
    CMESVeltraImpl* mes = CreateMESVeltra(&mng);
    if (!mes) return;
    mng.m_pMESVeltra = mes;
    ProjInfo().m_pMESVeltra = mes;
    m_veltra = mes;
#endif
}

void CTessaroApp::ExitInstance() {
    m_frame.reset();
    ParkViewSink();
    m_link.reset();
    // The MES object of this run goes with it (a downloaded project file too).
    if (m_veltra) {
        CDevMng& mng = GetDevMng();
        if (ProjInfo().m_pMESVeltra == m_veltra) ProjInfo().m_pMESVeltra = nullptr;
        if (mng.m_pMESVeltra == m_veltra) {
            mng.m_pMESVeltra = nullptr;
            delete m_veltra;
        }
        m_veltra = nullptr;
    }
    if (m_branding && &ShellBranding() == m_branding.get()) SetShellBranding(nullptr);
    m_branding.reset();
}
