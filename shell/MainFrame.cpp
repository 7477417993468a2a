/*
 * Builds the main window around the log view and turns its menu, tool bar and close events into
 * work for the device manager, the project and the dialogs. Commands are found again by the
 * numeric id stored in each action; a tool bar click comes back as such an id, is looked up in the
 * job table and ends in a dialog, a message or the operation window. Hooks given to the
 * constructor can replace several of these windows, the password question and the program
 * launcher. Closing runs one shutdown sequence through an adapter class, which may refuse; a
 * restart is the same close with a flag set beforehand.
 */
#include "shell/MainFrame.h"

#include "jobs/OperationCtl.h"
#include "foundation/ui/UiText.h"
#include "shell/MesRoad.h"
#include "shell/SiteMenus.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QToolBar>

#include "devices/sites/DevMng.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/ui/SNCfgDialogs.h"
#include "perchip/ui/SNServerDialogs.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "project/ui/ChipDlgWindows.h"
#include "shell/Branding.h"
#include "shell/HandlerTaskDlg.h"
#include "shell/InfoDialogs.h"
#include "shell/LogView.h"
#include "shell/settings/DlgGlbSetting.h"

namespace {
constexpr const char* kNotYet = "Not available in this version yet";
}

// The shutdown as the running program does it.
class CMainFrame::FrameShutdown : public IShutdownSteps {
public:
    // The frame holds this object in Shutdown and passes it to RunShutdown from closeEvent, so m_f
    // refers to the window being closed.
    explicit FrameShutdown(CMainFrame& f) : m_f(f) {}
    // The view belongs to the closing frame, so the log's view sink is parked first and the log
    // then marked as closing. AttachLogView puts the sink back.
    void DetachLogView() override {
        ParkViewSink();
        SetLogClosing(1);
    }
    void AttachLogView() override { RestoreViewSink(); }
    void FreeServerOperationWindow() override {}   // the server's operation window comes with the service
    // A frame without the ServerRunning hook counts as having no server running.
    bool ServerRunning() override { return m_f.m_hooks.ServerRunning && m_f.m_hooks.ServerRunning(); }
    bool AdapterNotifyEnabled() override { return GetDevMng().m_setting.NotifyEn != 0; }
    void ReleaseAdapterNotify() override { GetDevMng().SetAdpNotifyPass(1, 1); }
    bool CountdownCompleted() override { return GetDevMng().IsCountdownCompleted(0); }
    // Numbers of the configured range remain to be handed out (not in file mode).
    bool SNJobUnfinished() override { return TheSNProvider().IsRunUnfinished(); }
    // With no prompt installed nobody can answer, so SafeAnswer picks the reply for this button
    // style and the shutdown does not wait.
    int Ask(unsigned style, const std::string& text) override {
        IPrompt* p = GetPrompt();
        return p ? p->Ask(style, text) : SafeAnswer(style);
    }
    void UnloadSNGenerator() override { TheSNProvider().UnloadSNGenerator(); }
    bool MESEnabled() override { return GetDevMng().m_setting.MESEn != 0; }
    void QuitExcel() override {}   // no Excel automation on this platform
    void SaveReportOnClose() override { ProjInfo().SaveReportOnClose(false); }
    // Stops the pending restart too: a close by the operator within its 500 ms must not be
    // followed by a second close().
    void KillTimers() override {
        m_f.m_clock.stop();
        m_f.m_restartTimer.stop();
    }
    bool AutomaticEnabled() override { return GetDevMng().m_setting.AutoEn != 0; }
    // Disconnects only when an automatic device object exists, but releases the automatic sites in
    // either case. The argument is 0 here, while the menu's Disconnect passes 1 and reports a
    // failure.
    void CloseAutomatic() override {
        CDevMng& mng = GetDevMng();
        if (mng.m_pAutomatic) mng.DisconnectAutomatic(0);
        mng.ReleaseAutoSites(1);
    }
    void ReleaseConnected() override {
        // The operator's close is honoured now: the window goes before the sites are let
        // go, which waits (bounded) for a panel still asking its programmer.
        m_f.hide();
        CDlgSiteCtl::FinishClosedPanels(true);
        GetDevMng().ReleaseAllDev(QUEUE_CONNECTED);
    }
    void ReleaseScanned() override { GetDevMng().ReleaseAllDev(QUEUE_SCANNED); }
    void ClearProject() override { ProjInfo().Clear(); }
    // Counterpart of Hold(false) in the constructor: false is passed when the window starts, true
    // when it goes.
    void RestorePowerTimeouts() override { m_f.m_power.Hold(true); }
    bool RestartRequested() override { return m_f.m_restart; }
    // Clears the request before launching, so a repeated call of RestartRequested cannot ask for a
    // second start. Only the program path is handed on, no arguments.
    void Relaunch() override {
        m_f.m_restart = false;
        if (m_f.m_hooks.Launcher) m_f.m_hooks.Launcher(QCoreApplication::applicationFilePath());
    }

private:
    CMainFrame& m_f;
};

