/*
 * Holds the main window's status bar, job toolbar and project bar. A press on Project goes to the
 * MES road or to the file chooser, and both end in LoadProjectAsync, which stores the path and
 * posts a message to the bar's worker. The worker loads the project, has the GUI thread refresh
 * the fields and then lets the MES road start its first command. The m_loading flag spans the load
 * and refresh, and m_lastResult keeps the outcome.
 */
#include "shell/ProjBars.h"
#include "foundation/ui/UiText.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <thread>

#include "devices/sites/DevMng.h"
#include "foundation/ui/ButtonST.h"
#include "project/ProjInfo.h"
#include "shell/Branding.h"
#include "shell/InfoDialogs.h"
#include "shell/MesRoad.h"
#include "shell/QtBridge.h"

// ---- status bar -----------------------------------------------------------------------

CProgStatusBar::CProgStatusBar(QWidget* parent) : QStatusBar(parent) {
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(16);
    m_sites = new QLabel(this);
    m_clock = new QLabel(this);
    // Stretch 1 gives the progress bar the free width; the two permanent labels sit at the right,
    // where temporary messages do not cover them.
    addWidget(m_progress, 1);
    addPermanentWidget(m_sites);
    addPermanentWidget(m_clock);
    setSizeGripEnabled(false);
}

// Whole percent, rounded down: 512 of 2048 shows 25. A total of 0 would divide by zero, so the bar
// then keeps its last value.
void CProgStatusBar::SetProgress(uint64_t done, uint64_t total) {
    if (total == 0) return;
    m_progress->setRange(0, 100);
    m_progress->setValue(int(done * 100 / total));
}

void CProgStatusBar::UpdateClock() {
    const QString text = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    m_clock->setText(text);
    // The pane is widened to the text it shows, with 4 pixels to spare, so the layout does not cut
    // the time off.
    m_clock->setMinimumWidth(m_clock->fontMetrics().horizontalAdvance(text) + 4);
}

void CProgStatusBar::SetPaneText(const QString& text) {
    m_sites->setText(text);
    m_sites->setMinimumWidth(m_sites->fontMetrics().horizontalAdvance(text) + 10);
}

// ---- toolbar --------------------------------------------------------------------------

bool CProjToolBar::GetJobButtonStates(std::vector<JobButtonState>& out) {
    // Collects what the button rules need from the loaded project. Without one, only Loaded is
    // filled in and the other fields keep their defaults.
    CProjInfo& proj = ProjInfo();
    ToolbarProject p;
    p.Loaded = proj.IsLoaded();
    if (p.Loaded) {
        p.FactoryRecord = proj.m_FactoryMode.m_bConfigured != 0;
        p.Protected = proj.m_FactoryMode.m_bActive != 0;
        p.OpFlags = proj.m_FactoryMode.m_nOpFlags;
        // The return value is kept beside the list, so the rules can tell an unknown button list
        // from an empty one.
        p.ButtonsKnown = proj.GetJobButtons(p.Buttons);
    }
    // The leading :: is needed: without it the name finds this method, which hides the free
    // function.
    return ::GetJobButtonStates(p, out);
}

