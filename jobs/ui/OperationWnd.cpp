/*
 * Runs the operation window: a header with the project, totals and countdown, a grid of site
 * panels and the command buttons. It is the view of a CDlgSiteCtl that it creates and owns: the
 * controller calls back through CreateSiteView, ShowTotals, InitDone and the like, while the
 * buttons call into the controller. New panel windows gather in m_made until AttachPanels pairs
 * them with the controllers and hands them to the grid, which then owns them. Closing goes through
 * OnExit, where the controller may refuse. The countdown window at the end writes through the same
 * controller.
 */
#include "jobs/ui/OperationWnd.h"
#include "foundation/ui/UiText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "devices/link/KestroDev.h"
#include "devices/sites/DevMng.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/ui/ButtonST.h"
#include "jobs/DlgSite.h"
#include "jobs/reports/Reporter.h"
#include "jobs/reports/ui/ProductionWindows.h"
#include "jobs/ui/SitePanel.h"
#include "platform/Prompt.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/ui/SNCfgDialogs.h"
#include "project/ProjInfo.h"

namespace {

QString Q(const CString& s) { return QString::fromStdString(s.str()); }

// Shows a message through the installed prompt and drops the answer; with no prompt installed the
// message is not shown.
void Tell(unsigned style, const char* text) {
    if (IPrompt* p = GetPrompt()) p->Ask(style, text);
}

// Four panels to a row in a scroll area; the grid owns the panels.
class PlainSiteGrid : public ISiteGrid {
public:
    explicit PlainSiteGrid(QWidget* parent) : m_area(new QScrollArea(parent)), m_canvas(new QWidget) {
        // setWidget gives the canvas to the scroll area, which owns it from here. Automatic
        // resizing stays off because SetPanels places the panels by hand and sizes the canvas
        // itself.
        m_area->setWidget(m_canvas);
        m_area->setWidgetResizable(false);
    }
    QWidget* Widget() override { return m_area; }
    // Deletes the panels held so far, so the new list must not contain one of them. Every cell
    // gets the largest size hint, at least 230 by 180. With that minimum, the panel at index 5
    // lands in column 1 of row 1, at x 240 and y 190.
    void SetPanels(const std::vector<CSitePanel*>& panels) override {
        Clear();
        m_panels = panels;
        QSize cell(230, 180);
        for (CSitePanel* p : panels) cell = cell.expandedTo(p->sizeHint());
        m_cell = cell;
        for (size_t k = 0; k < panels.size(); ++k) {
            panels[k]->setParent(m_canvas);
            panels[k]->setGeometry(int(k % 4) * (cell.width() + 10), int(k / 4) * (cell.height() + 10), cell.width(),
                                   cell.height());
            // Changing the parent hides a widget in Qt, so each panel has to be shown again after
            // the move to the canvas.
            panels[k]->show();
        }
        m_canvas->resize(ContentSize());
    }
    // The list is emptied along with the deletion, so a second call finds nothing to delete.
    void Clear() override {
        for (CSitePanel* p : m_panels) delete p;
        m_panels.clear();
    }
    // The gap of 10 follows each cell except the last, hence the final subtraction. Six panels of
    // 230 by 180 make four columns and two rows, 950 by 370. An empty grid still takes the room of
    // one row of four, 950 by 180.
    QSize ContentSize() const override {
        const int n = int(m_panels.size());
        const int cols = n == 0 ? 4 : std::min(n, 4), rows = std::max(1, (n + 3) / 4);
        return QSize(cols * (m_cell.width() + 10) - 10, rows * (m_cell.height() + 10) - 10);
    }

private:
    QScrollArea* m_area;
    QWidget* m_canvas;
    std::vector<CSitePanel*> m_panels;
    QSize m_cell{230, 180};
};

QLabel* ValueLabel() {
    auto* l = new QLabel;
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

std::unique_ptr<ISiteGrid> MakePlainSiteGrid(QWidget* parent) { return std::make_unique<PlainSiteGrid>(parent); }

COperationWnd::COperationWnd(uint32_t command, IDispatcher& gui, OperationSetup setup, QWidget* parent,
                             std::unique_ptr<ISiteGrid> grid)
    : QDialog(parent), m_command(command), m_grid(grid ? std::move(grid) : MakePlainSiteGrid(this)) {
    // The countdown, reporter and serial number windows open through this function, so replacing
    // it changes how all three are run.
    RunModal = [](QDialog& dlg) { return dlg.exec(); };
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* top = new QVBoxLayout(this);

    // The loaded project and the command's steps.
    auto* info = new QGroupBox(UiText("Operation Information"));
    auto* infoGrid = new QGridLayout(info);
    m_device = ValueLabel();
    m_checksum = ValueLabel();
    m_project = ValueLabel();
    infoGrid->addWidget(new QLabel(UiText("Device:")), 0, 0);
    infoGrid->addWidget(m_device, 0, 1);
    infoGrid->addWidget(new QLabel(UiText("Checksum:")), 0, 2);
    infoGrid->addWidget(m_checksum, 0, 3);
    infoGrid->addWidget(new QLabel(UiText("Project:")), 1, 0);
    infoGrid->addWidget(m_project, 1, 1, 1, 3);
    infoGrid->setColumnStretch(1, 1);
    infoGrid->setColumnStretch(3, 1);
    m_sequence = new CButtonST(UiText("Show Sequence"));
    m_sequence->SetFlat(false);
    m_sequenceMenu = new QMenu(this);
    m_sequence->SetDropMenu(m_sequenceMenu, [](int) {});
    m_setting = new CButtonST(UiText("Setting"));
    m_setting->SetFlat(false);
    m_settingMenu = new QMenu(this);
    m_settingMenu->setToolTipsVisible(true);
    // fn may be empty: the item is then added without an action. The action is returned so that
    // the caller can attach its number.
    const auto item = [this](const char* text, std::function<void()> fn) {
        QAction* a = m_settingMenu->addAction(UiText(text));
        if (fn) connect(a, &QAction::triggered, this, [fn] { fn(); });
        return a;
    };
    item("Reset Counter", [this] { OnResetCounter(); })->setData(32805);
    item("Set Countdown", [this] { OnSetCountdown(); })->setData(32807);
    item("Serial Number Config", [this] { OnSNConfig(); })->setData(32815);
    item("Reporter...", [this] { OnReporter(); })->setData(32831);
    m_setting->SetDropMenu(m_settingMenu, [](int) {});
    infoGrid->addWidget(m_sequence, 0, 4);
    infoGrid->addWidget(m_setting, 1, 4);
    top->addWidget(info);

    // The totals of every site and the countdown.
    auto* totals = new QHBoxLayout;
    // Adds a caption and a large bold value to the totals row and returns only the value label,
    // which ShowTotals rewrites later.
    const auto total = [&](const char* label, const QColor& colour) {
        totals->addWidget(new QLabel(UiText(label)));
        auto* v = new QLabel(QStringLiteral("0"));
        QFont f = v->font();
        f.setPointSizeF(f.pointSizeF() * 1.6);
        f.setBold(true);
        v->setFont(f);
        v->setMinimumWidth(80);
        QPalette p = v->palette();
        p.setColor(QPalette::WindowText, colour);
        v->setPalette(p);
        totals->addWidget(v);
        return v;
    };
    m_pass = total("Pass:", QColor(0, 140, 60));
    m_fail = total("Fail:", QColor(220, 0, 0));
    m_total = total("Total:", QColor(0, 0, 0));
    totals->addStretch();
    totals->addWidget(new QLabel(UiText("Countdown:")));
    m_countdown = new QLabel(UiText("Disabled"));
    QFont cf = m_countdown->font();
    cf.setBold(true);
    m_countdown->setFont(cf);
    totals->addWidget(m_countdown);
    top->addLayout(totals);

    // The sites' preparation.
    auto* init = new QHBoxLayout;
    m_initText = new QLabel;
    m_initBar = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator, which suits a preparation whose end
    // is all this window hears about.
    m_initBar->setRange(0, 0);
    m_initBar->setMaximumWidth(200);
    m_initBar->setTextVisible(false);
    m_initBar->hide();
    init->addWidget(m_initText, 1);
    init->addWidget(m_initBar);
    top->addLayout(init);

    top->addWidget(m_grid->Widget(), 1);
    // The run status follows the panels as the grid lays them out again.
    m_grid->Widget()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    m_status = new QPushButton(UiText("Show Status"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one.
    m_status->setAutoDefault(false);
    m_mes = new QPushButton(UiText("MES"));
    m_mes->setAutoDefault(false);
    // Stays disabled until Open finds a RunMesInfo callback; whether the button is visible is
    // decided here once, from the setting.
    m_mes->setEnabled(false);
    m_mes->setToolTip(UiText("No MES information window for this MES"));
    m_mes->setVisible(GetDevMng().m_setting.MESEn == 1);
    m_siteManager = new QPushButton(UiText("Site Manager"));
    m_siteManager->hide();
    m_exit = new QPushButton(UiText("Exit"));
    m_exit->setAutoDefault(false);
    buttons->addWidget(m_status);
    buttons->addStretch();
    buttons->addWidget(m_mes);
    buttons->addWidget(m_siteManager);
    buttons->addWidget(m_exit);
    top->addLayout(buttons);
    connect(m_exit, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(m_siteManager, &QPushButton::clicked, this, [this] { OnSiteManager(); });
    connect(m_status, &QPushButton::clicked, this, [this] { OnShowStatus(); });
    connect(m_mes, &QPushButton::clicked, this, [this] { OnMesInfo(); });

    // "Init Site Environment" of a panel: the project again when the site's differs.
    InitSite = [download = setup.Project](CDlgSite& panel) {
        // The captured project is a copy taken before setup is moved into the controller. A panel
        // without a site or a device is left alone, with no message.
        SiteRef site = panel.Site();
        if (!site || !site->pDev) return;
        if (site->pDev->NeedDownloadProject(download)) site->pDev->DownloadProject(download);
        else Tell(MB_OK | MB_ICONINFORMATION, "Project had been loaded");
    };
    // The report the front gave, or the program's own; the panels report to the same one.
    if (!setup.Report) setup.Report = &CReporter::Instance();
    // Kept before setup is moved away below; ShowProjectInfo, the run status and the reporter
    // window all use this pointer.
    m_report = setup.Report;
    // The labels, the grid and the buttons exist by now, so a call from the controller into this
    // view finds them in place.
    m_ctl = std::make_unique<CDlgSiteCtl>(command, gui, std::move(setup), this);
    ShowProjectInfo();
    // The run status of every site, beside the window once Show Status asks for it.
    m_runStatus = new CDlgRunStatus(*m_report, this);
    m_runStatus->hide();
    // A programmer that stops answering (or answers again) changes the header.
    QPointer<COperationWnd> self(this);
    // The callback only posts to the GUI thread's loop, and the guarded pointer is tested there,
    // so a window destroyed in the meantime is skipped.
    m_answeringListener = GetDevMng().AddAnsweringListener([self] {
        QMetaObject::invokeMethod(
            qApp, [self] { if (self) self->ShowReadiness(); }, Qt::QueuedConnection);
    });
}

COperationWnd::~COperationWnd() {
    GetDevMng().RemoveAnsweringListener(m_answeringListener);
    // Closing the notification can run its finished handler, which calls the controller, so this
    // has to happen before the controller is reset.
    if (m_notify) m_notify->close();
    // The controller goes first: its panels end their jobs while the panel windows exist.
    m_ctl.reset();
    m_grid->Clear();
    FinishClosedPanelsLater();
}

// A panel left waiting on its programmer's answer is freed once that poll cycle is over,
// looked at on the GUI thread's loop: nothing waits for it there.
void COperationWnd::FinishClosedPanelsLater() {
    // The timer hangs on qApp and not on a window, so the looks go on after this window is
    // destroyed. They stop once FinishClosedPanels returns 0.
    if (CDlgSiteCtl::FinishClosedPanels(false) == 0) return;
    QTimer::singleShot(kClosedPanelLookMs, qApp, [] { FinishClosedPanelsLater(); });
}

void COperationWnd::Open() {
    // The panel windows are made through CreateSiteView during this call; AttachPanels below
    // relies on finding them in m_made.
    m_ctl->Open();
    InitStarted();
    AttachPanels();
    if (RunSiteManager) m_siteManager->setVisible(false);   // as the window opens: Exit only
    // The button follows whether RunMesInfo is set at this moment, so the callback has to be in
    // place before Open.
    m_mes->setEnabled(bool(RunMesInfo));
    if (RunMesInfo) m_mes->setToolTip(QString());
    // A table MES without a restored countdown: the operator sets one first, once the
    // sites are ready (the download holds their Start buttons, and the setting waits for
    // idle sites).
    m_countdownPending = m_ctl->AskCountdown();
}

void COperationWnd::InitStarted() {
    // While this is false ShowReadiness returns at once, so a programmer that falls silent during
    // the download does not replace the preparing text.
    m_initDone = false;
    m_initResult = -1;
    m_initText->setText(UiText("Preparing the sites (project download)..."));
    m_initBar->show();
}

// Windows and controllers are paired by index, so both lists must be in the same order. SetPanels
// then takes the windows over and deletes those it held before. m_made is emptied afterwards,
// otherwise SiteViewsDeleted would delete the same windows a second time.
void COperationWnd::AttachPanels() {
    const auto& controllers = m_ctl->Panels();
    for (size_t i = 0; i < m_made.size() && i < controllers.size(); ++i) {
        m_made[i]->InitSite = InitSite;
        m_made[i]->Attach(controllers[i].get());
    }
    m_grid->SetPanels(m_made);
    m_panels = m_made;
    m_made.clear();
    for (CSitePanel* p : m_panels) p->installEventFilter(this);
    // The refresh (re)starts each panel's poll; the sites' preparation already runs and may
    // have kicked the poll it replaces, so it is kicked again here.
    for (const auto& c : controllers) {
        c->RefreshSiteInfo();
        c->KickAutoPoll();
    }
    FitToPanels();
}

void COperationWnd::FitToPanels() {
    const QSize content = m_grid->ContentSize();
    // At most two rows of panels without scrolling; the window fits the screen.
    const int rowHeight = m_panels.empty() ? content.height() : m_panels.front()->sizeHint().height() + 10;
    QSize view(content.width() + 8, std::min(content.height(), 2 * rowHeight) + 8);
    // More than eight panels means a third row and a vertical scroll bar, which needs width of its
    // own. Twelve panels of 230 by 180 have a content of 950 by 560; the view becomes 978 wide and
    // 388 high, two rows of 190 plus 8.
    if (m_panels.size() > 8) view.rwidth() += 20;
    m_grid->Widget()->setMinimumSize(view);
    // Asked for after the grid's minimum size is set, because the layout's size hint takes that
    // minimum into account.
    QSize want = sizeHint().expandedTo(QSize(view.width() + 30, 0));
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        want = want.boundedTo(s->availableGeometry().size());
    resize(want);
    DockRunStatus();
}

CDlgRunStatus::DockArea COperationWnd::RunStatusArea() const {
    // The panels as far as the grid shows them, and the window's buttons, in global
    // coordinates: the run status covers none of them.
    const QWidget* grid = m_grid->Widget();
    const QRect gridRect(grid->mapToGlobal(QPoint(0, 0)), grid->size());
    std::vector<QRect> panels, controls;
    for (const CSitePanel* p : m_panels) {
        if (!p->isVisible()) continue;
        // A panel scrolled out of view still counts as visible in Qt, so it is cut to the grid's
        // rectangle: half a panel counts as half, and one fully outside is dropped.
        const QRect r = QRect(p->mapToGlobal(QPoint(0, 0)), p->size()).intersected(gridRect);
        if (!r.isEmpty()) panels.push_back(r);
    }
    for (const QPushButton* b : {m_status, m_mes, m_siteManager, m_exit})
        if (b->isVisible()) controls.push_back(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
    return m_runStatus->AreaOfParent(std::move(panels), std::move(controls));
}

void COperationWnd::DockRunStatus() {
    // Move and resize events can arrive before the run status exists or while it is hidden;
    // neither case needs docking.
    if (!m_runStatus || !m_runStatus->isVisible()) return;
    const CDlgRunStatus::DockArea area = RunStatusArea();
    m_runStatus->DockToParent(area.Panels, area.Controls);
}

bool COperationWnd::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize) DockRunStatus();
    // The event is only observed and then passed on; returning true here would keep it from the
    // panel or the grid.
    return QDialog::eventFilter(watched, e);
}

void COperationWnd::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    DockRunStatus();
}

void COperationWnd::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    DockRunStatus();
}

void COperationWnd::ShowProjectInfo() {
    CProjInfo& proj = ProjInfo();
    const CString name = GetCmdName(m_command);
    // Set before the check for a loaded project, so the report knows the command even when the
    // header stays empty.
    m_report->SetFuncMode(name.GetString());
    m_sequenceMenu->clear();
    if (!proj.IsLoaded()) {
        m_device->clear();
        m_checksum->clear();
        m_project->clear();
        m_sequence->setEnabled(false);
        return;
    }
    m_device->setText(Q(proj.m_ChipData.m_ChipInfo.strChipName));
    const uint64_t sum = proj.m_ChipOption.m_bufferChecksum;
    // Eight digits are enough while the upper half is zero, otherwise sixteen are shown: 0x1A2B
    // becomes 0x00001A2B, and 0x100000000 becomes 0x0000000100000000. Only the digits are put in
    // upper case, not the prefix.
    QString checksum = UiText("0x") + QStringLiteral("%1").arg(sum, (sum >> 32) ? 16 : 8, 16, QLatin1Char('0')).toUpper();
    CString extend;
    if (proj.m_ChecksumExt.Format(extend) == 1) checksum += Q(extend);
    m_checksum->setText(checksum);
    m_project->setText(Q(proj.GetVariable("$PRJPATH")) + QLatin1Char('/') + Q(proj.GetVariable("$PRJNAME")) +
                       QStringLiteral(".kxp"));
    std::vector<CString> steps;
    QStringList names;
    if (proj.m_ChipOption.GetCmdSequence(int(m_command), steps) == 1)
        for (size_t i = 0; i < steps.size(); ++i) {
            // Each step but the last carries an arrow. Steps A, B and C give the items "A  -->",
            // "B  -->" and "C", while the report receives them as one line, "A --> B --> C".
            QAction* a = m_sequenceMenu->addAction(QStringLiteral("%1%2").arg(Q(steps[i]), i + 1 < steps.size() ? QStringLiteral("  -->") : QString()));
            a->setData(int(60000 + i));
            names << Q(steps[i]);
        }
    m_sequence->setEnabled(!steps.empty());
    m_report->SetCommandSequence(names.join(QStringLiteral(" --> ")).toStdString().c_str());
}

// The key is the fixed English word, not the translated caption; an unknown key gives an empty
// string.
QString COperationWnd::TotalText(const QString& which) const {
    if (which == QLatin1String("Pass")) return m_pass->text();
    if (which == QLatin1String("Fail")) return m_fail->text();
    if (which == QLatin1String("Total")) return m_total->text();
    return QString();
}
QString COperationWnd::CountdownText() const { return m_countdown->text(); }
QString COperationWnd::InitText() const { return m_initText->text(); }
QString COperationWnd::ProjectText(int field) const {
    // 0 is the device and 1 the checksum; any other value gives the project path.
    return field == 0 ? m_device->text() : field == 1 ? m_checksum->text() : m_project->text();
}

// ---- commands ---------------------------------------------------------------------------

void COperationWnd::OnExit() {
    // A result other than 0 is the controller's refusal, and the window stays open as it was.
    if (m_ctl->OnExit() != 0) return;
    // Set before accept, so that a close event from here on is let through instead of starting
    // OnExit again. It also stops a countdown window that InitDone has already queued.
    m_closing = true;
    if (m_notify) m_notify->close();
    m_runStatus->hide();
    QDialog::accept();
}

// Escape in a dialog ends in reject, so it is sent the same way as the Exit button and cannot
// bypass the controller's answer.
void COperationWnd::reject() { OnExit(); }

void COperationWnd::closeEvent(QCloseEvent* e) {
    if (m_closing) {
        e->accept();
        return;
    }
    // Refused first: if the controller agrees, OnExit takes the window down itself through accept.
    e->ignore();
    OnExit();
}

void COperationWnd::OnResetCounter() { m_ctl->OnResetCounter(); }

void COperationWnd::OnSetCountdown() {
    if (!m_ctl->IsAllSitesIdle()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't do setting when the site is working");
        return;
    }
    CDlgCountdown dlg(*m_ctl, this);
    RunModal(dlg);
}

void COperationWnd::OnShowStatus() {
    if (m_runStatus->isVisible()) {
        m_runStatus->hide();
        return;
    }
    m_runStatus->Refresh();
    // DockRunStatus would return at once because the window is still hidden, so the area is worked
    // out and passed on directly.
    const CDlgRunStatus::DockArea area = RunStatusArea();
    m_runStatus->DockToParent(area.Panels, area.Controls);
}

void COperationWnd::OnReporter() {
    if (!m_ctl->IsAllSitesIdle()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't show reporter when the site is working");
        return;
    }
    // From the operation window the statistic stays.
    CDlgReporter dlg(*m_report, 0, this);
    RunModal(dlg);
}

void COperationWnd::OnSNConfig() {
    // A job fetching numbers while the configuration changes could be handed numbers of
    // neither: the window opens only while every site is idle.
    if (!m_ctl->IsAllSitesIdle() || m_ctl->IsInitialising()) {
        Tell(MB_OK | MB_ICONWARNING, "Sorry, Can't do setting when the site is working");
        return;
    }
    CDlgSNCfg dlg(TheSNProvider(), this);
    RunModal(dlg);
}

void COperationWnd::OnMesInfo() {
    if (RunMesInfo) RunMesInfo();
}

void COperationWnd::OnSiteManager() {
    // During this call the controller can drop the panels through SiteViewsDeleted and ask for new
    // ones, which wait in m_made. Result 0 means the preparation runs again, so the header returns
    // to its preparing text before the panels are attached.
    if (m_ctl->OnSiteManager(RunSiteManager) == 0) {
        InitStarted();
        AttachPanels();
    } else if (!m_made.empty()) {
        AttachPanels();   // the panels were made again though the preparation did not start
    }
}

// ---- IOperationView -----------------------------------------------------------------------

void COperationWnd::ShowTitle(const CString& title) { setWindowTitle(UiText(title.GetString())); }

void COperationWnd::ShowTotals(const OperationTotals& t) {
    m_pass->setText(QString::number(t.Pass));
    m_fail->setText(QString::number(t.Fail));
    m_total->setText(QString::number(t.Total));
    // The run status follows every job, posted so that it never runs inside a job's report.
    if (m_runStatus)
        QMetaObject::invokeMethod(m_runStatus, [r = m_runStatus] { r->Refresh(); }, Qt::QueuedConnection);
}

void COperationWnd::ShowCountdown(const CString& text) { m_countdown->setText(UiText(text.GetString())); }

ISiteView* COperationWnd::CreateSiteView(const SiteRef& site) {
    auto* panel = new CSitePanel(site, m_grid->Widget());
    // The explicit hide keeps the panel from appearing along with its parent before the grid has
    // given it a place. The caller gets a pointer it does not own: the grid or SiteViewsDeleted
    // deletes the panel.
    panel->hide();
    m_made.push_back(panel);
    return panel;
}

void COperationWnd::SiteViewsDeleted() {
    // The windows let go of their controllers before anything is deleted. m_panels must be emptied
    // together with the grid, since RunStatusArea walks it and would touch deleted windows. Panels
    // still in m_made never reached the grid, so they are deleted here.
    for (CSitePanel* p : m_panels) p->Attach(nullptr);
    m_grid->Clear();
    m_panels.clear();
    for (CSitePanel* p : m_made) delete p;
    m_made.clear();
}

void COperationWnd::InitDone(int result) {
    // Both fields are set before ShowReadiness, which does nothing until the preparation is marked
    // as done.
    m_initDone = true;
    m_initResult = result;
    m_initBar->hide();
    ShowReadiness();
    // Cleared first so that the operator is asked once. The zero timer opens the modal window from
    // the event loop and not inside the controller's call, and by then the window may be closing,
    // hence the check.
    if (m_countdownPending) {
        m_countdownPending = false;
        QTimer::singleShot(0, this, [this] {
            if (!m_closing) OnSetCountdown();
        });
    }
}

void COperationWnd::ShowReadiness() {
    if (!m_initDone) return;
    // A failed preparation outranks silent programmers: its text stays even when a programmer
    // starts or stops answering.
    if (m_initResult != 0) {
        m_initText->setText(UiText("Not every site is ready (%1): see the log").arg(m_initResult));
        return;
    }
    int silent = 0;
    // A panel without a site is not counted as silent but is part of the total. With one silent
    // site out of two the text reads "1 of 2 programmers do not answer".
    for (const auto& c : m_ctl->Panels())
        if (SiteRef s = c->Site(); s && s->NotAnswering.load()) ++silent;
    if (silent == 0) m_initText->setText(UiText("Every site is ready"));
    else
        m_initText->setText(UiText("%1 of %2 programmers do not answer: see the log")
                                .arg(silent)
                                .arg(int(m_ctl->Panels().size())));
}

bool COperationWnd::ShowAdapterNotification(const CString& json) {
    // One notification at a time: the earlier one is closed before m_notify takes the new dialog,
    // because its finished handler clears that pointer.
    if (m_notify) m_notify->close();
    auto* dlg = new CDlgNotifyInfo(this);
    dlg->SetDocument(json.str());
    // The dialog frees itself once closed, so the handler below must clear m_notify or later calls
    // would use a deleted object.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Whichever way it goes ("I Know", closed), the jobs may go on.
    connect(dlg, &QDialog::finished, this, [this] {
        m_notify = nullptr;
        m_ctl->ConfirmAdapterNotification();
    });
    m_notify = dlg;
    // Modal but opened with show, which returns at once: the controller is not blocked here and
    // gets the confirmation later, from the finished handler.
    dlg->setModal(true);
    dlg->show();
    return true;
}

void COperationWnd::CloseAdapterNotification() {
    // This runs the same finished handler as a click by the operator, so the controller receives
    // its confirmation this way too.
    if (m_notify) m_notify->close();
}

// ---- countdown window ---------------------------------------------------------------------

CDlgCountdown::CDlgCountdown(CDlgSiteCtl& ctl, QWidget* parent) : QDialog(parent), m_ctl(ctl) {
    setWindowTitle(UiText("Countdown Setting"));
    // A copy of the entry stored for the controller's command, so the window shows the state at
    // opening. Current 20 with limit 100 appears as "20/100".
    const CountdownEntry c = GetDevMng().GetCountdown(ctl.Command());
    auto* top = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    m_current = new QLabel(c.Limit == 0 ? UiText("Disabled")
                                        : QStringLiteral("%1/%2").arg(c.Current).arg(c.Limit));
    m_limit = new QSpinBox;
    m_limit->setRange(0, INT_MAX);
    // Capped before the cast: a value above INT_MAX would otherwise turn negative and the box
    // would show 0, which here means disabled.
    m_limit->setValue(int(std::min<uint32_t>(c.Limit, INT_MAX)));
    m_start = new QSpinBox;
    m_start->setRange(0, INT_MAX);
    m_start->setValue(int(std::min<uint32_t>(c.Current, INT_MAX)));
    form->addWidget(new QLabel(UiText("Current:")), 0, 0);
    form->addWidget(m_current, 0, 1);
    form->addWidget(new QLabel(UiText("Limit:")), 1, 0);
    form->addWidget(m_limit, 1, 1);
    form->addWidget(new QLabel(UiText("(Zero means disabled)")), 1, 2);
    form->addWidget(new QLabel(UiText("Start Value:")), 2, 0);
    form->addWidget(m_start, 2, 1);
    top->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(UiText("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(UiText("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CDlgCountdown::CurrentText() const { return m_current->text(); }

int CDlgCountdown::OnOk() {
    // The start value goes first and the limit second; both are plain uint32_t, so the compiler
    // would not notice a swap. On a result other than 0 the window stays open with the entries
    // kept, and the caller gets the code.
    const int r = m_ctl.SetCountdown(uint32_t(m_start->value()), uint32_t(m_limit->value()));
    if (r == 0) accept();
    return r;
}