// Joins the parts without separators: version text "V1", Title "Lab" and build "7" give "V1Lab-GUI
// 7". Without custom.ini, or without a Title in it, the middle part is empty. arg() applies to the
// last literal alone, so a "%1" inside the custom title is left as it is.
QString CMainFrame::ComposeTitle(const QString& programFolder) {
    QString custom;
    const std::string ini = fsx::Join(programFolder.toStdString(), "custom.ini");
    if (fsx::IsFile(ini)) custom = QString::fromStdString(GetProfileString(ini, "Config", "Title", "").str());
    return ShellBranding().VersionText() + custom + QStringLiteral("-GUI %1").arg(ShellBranding().BuildVersion());
}

// The order matters. The status bar exists before the log's progress sink refers to it, BuildMenus
// runs before RebuildToolBar because the tool bar is built from m_deviceMenu, and
// ShowAutomaticMenu needs the menu and action that BuildMenus creates.
CMainFrame::CMainFrame(FrameHooks hooks, QWidget* parent) : QMainWindow(parent), m_hooks(std::move(hooks)) {
    // The default launcher starts a detached process, which lives on after this one has ended.
    if (!m_hooks.Launcher)
        m_hooks.Launcher = [](const QString& program) { return QProcess::startDetached(program, QStringList()); };
    // A cancelled dialog returns an empty string, which OnFactoryModeUnprotect takes as "do
    // nothing".
    if (!m_hooks.AskPassword)
        m_hooks.AskPassword = [this](const QString& caption) {
            CDlgPasswdCheck dlg(caption, this);
            return dlg.Run(dlg) == QDialog::Accepted ? dlg.Password() : QString();
        };
    Shutdown = std::make_unique<FrameShutdown>(*this);
    setWindowTitle(ComposeTitle(QString::fromStdString(fsx::ProgramFolder())));
    m_power.Hold(false);
    setWindowIcon(QIcon(ShellBranding().Icon()));

    m_toolbar = new QToolBar(UiText("Jobs"), this);
    m_toolbar->setObjectName(QStringLiteral("JobToolBar"));
    m_toolbar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_status = new CProgStatusBar(this);
    setStatusBar(m_status);
    m_log = new CLogView(this);
    m_log->ProgressSink = [this](uint32_t done, uint32_t total) { m_status->SetProgress(done, total); };
    setCentralWidget(m_log);

    BuildMenus();
    RebuildToolBar();

    // The break puts the project bar in a row of its own under the job buttons.
    addToolBarBreak(Qt::TopToolBarArea);
    m_projDock = new QToolBar(UiText("Project"), this);
    m_projDock->setObjectName(QStringLiteral("ProjectBar"));
    m_projDock->setMovable(false);
    m_projBar = new CProjInfoBar(m_projDock);
    m_projDock->addWidget(m_projBar);
    addToolBar(Qt::TopToolBarArea, m_projDock);
    // A newly loaded project can change which jobs have buttons and whether factory mode is
    // configured. BuildMenus leaves the factory entry disabled, and this is where it becomes
    // usable.
    m_projBar->ProjectLoaded = [this] {
        RebuildToolBar();
        if (QAction* a = FindAction(ID_FACTORY_MODE)) a->setEnabled(ProjInfo().m_FactoryMode.m_bConfigured != 0);
    };

    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, [this] { m_status->UpdateClock(); });
    m_clock.start();
    // The timer first fires after a full second, so the clock is filled in once by hand.
    m_status->UpdateClock();
    m_status->SetPaneText(UiText("Demo Mode"));
    // Leaves half a second between OnRestartRequest and the close. close() passes through
    // closeEvent, so the shutdown can still be refused.
    m_restartTimer.setInterval(500);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] { close(); });

    // BuildMenus adds the Automatic menu whatever the setting; with AutoEn 0 it is taken out here
    // and its position remembered.
    ShowAutomaticMenu(GetDevMng().m_setting.AutoEn != 0);
    resize(1280, 800);
    // A programmer that stops answering (or answers again) changes the count shown.
    QPointer<CMainFrame> self(this);
    // The work is queued to the application object, so the label is changed on the GUI thread
    // whichever thread reports. The guarded pointer is tested only when the queued call runs, as
    // the frame may be gone by then. Until ShowConnectedCount has run once, m_showsCount keeps the
    // pane's first text in place.
    m_answeringListener = GetDevMng().AddAnsweringListener([self] {
        QMetaObject::invokeMethod(
            qApp, [self] { if (self && self->m_showsCount) self->ShowConnectedCount(); }, Qt::QueuedConnection);
    });
}