int CProjToolBar::BuildFromMenu(QToolBar* toolbar, QMenu* deviceMenu, const std::vector<JobButtonState>& states,
                                const std::function<void(uint32_t)>& onCommand) {
    // Both are emptied first, so a rebuild replaces the commands and does not append them a second
    // time.
    toolbar->clear();
    deviceMenu->clear();
    toolbar->setIconSize(QSize(54, 32));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (const JobButtonState& s : states) {
        // Ids missing from the command table are skipped. The look-up comes before the separator
        // test, so id 0 gives a separator only because the table has a row for it.
        const JobCmdEntry* row = FindJobCmdByMenuId(s.MenuId);
        if (!row) continue;
        if (s.MenuId == 0) {
            toolbar->addSeparator();
            deviceMenu->addSeparator();
            continue;
        }
        std::string label, tip;
        GetButtonLabel(s.MenuId, label, tip);
        QAction* a = toolbar->addAction(QIcon(ShellBranding().Image(row->BitmapId, QSize(54, 32))),
                                        QString::fromStdString(label));
        a->setToolTip(QString::fromStdString(tip));
        a->setData(int(s.MenuId));
        a->setEnabled(s.Enabled != 0);
        if (QWidget* w = toolbar->widgetForAction(a)) w->setMinimumSize(61, 56);
        // The menu entry shows the longer tip text, where the button shows the short label; both
        // carry the same id and enabled state.
        QAction* m = deviceMenu->addAction(QString::fromStdString(tip));
        m->setData(int(s.MenuId));
        m->setEnabled(s.Enabled != 0);
        // Copied so that the handlers capture a plain value; s refers to an element of the
        // caller's list, which may be gone when a button is pressed.
        const uint32_t id = s.MenuId;
        QObject::connect(a, &QAction::triggered, toolbar, [onCommand, id] { onCommand(id); });
        QObject::connect(m, &QAction::triggered, toolbar, [onCommand, id] { onCommand(id); });
    }
    // Kept so that IsEnabled answers for the toolbar as it was last built.
    m_states = states;
    return 1;
}

// An id that is not on the toolbar counts as disabled.
bool CProjToolBar::IsEnabled(uint32_t menuId) const {
    for (const JobButtonState& s : m_states)
        if (s.MenuId == menuId) return s.Enabled != 0;
    return false;
}

// ---- project bar ----------------------------------------------------------------------

namespace {
// Keys of the value labels in m_fields; Field and FieldText look a label up by them.
enum : int {
    IDC_CHIPNAME = 1003, IDC_ADAPTER = 1005, IDC_PACKAGE = 1006, IDC_CHECKSUM = 1007, IDC_MANU = 1008,
    IDC_TYPE = 1009, IDC_FILE = 1010, IDC_PROJFILE = 1011,
};
}

