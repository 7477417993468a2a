/*
 * Runs a firmware update or an SD-card test on several connected sites at once. Each window builds
 * its panels when it opens; its Start handler checks the input and starts the panels, and each
 * panel runs Work on its own thread. The done flag ties the threads together: it drops to 0 before
 * a thread starts and returns to 1 after the result is stored, and a panel's parameters may change
 * only while it is 1. Labels and bars are changed through calls queued to the GUI thread. Closing
 * waits for the same flag by timer.
 */
#include "devices/ui/SitePanels.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "devices/sites/SiteMaintenance.h"
#include "devices/SiteInfo.h"
#include "devices/ui/UiPrompt.h"

namespace {
QString Q(const CString& s) { return QString::fromLocal8Bit(s.GetString()); }
// The reverse of Q: both use the local 8-bit encoding, so a character outside it does not survive
// the trip.
CString C(const QString& s) { return CString(s.toLocal8Bit().toStdString()); }
}  // namespace

// ---- panel -----------------------------------------------------------------------------

CSiteToolPanel::CSiteToolPanel(const SitePtr& site, QWidget* parent) : QWidget(parent), m_site(site) {
    m_tick = new QCheckBox(this);
    m_label = new QLabel(this);
    m_label->setMinimumWidth(190);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setMinimumWidth(220);
    m_result = new QLabel(this);
    m_result->setMinimumWidth(200);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(m_tick);
    row->addWidget(m_label);
    row->addWidget(m_bar, 1);
    row->addWidget(m_result);
    if (m_site) {
        m_sn = m_site->SN;
        m_tick->setChecked(true);
        m_label->setText(QStringLiteral("%1(%2)").arg(Q(m_site->SN), Q(m_site->Alias)));
        // The window registered so far is kept so that the destructor can put it back; from here
        // on the site's record points to this panel.
        m_previous = m_site->pDlg;
        m_site->pDlg = this;
    }
}

CSiteToolPanel::~CSiteToolPanel() {
    // The derived destructors have already joined, as Work belongs to them and must not run once
    // their part is gone; this call then finds nothing left to join.
    JoinWork();
    // A site still in the queues gets its own window back.
    if (m_site && !m_restarted && !IsSiteReleased(*m_site) && m_site->pDlg == this) m_site->pDlg = m_previous;
}

void CSiteToolPanel::JoinWork() {
    // After a join the thread is no longer joinable, so calling this again from the base
    // destructor does nothing.
    if (m_thread.joinable()) m_thread.join();
}

bool CSiteToolPanel::Ticked() const { return m_tick->isChecked(); }
void CSiteToolPanel::SetTicked(bool on) { m_tick->setChecked(on); }
QString CSiteToolPanel::ResultText() const { return m_result->text(); }
int CSiteToolPanel::ProgressValue() const { return m_bar->value(); }

void CSiteToolPanel::ShowResult(const QString& text) {
    // Work calls this from its own thread, and widgets may be touched only on the GUI thread, so
    // the text is copied into a queued call. Even on the GUI thread the label changes only when
    // events are next processed.
    QMetaObject::invokeMethod(this, [this, text] { m_result->setText(text); }, Qt::QueuedConnection);
}

void CSiteToolPanel::SetProgress(uint32_t done, uint32_t total) {
    // The product is formed in 64 bits: 50,000,000 of 80,000,000 gives 5,000,000,000, too large
    // for 32 bits, and then 62 percent. A total of 0 shows 0 instead of dividing by it.
    const int percent = total ? int(uint64_t(done) * 100 / total) : 0;
    QMetaObject::invokeMethod(this, [this, percent] { m_bar->setValue(percent); }, Qt::QueuedConnection);
}