// The device manager must not keep a callback for a destroyed frame. A call already queued finds
// the guarded pointer null and does nothing.
CMainFrame::~CMainFrame() { GetDevMng().RemoveAnsweringListener(m_answeringListener); }

// The id stored as the action's data is what FindAction searches for, so a command stays reachable
// when its text is translated or changed.
QAction* CMainFrame::AddCommand(QMenu* menu, const char* text, uint32_t id, std::function<void()> fn) {
    QAction* a = menu->addAction(UiText(text));
    a->setData(int(id));
    connect(a, &QAction::triggered, this, [fn] { fn(); });
    return a;
}

// The entry keeps its id but has no handler. Its tool tip appears only in menus with
// setToolTipsVisible(true), and a caller may replace it with a more exact reason, which leaves the
// status tip unchanged.
QAction* CMainFrame::AddUnavailable(QMenu* menu, const char* text, uint32_t id) {
    QAction* a = menu->addAction(UiText(text));
    a->setData(int(id));
    a->setEnabled(false);
    a->setToolTip(QString::fromLatin1(kNotYet));
    a->setStatusTip(QString::fromLatin1(kNotYet));
    return a;
}

// The order of the addMenu and addAction calls is the order on the bar. ShowAutomaticMenu relies
// on positions in it when it puts its menu back.
void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    m_deviceMenu = bar->addMenu(UiText("Device"));
    m_deviceMenu->setToolTipsVisible(true);
    // The project commands all open the project load; only Open Project stays.
    QMenu* project = bar->addMenu(UiText("Project"));
    AddCommand(project, "Open Project...", ID_PROJ_OPEN, [this] {
        // Queued, so the project load starts from the event loop after the menu's triggered signal
        // has been handled.
        QMetaObject::invokeMethod(m_projBar, [this] { m_projBar->OnProject(); }, Qt::QueuedConnection);
    });
    // The programmer software's windows for the loaded project's chip.
    AddCommand(project, "Option...", ID_PROJ_OPTION, [this] { RunOptionWindow(this); });
    AddCommand(project, "Config...", ID_PROJ_CONFIG, [this] { RunConfigWindow(this); });
    // The desktop's way out: the close runs the whole shutdown.
    project->addSeparator();
    AddCommand(project, "Exit", ID_APP_EXIT, [this] { close(); });

    QMenu* util = bar->addMenu(UiText("Utilities"));
    util->setToolTipsVisible(true);
    QAction* factory = AddCommand(util, "Factory Mode Unprotect...", ID_FACTORY_MODE, [this] { OnFactoryModeUnprotect(); });
    factory->setEnabled(false);
    AddCommand(util, "Serial Number...", ID_SERIAL_NUMBER, [this] { RunSNConfigDialog(this); });
    AddCommand(util, "Firmware Update...", ID_FIRMWARE_UPDATE, [this] {
        RunSiteWindow(ID_FIRMWARE_UPDATE, this);
        ShowConnectedCount();   // the update releases the sites it updated
    });
    util->addSeparator();
    AddCommand(util, "Reporter...", ID_REPORTER, [this] { RunSiteWindow(ID_REPORTER, this); });
    util->addSeparator();
    AddCommand(util, "Adapter Information...", ID_ADAPTER_INFO, [this] { RunSiteWindow(ID_ADAPTER_INFO, this); });
    AddCommand(util, "Adapter Counter...", ID_ADAPTER_COUNTER, [this] { RunSiteWindow(ID_ADAPTER_COUNTER, this); });
    util->addSeparator();
    QAction* devmgr = AddUnavailable(util, "PC Device Manager...", ID_PC_DEVICE_MANAGER);
    devmgr->setToolTip(UiText("The system's device manager is not available on this platform"));
    AddCommand(util, "Restart Software", ID_RESTART, [this] { OnRestartSoftware(); });
    AddCommand(util, "SN Setting", ID_SN_SETTING, [this] { RunSNConnectDialog(this); });
    AddCommand(util, "SDCard Test", ID_SDCARD_TEST, [this] { RunSiteWindow(ID_SDCARD_TEST, this); });

    QMenu* sites = bar->addMenu(UiText("Sites"));
    sites->setToolTipsVisible(true);
    // The count is refreshed whichever of the two windows ran, since sites may have been connected
    // or released in it.
    AddCommand(sites, "Manager...", ID_SITE_MANAGER, [this] {
        if (m_hooks.RunSiteManager) m_hooks.RunSiteManager();
        else RunSiteWindow(ID_SITE_MANAGER, this);
        ShowConnectedCount();
    });
    AddCommand(sites, "Log Filter...", ID_LOG_FILTER, [this] { OnLogFilter(); });

    QAction* settings = bar->addAction(UiText("Settings"));
    settings->setData(int(ID_SETTINGS));
    connect(settings, &QAction::triggered, this, [this] { OnSettings(); });

    CString lang;
    GlbSetting::ReadCurLang(lang);
    // Any language other than "English" gets the Chinese label. ShowAutomaticMenu uses the same
    // rule, and the two must agree for the menu to be found by its text.
    m_autoMenu = bar->addMenu(QString::fromUtf8(lang == "English" ? kAutomaticMenuEnglish : kAutomaticMenuChinese));
    // The bar holds the menu through this action; removing and inserting it moves the whole menu
    // with its entries.
    m_autoAction = m_autoMenu->menuAction();
    AddCommand(m_autoMenu, "Connect", ID_AUTO_CONNECT, [this] { OnAutoConnect(); });
    AddCommand(m_autoMenu, "Disconnect", ID_AUTO_DISCONNECT, [this] {
        if (GetDevMng().DisconnectAutomatic(1) != 0)
            GetDevMng().MessageBox(MB_OK | MB_ICONERROR, "%s", "Disconnect automatic device failed");
    });

    QMenu* help = bar->addMenu(UiText("Help"));
    AddCommand(help, "About Tessaro...", ID_APP_ABOUT, [this] { OnAbout(); });
}