CProjInfoBar::CProjInfoBar(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    // Makes a value label and registers it under its id. RefreshProjectInfo uses Field's result
    // without a null test, so each id it fills must be created here.
    const auto value = [this](int id) {
        auto* l = new QLabel(this);
        l->setStyleSheet(QStringLiteral("color: rgb(0,0,255);"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setMinimumWidth(120);
        m_fields.emplace_back(id, l);
        return l;
    };
    const auto button = [this](const char* text) {
        auto* b = new CButtonST(UiText(text), this);
        b->setMinimumSize(80, 24);
        return b;
    };
    m_project = button("Project");
    m_file = button("File");
    m_device = button("Device");
    // File and Device only label their fields.
    m_file->setEnabled(false);
    m_device->setEnabled(false);
    auto* filesInfo = new CButtonST(QStringLiteral("FilesInfo"), this);
    filesInfo->setMinimumSize(80, 24);
    m_filesInfo = filesInfo;
    // Hidden until RefreshProjectInfo finds a project.
    m_filesInfo->hide();
    grid->addWidget(m_project, 0, 0);
    grid->addWidget(value(IDC_PROJFILE), 0, 1, 1, 5);
    grid->addWidget(m_file, 1, 0);
    grid->addWidget(value(IDC_FILE), 1, 1, 1, 4);
    grid->addWidget(m_filesInfo, 1, 5, Qt::AlignRight);
    grid->addWidget(m_device, 2, 0);
    grid->addWidget(value(IDC_CHIPNAME), 2, 1);
    const auto label = [this](const char* text) {
        auto* l = new QLabel(UiText(text), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    grid->addWidget(label("Manufacturer"), 2, 2);
    grid->addWidget(value(IDC_MANU), 2, 3);
    grid->addWidget(label("Type"), 2, 4);
    grid->addWidget(value(IDC_TYPE), 2, 5);
    grid->addWidget(label("Checksum"), 3, 0);
    grid->addWidget(value(IDC_CHECKSUM), 3, 1);
    grid->addWidget(label("Adapter"), 3, 2);
    grid->addWidget(value(IDC_ADAPTER), 3, 3);
    grid->addWidget(label("Package"), 3, 4);
    grid->addWidget(value(IDC_PACKAGE), 3, 5);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);
    grid->setColumnStretch(1, 1);
    connect(m_project, &QPushButton::clicked, this, &CProjInfoBar::OnProject);
    connect(filesInfo, &QPushButton::clicked, this, &CProjInfoBar::OnFilesInfo);
    // Made here on the GUI thread, as widgets must be; the load worker only lends its pointer to
    // the project reader.
    m_passwd = new CDlgPasswdCheck(UiText("Verify Project Password"), this);
    // A replaceable function, so the path can come from elsewhere than the file dialog. An empty
    // string means cancelled.
    ChooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open Project"), QString(),
                                            UiText("Programmer Project(*.kxp)"));
    };
    // Callback and user data are set before LoadProjectAsync can start the worker, which gets this
    // object back through the user pointer.
    m_worker.SetCallback(&CProjInfoBar::WorkThreadProc);
    m_worker.SetUserData(this);
}

// The worker uses this object's members, so it must have ended before they are destroyed.
CProjInfoBar::~CProjInfoBar() { m_worker.StopAndWait(); }

QLabel* CProjInfoBar::Field(int id) const {
    for (const auto& [i, l] : m_fields)
        if (i == id) return l;
    return nullptr;
}

QString CProjInfoBar::FieldText(int id) const {
    const QLabel* l = Field(id);
    return l ? l->text() : QString();
}

// Asks for the button's own hidden state; isVisible would also be false while the bar or its
// window is not shown.
bool CProjInfoBar::FilesInfoVisible() const { return !m_filesInfo->isHidden(); }

// The path is stored before the message is posted, because the worker reads it from m_path. The
// returned 0 says nothing about the load; its outcome lands in m_lastResult.
int CProjInfoBar::LoadProjectAsync(const QString& path) {
    m_path = path;
    m_worker.Start();
    if (m_worker.GetThreadId() != 0) m_worker.PostThreadMessage(TMSG_LOADPROJECT);
    return 0;
}

int32_t CProjInfoBar::WorkThreadProc(MSG msg, void* user) {
    if (msg.message != TMSG_LOADPROJECT) return 0;
    // A failed load ends the worker; the next load starts it again.
    return static_cast<CProjInfoBar*>(user)->LoadProjectInWorker();
}

int CProjInfoBar::LoadProjectInWorker() {
    m_loading = 1;
    // A 0 here refuses the load: the present project and its fields stay, AfterLoad is not called,
    // and returning 0 keeps the worker running.
    if (GetDevMng().ResetCountdown() == 0) {
        m_loading = 0;
        return 0;
    }
    CProjInfo& proj = ProjInfo();
    // Lent to the reader for this load only and taken back right after, so no pointer to the
    // dialog stays behind in the project.
    proj.m_Reader.m_pPasswdInputer = m_passwd;
    const int result = proj.LoadProject(CString(m_path.toStdString()));
    proj.m_Reader.m_pPasswdInputer = nullptr;
    GetDevMng().ClearSitesProjectInfo();
    // Stored before the GUI step, so a ProjectLoaded handler can already read it.
    m_lastResult = result;
    // Widgets may only be touched on the GUI thread. The worker waits up to 60 seconds for this
    // step, and ProjectLoaded runs before the fields are refreshed.
    RunOnGuiThread(
        [this] {
            if (ProjectLoaded) ProjectLoaded();
            RefreshProjectInfo();
        },
        60000);
    // Cleared before AfterLoad, which may wait long for the operator's answer and posts a job that
    // needs the load to be over.
    m_loading = 0;
    // A customer MES goes on with its first command.
    if (CShellMes* mes = ShellMes()) mes->AfterLoad(result);
    return result;
}

// Looks at the flag every 5 ms until it clears or the time is up, then answers with its state at
// that moment.
bool CProjInfoBar::WaitIdle(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_loading.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_loading.load() == 0;
}

int CProjInfoBar::RefreshProjectInfo() {
    CProjInfo& proj = ProjInfo();
    const auto q = [](const CString& s) { return QString::fromStdString(s.str()); };
    // An empty path means no project: the fields are cleared and FilesInfo is hidden.
    if (proj.m_strProjPath.IsEmpty()) {
        for (auto& [id, l] : m_fields) l->clear();
        m_filesInfo->hide();
        return 1;
    }
    const uint64_t sum = proj.m_ChipOption.m_bufferChecksum;
    // Sums that fit 32 bits get 8 digits, larger ones 16: 1a2b shows as 0x00001A2B. Since toUpper
    // also turns the prefix into 0X, the next statement puts 0x back.
    QString checksum = (sum >> 32) ? UiText("0x%1").arg(sum, 16, 16, QLatin1Char('0')).toUpper()
                                   : UiText("0x%1").arg(sum, 8, 16, QLatin1Char('0')).toUpper();
    checksum.replace(0, 2, QStringLiteral("0x"));
    CString extend;
    // The extended checksum is appended only when Format reports 1; otherwise the plain sum stands
    // alone.
    if (proj.m_ChecksumExt.Format(extend) == 1) checksum += q(extend);
    m_filesInfo->show();
    const ChipInfo& chip = proj.m_ChipData.m_ChipInfo;
    // The imported data file when the project was built from exactly one.
    Field(IDC_FILE)->setText(q(proj.GetImportFilePath()));
    Field(IDC_MANU)->setText(q(chip.strManufacture));
    Field(IDC_ADAPTER)->setText(q(chip.strAdapter));
    Field(IDC_CHIPNAME)->setText(q(chip.strChipName));
    Field(IDC_TYPE)->setText(q(chip.strChipType));
    Field(IDC_CHECKSUM)->setText(checksum);
    Field(IDC_PACKAGE)->setText(q(chip.strPackage));
    // Folder and name are joined again from the project's variables, with the .kxp ending added.
    Field(IDC_PROJFILE)->setText(q(proj.GetVariable("$PRJPATH")) + "/" + q(proj.GetVariable("$PRJNAME")) + ".kxp");
    return 1;
}

// The MES road is asked first. Only when it declines, or none is installed, can the press reach
// the file chooser.
void CProjInfoBar::OnProject() {
    const GlbSetting& s = GetDevMng().m_setting;
    const CString manu = s.GetMESManu();
    // The MES road: backup resume, loader windows, the Veltra scan.
    if (CShellMes* mes = ShellMes(); mes && mes->OnProject(*this)) return;
    // Reached with such an MES only when no road is installed, since the road answers true for
    // these settings; a plain file load must not bypass the MES.
    if (s.MESEn == 1 && manu != "Standard MES") {
        // No MES road in this window.
        GetDevMng().MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, MES is enable, but the Manufacturer is not support");
        return;
    }
    if (IsLoading()) {
        GetDevMng().MessageBox(MB_OK | MB_ICONWARNING, "%s", "Project is loading, Please try again later");
        return;
    }
    // A missing chooser counts as a cancel: the remembered path is cleared and nothing loads.
    const QString path = ChooseFile ? ChooseFile() : QString();
    if (path.isEmpty()) {
        m_path.clear();
        return;
    }
    LoadProjectAsync(path);
}

void CProjInfoBar::OnFilesInfo() {
    CDlgFileImportsInfo dlg(QString::fromStdString(ProjInfo().m_FileInfo), this);
    dlg.exec();
}