int CSiteToolPanel::StartWork() {
    // A site still working is not started again, and nothing waits for it here (the GUI
    // thread calls this).
    if (!m_done) return -1;
    JoinWork();   // the previous run has ended (done is 1): its thread is on its way out
    // Cleared before the thread exists; done afterwards, it could overwrite the 1 of a very short
    // run, and the panel would look busy for good.
    m_done = 0;
    try {
        m_thread = std::thread([this] {
            const int r = Work();
            // The result is stored before the flag, so whoever sees Done as 1 reads the result of
            // this run and not of the one before.
            m_lastResult = r;
            m_done = 1;
        });
    } catch (const std::system_error&) {
        // No thread was made, so the flag goes back to 1; otherwise the window would wait for this
        // panel without end when closing.
        m_done = 1;
        return -1;
    }
    return 0;
}

bool CSiteToolPanel::WaitDone(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Polls every 5 ms and handles no events, so on the GUI thread queued results and progress
    // appear only after the wait. With ms 0 a working panel gives false at once.
    while (!m_done) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- firmware panel --------------------------------------------------------------------

int CDlgSiteUpdate::StartUpdate(const CString& path) {
    // An unticked panel gives 0, the same as a successful start, so the return value does not tell
    // whether an update runs.
    if (!Ticked()) return 0;
    // The running update reads its path: a site still working keeps its update.
    if (!Done()) {
        GetDevMng().Log(LOG_WARNING, "[Site:%s] still updating, not started again", SN().GetString());
        return -1;
    }
    m_path = path;
    // Queued before the thread starts, so it cannot arrive after the worker's own final text and
    // cover it.
    ShowResult(QStringLiteral("Updating..."));
    return StartWork();
}

int CDlgSiteUpdate::Work() {
    // The site may have been released since the window opened, so this is checked at the start of
    // the run. The 1 returned becomes LastResult.
    if (!m_site || !m_site->pDev || IsSiteReleased(*m_site)) {
        ShowResult(QStringLiteral("Not connected"));
        return 1;
    }
    const int r = UpdateSiteFirmware(m_site, m_path);
    if (r == 0) {
        // The programmer restarts and has left the connected queue.
        SiteRestarted();
        // One of one is 100 percent, so the bar ends full whatever the last progress report was.
        SetProgress(1, 1);
        ShowResult(QStringLiteral("Updated, the site restarts"));
    } else {
        ShowResult(QStringLiteral("Update failed (error %1)").arg(r));
    }
    return r;
}

// ---- SD-card test panel ----------------------------------------------------------------

int CDlgSiteSDTest::Work() {
    if (!m_site) return 1;
    // Both texts pass through the same queue in order, so a site that is not connected goes from
    // RUNNING to FAIL.
    ShowResult(QStringLiteral("RUNNING"));
    if (!m_site->pDev || IsSiteReleased(*m_site)) {
        ShowResult(QStringLiteral("FAIL"));
        return 1;
    }
    // The loop count and size are read here on the worker without a lock, which holds because
    // OnStart sets them only while no test runs.
    const int r = RunSDCardTest(m_site->pDev, m_loops, m_size);
    ShowResult(r == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    return r;
}

// ---- windows ---------------------------------------------------------------------------

bool CSitePanelsDlg::TryClose() {
    // The first No ends the questions and keeps the window open. A panel may finish while its
    // question is on screen, so reject checks AllDone afresh.
    for (CSiteToolPanel* p : m_panels) {
        if (p->Done()) continue;
        char text[256];
        std::snprintf(text, sizeof(text), QuitQuestion(), p->SN().GetString());
        if (UiAsk(MB_YESNO | MB_ICONQUESTION, text) != IDYES) return false;
    }
    return true;
}

void CSitePanelsDlg::reject() {
    // Once closing is under way, further requests are ignored, so there are no second questions
    // and no second timer.
    if (m_closing || !TryClose()) return;
    if (AllDone()) {
        QDialog::reject();
        return;
    }
    // The sites still working finish what they do (a firmware update cut off leaves a
    // programmer that cannot start); the window closes once they have, and the GUI thread
    // goes on meanwhile.
    m_closing = true;
    // With the buttons off, Start cannot launch new work that would put off the closing.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setEnabled(false);
    setWindowTitle(windowTitle() + QStringLiteral(" - closing when the sites are done"));
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!AllDone()) return;
        timer->stop();
        // The base version is called directly, since this class's reject would return at once with
        // m_closing set.
        QDialog::reject();
    });
    timer->start(kCloseCheckMs);
}