// Compares the whole label and returns its position among all entries of the bar, including the
// plain Settings action, or -1 when it is not there.
int CMainFrame::FindTopMenu(const QString& label) const {
    const QList<QAction*> top = menuBar()->actions();
    for (int i = 0; i < top.size(); i++)
        if (top[i]->text() == label) return i;
    return -1;
}

// Looks at the bar's own plain actions and the direct entries of each menu, not at deeper
// submenus. Actions without data read as id 0, which is why separators and the menus' own actions
// are left out of the comparison.
QAction* CMainFrame::FindAction(uint32_t id) const {
    for (QAction* top : menuBar()->actions()) {
        if (top->data().toInt() == int(id) && !top->menu()) return top;
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (!a->isSeparator() && a->data().toInt() == int(id)) return a;
    }
    return nullptr;
}

// Returns 0 only when asked to hide a menu that is already hidden, otherwise 1. The title is set
// before the search, so the lookup also works after a language change. With the bar as BuildMenus
// lays it out, Automatic is at 5: hiding stores 5, Help moves up to 5, and showing inserts the
// menu before Help again.
int CMainFrame::ShowAutomaticMenu(bool show) {
    CString lang;
    GlbSetting::ReadCurLang(lang);
    const QString label = QString::fromUtf8(lang == "English" ? kAutomaticMenuEnglish : kAutomaticMenuChinese);
    m_autoMenu->setTitle(label);
    const int pos = FindTopMenu(label);
    if (!show) {
        if (pos < 0) return 0;
        m_autoPos = pos;
        menuBar()->removeAction(m_autoAction);
        return 1;
    }
    if (pos < 0 && m_autoPos >= 0) {
        const QList<QAction*> top = menuBar()->actions();
        // If the remembered position is now past the end, the null pointer makes insertAction
        // append.
        QAction* before = m_autoPos < top.size() ? top[m_autoPos] : nullptr;
        menuBar()->insertAction(before, m_autoAction);
        m_autoPos = -1;
    }
    return 1;
}

void CMainFrame::RebuildToolBar() {
    std::vector<JobButtonState> states;
    // Without button states the present tool bar is left as it is.
    if (!CProjToolBar::GetJobButtonStates(states)) return;
    m_builder.BuildFromMenu(m_toolbar, m_deviceMenu, states, [this](uint32_t id) { OnJobCommand(id); });
}