bool CSitePanelsDlg::AllDone() const {
    for (CSiteToolPanel* p : m_panels)
        if (!p->Done()) return false;
    return true;
}

bool CSitePanelsDlg::WaitAllDone(int ms) {
    for (CSiteToolPanel* p : m_panels)
        if (!p->WaitDone(ms)) return false;
    return true;
}

namespace {
// The separator and the panels under it, one per connected site in queue order; the
// window grows to hold them.
template <class Panel>
void MakePanels(QWidget* owner, QVBoxLayout* box, std::vector<CSiteToolPanel*>& panels) {
    auto* line = new QFrame(owner);
    line->setFrameShape(QFrame::HLine);
    box->addWidget(line);
    // The list is read once, so a site connected while the window is open gets no panel. The owner
    // is the Qt parent and deletes the panels.
    for (const SitePtr& site : GetDevMng().GetSites(QUEUE_CONNECTED)) {
        auto* panel = new Panel(site, owner);
        panels.push_back(panel);
        box->addWidget(panel);
    }
    if (panels.empty()) {
        auto* none = new QLabel(QStringLiteral("No site connected"), owner);
        none->setAlignment(Qt::AlignCenter);
        box->addWidget(none);
    }
}
}  // namespace

CDlgFWUpdate::CDlgFWUpdate(QWidget* parent) : CSitePanelsDlg(parent) {
    setWindowTitle(QStringLiteral("Firmware Update"));
    m_path = new QLineEdit(this);
    m_path->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    auto* start = new QPushButton(QStringLiteral("Start"), this);
    browse->setMaximumWidth(40);
    connect(browse, &QPushButton::clicked, this, &CDlgFWUpdate::OnBrowse);
    connect(start, &QPushButton::clicked, this, &CDlgFWUpdate::OnStart);
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("Firmware select:"), this));
    head->addWidget(m_path, 1);
    head->addWidget(browse);
    head->addWidget(start);
    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    m_panelBox = new QVBoxLayout;
    m_panelBox->setSpacing(4);
    top->addLayout(m_panelBox);
    // All panels made here are CDlgSiteUpdate, which is what makes the static_cast in OnStart and
    // Panel valid.
    MakePanels<CDlgSiteUpdate>(this, m_panelBox, m_panels);
    top->addStretch();
    resize(820, sizeHint().height());
}

void CDlgFWUpdate::SetFirmwarePath(const QString& path) { m_path->setText(path); }

void CDlgFWUpdate::OnBrowse() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      "Norvane Programmer Firmware (*.fwm);;Norvane MP Firmware (*.bin)");
    if (!path.isEmpty()) m_path->setText(path);
}

void CDlgFWUpdate::OnStart() {
    const CString path = C(m_path->text());
    if (m_panels.empty()) {
        UiAsk(MB_OK, "Please connect the sites first");
        return;
    }
    if (path.IsEmpty()) {
        UiAsk(MB_OK, "Please select the firmware first");
        return;
    }
    const int kind = ReadFirmwareKind(path);
    if (kind == FW_KIND_NONE) {
        UiAsk(MB_OK, "The firmware format is not support!");
        return;
    }
    for (CSiteToolPanel* base : m_panels) {
        auto* panel = static_cast<CDlgSiteUpdate*>(base);
        // Only this kind is compared with the site's type and firmware date; other accepted kinds
        // go straight to StartUpdate.
        if (kind == FW_KIND_PROGRAMMER) {
            CString version, model, date;
            ReadFWHeader(path, version, model, date);
            SiteInfo* site = panel->Site();
            const CString type = site ? site->Type : CString();
            if (!FirmwareFitsType(model, type)) {
                GetDevMng().Log(LOG_ERROR, "The firmware selected is suit for %s, can't used on %s", model.GetString(),
                                panel->SN().GetString());
                if (panel->Ticked()) panel->ShowResult(QStringLiteral("Skipped: firmware for %1").arg(Q(model)));
                continue;
            }
            // The dates are compared as text, character by character, and equal ones raise no
            // question. Answering anything but Yes skips this site, and the loop goes on with the
            // next.
            if (site && std::strcmp(date.GetString(), site->FwDate.GetString()) < 0) {
                char text[256];
                std::snprintf(text, sizeof(text), "The firmware is older than the one on the %s, do you want to continue?",
                              panel->SN().GetString());
                if (UiAsk(MB_YESNO | MB_ICONQUESTION, text) != IDYES) continue;
            }
        }
        // StartUpdate itself passes over unticked and still working panels, so its result is not
        // needed here.
        panel->StartUpdate(path);
    }
}

CDlgSDTestCtrl::CDlgSDTestCtrl(QWidget* parent) : CSitePanelsDlg(parent) {
    setWindowTitle(QStringLiteral("SDCardTest"));
    m_loops = new QLineEdit(this);
    m_size = new QLineEdit(this);
    auto* start = new QPushButton(QStringLiteral("Start"), this);
    connect(start, &QPushButton::clicked, this, &CDlgSDTestCtrl::OnStart);
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("Loop Count:"), this));
    head->addWidget(m_loops);
    head->addWidget(new QLabel(QStringLiteral("Test Size (MBytes):"), this));
    head->addWidget(m_size);
    head->addStretch();
    head->addWidget(start);
    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    m_panelBox = new QVBoxLayout;
    m_panelBox->setSpacing(4);
    top->addLayout(m_panelBox);
    MakePanels<CDlgSiteSDTest>(this, m_panelBox, m_panels);
    top->addStretch();
    m_loops->setText("1");
    m_size->setText("16");
    resize(820, sizeHint().height());
}

void CDlgSDTestCtrl::OnStart() {
    bool ok = false;
    const long loops = m_loops->text().trimmed().toLong(&ok);
    // ok is false for empty or non-numeric text, so such input gets the same message as a number
    // out of range.
    if (!ok || loops < 1 || loops > 10) {
        UiAsk(MB_OK | MB_ICONWARNING, "Please enter an integer between 1 and 10.");
        return;
    }
    const long size = m_size->text().trimmed().toLong(&ok);
    if (!ok || size < 1 || size > 3072) {
        UiAsk(MB_OK | MB_ICONWARNING, "Please enter an integer between 1 and 3072.");
        return;
    }
    // Together with the first check this leaves 1 to 3: 11 is stopped above, while 5 passes there
    // and is stopped here, after the size has been checked.
    if (loops >= 4) {
        UiAsk(MB_OK | MB_ICONWARNING, "Loop Count Not More Than 3");
        return;
    }
    if (m_panels.empty()) {
        UiAsk(MB_OK, "Please connect the sites first");
        return;
    }
    for (CSiteToolPanel* base : m_panels) {
        auto* panel = static_cast<CDlgSiteSDTest*>(base);
        if (!panel->Ticked()) continue;
        // A site still testing keeps its test (and its parameters, which it reads).
        if (!panel->Done()) {
            GetDevMng().Log(LOG_WARNING, "[Site:%s] still testing, not started again", panel->SN().GetString());
            continue;
        }
        // The range checks above make both casts exact. The values must be in place before
        // StartWork, because the new thread reads them.
        panel->SetParams(uint32_t(loops), uint32_t(size));
        panel->StartWork();
    }
}