// Handles the id from a tool bar button. Id 0 is rejected like an unknown one, even if the table
// has an entry for it, and a known job whose button is disabled is dropped silently.
void CMainFrame::OnJobCommand(uint32_t menuId) {
    const JobCmdEntry* e = FindJobCmdByMenuId(menuId);
    if (!e || menuId == 0) {
        ProjInfo().Log(LOG_NORMAL, "Click Cmd=0x%x,Unknow", unsigned(menuId));
        ProjInfo().MessageBox(MB_OK, "Click Cmd=0x%x,Unknow", unsigned(menuId));
        return;
    }
    if (!m_builder.IsEnabled(menuId)) return;
    ExecCmd(*e);
}

// Returns -3 for an unsupported command and 0 otherwise, also when no operation window is
// installed and only a warning is logged. Only the Job action leaves the switch and reaches the
// code below it.
int CMainFrame::ExecCmd(const JobCmdEntry& entry) {
    const JobCmdTarget t = JobTargetForIndex(entry.Index);
    switch (t.Action) {
    case JobAction::NotSupported:
        ProjInfo().MessageBox(MB_OK, "ExecCmd=%d not support yet", int(entry.Index));
        return -3;
    case JobAction::None:
        return 0;
    case JobAction::ChipInfo: {
        CDlgChipInfo dlg(ProjInfo(), this);
        dlg.exec();
        return 0;
    }
    case JobAction::Job:
        break;
    }
    // A job starts with the whole log in view.
    if (m_log->FilterMode() != 1) m_log->ApplyFilter(QStringLiteral("All"), false);
    if (m_hooks.RunOperationWindow) m_hooks.RunOperationWindow(t.JobCode);
    else GetDevMng().Log(LOG_WARNING, "The operation window (job 0x%X) is not available in this version yet", t.JobCode);
    return 0;
}

// Four connected sites of which one is silent give "3 Sites Connected, 1 Not Answering". The two
// counts come from separate calls and may change in between, so the minimum keeps the answering
// number from going below zero. Calling this also lets the answering listener update the pane from
// now on.
void CMainFrame::ShowConnectedCount() {
    m_showsCount = true;
    const int n = GetDevMng().GetSiteCount(QUEUE_CONNECTED);
    // Sites whose programmer does not answer are not counted as connected; they are named apart.
    const int silent = std::min(n, GetDevMng().GetSiteCountNotAnswering());
    const int answering = n - silent;
    QString text = (answering == 1 ? UiText("%1 Site Connected") : UiText("%1 Sites Connected")).arg(answering);
    if (silent > 0) text += UiText(", %1 Not Answering").arg(silent);
    if (n > 0) m_status->SetPaneText(text);
    else m_status->SetPaneText(UiText("Demo Mode"));
}

void CMainFrame::OnAutoScanConnect() {
    GetDevMng().AutoScanAndConnect();
    // When the scan connects nothing, the pane keeps its text and no project is asked for.
    if (GetDevMng().GetSiteCount(QUEUE_CONNECTED) == 0) return;
    ShowConnectedCount();
    // A table MES asks for its project at once: the Project button.
    const CString manu = GetDevMng().m_setting.GetMESManu();
    if (manu == "Ambrel" || manu == "Excel MES")
        QMetaObject::invokeMethod(m_projBar, [bar = m_projBar] { bar->OnProject(); }, Qt::QueuedConnection);
}

void CMainFrame::OnVeltraLogin() {
    if (CShellMes* mes = ShellMes()) mes->OnVeltraLogin();
}

void CMainFrame::OnVeltraSNScan() {
    if (CShellMes* mes = ShellMes()) mes->OnVeltraSNScan();
}

// The flag is read by the shutdown steps, not here. A second request within the 500 ms only starts
// the timer again, so one close follows.
void CMainFrame::OnRestartRequest() {
    m_restart = true;
    m_restartTimer.start();
}

void CMainFrame::OnRefreshProjectInfo() { m_projBar->RefreshProjectInfo(); }

void CMainFrame::OnSettings() {
    bool restart = false;
    CDlgGlbSetting dlg(GetDevMng().m_setting, this);
    // The callback writes to a local variable, which works because the dialog ends inside this
    // function.
    dlg.RequestRestart = [&restart] { restart = true; };
    if (dlg.exec() == QDialog::Accepted) ShowAutomaticMenu(GetDevMng().m_setting.AutoEn != 0);
    // The restart asked for by a language change starts once the dialog is gone.
    if (restart) QMetaObject::invokeMethod(this, [this] { OnRestartRequest(); }, Qt::QueuedConnection);
}

// The task string stays empty unless the protocol is "SProtocal" and its machine type is in the
// list of types that need task data. Only then is the operator asked, and a cancelled task dialog
// gives up the whole connection.
void CMainFrame::OnAutoConnect() {
    CDevMng& mng = GetDevMng();
    CString task;
    if (mng.m_setting.AutoProtocal == "SProtocal") {
        const CString& mach = mng.m_setting.SProtocal.MachType;
        const auto& types = mng.m_setting.SProtocal.NeedTransTaskDataMachType;
        if (std::find(types.begin(), types.end(), mach) != types.end()) {
            CDlgSProtocalTask dlg(&mng, this);
            if (CDlgSProtocalTask::Runner()(dlg) != QDialog::Accepted) {
                mng.MessageBox(MB_OK, "%s", "Task Setting had been canceled");
                return;
            }
            task = dlg.GetTaskString();
        } else {
            mng.Log(LOG_NORMAL, "%s Don't Need To Transfer Task To AutoApp", mach.GetString());
        }
    }
    mng.Log(LOG_NORMAL, "CmdString: %s", task.GetString());
    if (mng.ConnectAutomatic(task) != 0)
        mng.MessageBox(MB_OK | MB_ICONERROR, "%s", "Connect Automatic Device Failed");
    else
        ShowConnectedCount();
}

void CMainFrame::OnRestartSoftware() {
    IPrompt* p = GetPrompt();
    const int answer = p ? p->Ask(MB_OKCANCEL | MB_ICONQUESTION, "Do you want to restart the software?")
                         : SafeAnswer(MB_OKCANCEL);
    if (answer == IDOK) OnRestartRequest();
}

// One entry switches both ways, and the right password is needed for either. The entry is fetched
// by id because its text changes with the state: with m_bActive cleared it offers Protect, with it
// set Unprotect. The tool bar is rebuilt at the end so that the button states are read again.
void CMainFrame::OnFactoryModeUnprotect() {
    const QString password = m_hooks.AskPassword(UiText("Verify Factory Mode Password"));
    if (password.isEmpty()) return;   // cancelled
    CFactoryMode& mode = ProjInfo().m_FactoryMode;
    if (!CFactoryMode::CheckPassword(CString(password.toStdString()), mode)) {
        ProjInfo().MessageBox(MB_OK | MB_ICONERROR, "%s", "Sorry, Factory mode unprotected password error");
        return;
    }
    QAction* entry = FindAction(ID_FACTORY_MODE);
    if (mode.m_bActive) {
        mode.m_bActive = 0;
        if (entry) entry->setText(UiText("Factory Mode Protect..."));
    } else {
        mode.m_bActive = 1;
        if (entry) entry->setText(UiText("Factory Mode Unprotect..."));
    }
    RebuildToolBar();
}

void CMainFrame::OnAbout() {
    CDlgAbout dlg(windowTitle(), this);
    dlg.exec();
}

// The filter chooses "All" or one connected site's alias.
void CMainFrame::OnLogFilter() {
    QStringList choices{UiText("All")};
    for (const SitePtr& s : GetDevMng().GetSites(QUEUE_CONNECTED))
        choices << QString::fromStdString(s->Alias.str()).left(32);
    bool ok = false;
    // The list is not editable, so the result is one of the choices. Cancelling leaves the current
    // filter in place.
    const QString t = QInputDialog::getItem(this, UiText("Log Filter"), UiText("Site:"), choices, 0,
                                            false, &ok);
    if (!ok) return;
    // The site text is left without a closing bracket because the alias may have been cut to 32
    // characters; the alias A1 gives "[Site:A1", and the view looks for records containing that.
    if (t == QLatin1String("All")) m_log->ApplyFilter(QString(), false);
    else m_log->ApplyFilter(QStringLiteral("[Site:%1").arg(t), true);
}

// A refused shutdown ignores the event and leaves m_closed unset, so the next attempt goes through
// all the steps again. After a completed one, further close events are accepted at once and the
// sites and project are not released twice.
void CMainFrame::closeEvent(QCloseEvent* e) {
    if (m_closed) {
        e->accept();
        return;
    }
    if (!RunShutdown(*Shutdown)) {
        e->ignore();
        return;
    }
    m_closed = true;
    e->accept();
}
