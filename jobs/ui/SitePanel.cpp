#include "jobs/ui/SitePanel.h"
#include "foundation/ui/UiText.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/ui/SiteDialogs.h"
#include "foundation/ui/ButtonST.h"
#include "foundation/ui/TextProgress.h"
#include "jobs/DlgSite.h"
#include "jobs/ui/AutoStartDlg.h"

namespace {

QColor Rgb(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

QString Q(const CString& s) { return QString::fromStdString(s.str()); }

const QColor kBlue(0, 0, 255);
const QColor kWarning(205, 149, 12);

// The site's lines the status line shows in the operator's words (and language): what the
// panel has room for. The log keeps the site's own line; the line's tool tip shows it too.
struct StatusForm {
    const char* Pattern;
    const char* Shown;   // UiText with the pattern's captures as %1, %2
    bool NameFirst;      // the first capture is a job's name, shown in the operator's language
};
const StatusForm kStatusForms[] = {
    {R"(^Site not ready: the programmer does not answer \((-?\d+)\), polling on$)", QT_TRANSLATE_NOOP("Tessaro", "The programmer does not answer (%1)"), false},
    {R"(^Site not ready: the programmer sent a status word of (\d+) byte\(s\), not 4, polling on$)",
     QT_TRANSLATE_NOOP("Tessaro", "Bad status word from the programmer (%1 bytes)"), false},
    {R"(^(.+) failed, Failed SKT:(.*)$)", QT_TRANSLATE_NOOP("Tessaro", "%1 failed, Failed SKT:%2"), true},
    {R"(^(.+) failed, RtnCode:(.*)$)", QT_TRANSLATE_NOOP("Tessaro", "%1 failed, RtnCode:%2"), true},
    {R"(^End (.+)$)", QT_TRANSLATE_NOOP("Tessaro", "End %1"), true},
    {R"(^Download Project Pass$)", QT_TRANSLATE_NOOP("Tessaro", "Download Project Pass"), false},
};

}  // namespace

QString StatusLineText(const QString& line) {
    // The panels live on the GUI thread: the patterns are compiled there once.
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> v;
        for (const StatusForm& f : kStatusForms) v.emplace_back(QString::fromUtf8(f.Pattern));
        return v;
    }();
    for (size_t k = 0; k < patterns.size(); ++k) {
        const StatusForm& f = kStatusForms[k];
        const QRegularExpressionMatch m = patterns[k].match(line);
        if (!m.hasMatch()) continue;
        QString shown = UiText(f.Shown);
        for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
            const QString part = m.captured(i);
            shown = shown.arg(i == 1 && f.NameFirst ? UiText(part.toUtf8().constData()) : part);
        }
        return shown;
    }
    return UiText(line.toUtf8().constData());
}

// The status line: the whole text, cut with "..." only where the width the panel gives it
// now is too small for it (again whenever that width changes).
void CElidedLabel::SetFullText(const QString& text) {
    m_full = text;
    Elide();
}

void CElidedLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    Elide();
}

void CElidedLabel::Elide() {
    const int room = std::max(10, contentsRect().width() - 2 * margin() - 4);
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, room));
}

CSitePanel::CSitePanel(SiteRef site, QWidget* parent) : QFrame(parent), m_site(std::move(site)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    RunModal = [](QDialog& dlg) { return dlg.exec(); };

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(6, 4, 6, 4);
    top->setSpacing(3);

    // Serial number and alias, in blue.
    auto* names = new QHBoxLayout;
    m_sn = new QLabel;
    m_alias = new QLabel;
    for (QLabel* l : {m_sn, m_alias}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kBlue);
        l->setPalette(p);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    names->addWidget(m_sn);
    names->addStretch();
    names->addWidget(m_alias);
    top->addLayout(names);

    // Socket buttons over their adapter check boxes.
    auto* sockets = new QGridLayout;
    sockets->setHorizontalSpacing(2);
    sockets->setVerticalSpacing(1);
    for (int i = 0; i < 8; ++i) {
        auto* b = new CButtonST(QString::number(i + 1));
        b->SetFlat(false);
        b->setFixedSize(30, 24);
        // They only show: no click, no focus, but drawn enabled so the numbers stay
        // readable on every colour.
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        b->setFocusPolicy(Qt::NoFocus);
        b->SetOutBkColour(Rgb(SKT_COLOUR_IDLE));
        m_sockets[size_t(i)] = b;
        auto* c = new QCheckBox;
        c->setToolTip(UiText("Adapter %1 active").arg(i + 1));
        c->setEnabled(false);
        connect(c, &QCheckBox::clicked, this, [this] { OnAdapterClicked(); });
        m_adapters[size_t(i)] = c;
        sockets->addWidget(b, 0, i, Qt::AlignCenter);
        sockets->addWidget(c, 1, i, Qt::AlignCenter);
        // The serial number of the socket's last chip that passed with one.
        auto* n = new QLabel;
        QFont small = n->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        n->setFont(small);
        n->setAlignment(Qt::AlignCenter);
        n->setMinimumWidth(30);
        n->setFixedHeight(n->fontMetrics().height());
        QPalette np = n->palette();
        np.setColor(QPalette::WindowText, kBlue);
        n->setPalette(np);
        n->setVisible(false);   // the row shows from the first numbered chip on
        m_numbers[size_t(i)] = n;
        sockets->addWidget(n, 2, i, Qt::AlignCenter);
    }
    top->addLayout(sockets);

    // Counters.
    auto* counters = new QGridLayout;
    counters->setHorizontalSpacing(6);
    counters->setVerticalSpacing(0);
    const auto field = [&](const char* label, int row, int col) {
        counters->addWidget(new QLabel(UiText(label)), row, col * 2);
        auto* v = new QLabel(QStringLiteral("0"));
        v->setMinimumWidth(56);
        counters->addWidget(v, row, col * 2 + 1);
        return v;
    };
    m_pass = field("Pass:", 0, 0);
    m_fail = field("Fail:", 0, 1);
    m_total = field("Total:", 0, 2);
    m_yield = field("Yield:", 1, 0);
    m_failRate = field("Fail:", 1, 1);
    m_time = field("Time:", 1, 2);
    m_yield->setText(QStringLiteral("0.00%"));
    m_failRate->setText(QStringLiteral("0.00%"));
    m_time->setText(QStringLiteral("0:00:00"));
    top->addLayout(counters);

    m_progress = new CTextProgress;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFixedHeight(16);
    // Green percentage over blue; the part not done is dark so the text reads at 0% too.
    m_progress->SetColours(QColor(0, 255, 0), QColor(90, 90, 90), QColor(0, 0, 255));
    top->addWidget(m_progress);

    m_status = new CElidedLabel;
    m_status->setMinimumWidth(10);
    // Its width is the panel's to give: the text fits itself to it.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A background of its own: the text stays readable on a panel coloured by its result.
    m_status->setAutoFillBackground(true);
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::Window, QColor(Qt::white));
    m_status->setPalette(statusPalette);
    m_status->setFixedHeight(m_status->fontMetrics().height() + 4);
    m_status->setFrameShape(QFrame::Panel);
    m_status->setFrameShadow(QFrame::Sunken);
    top->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_start = new CButtonST(UiText("Start"));
    m_start->SetFlat(false);
    m_start->setMinimumHeight(26);
    m_setting = new CButtonST(UiText("Setting"));
    m_setting->SetFlat(false);
    m_setting->setMinimumHeight(26);
    buttons->addWidget(m_start, 2);
    buttons->addWidget(m_setting, 1);
    top->addLayout(buttons);

    m_menu = new QMenu(this);
    const auto item = [this](const char* text, int id) {
        QAction* a = m_menu->addAction(UiText(text));
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
        return a;
    };
    item("Adapter Active Enable", ID_ADAPTER_EDIT);
    item("Adapter Active All", ID_ADAPTER_ALL);
    item("Adapter Active None", ID_ADAPTER_NONE);
    m_menu->addSeparator();
    item("Init Site Environment", ID_INIT_SITE);
    item("Reset Counter", ID_RESET_COUNTER);
    item("TestLoop", ID_TEST_LOOP);
    item("GANG16 Adpater Active Setting", ID_GANG16);
    m_menu->setToolTipsVisible(true);
    // The button runs the menu and hands the chosen id back; the actions' own signals
    // cover a menu opened elsewhere.
    m_setting->SetDropMenu(m_menu, [](int) {});

    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    // Ctrl+Q anywhere in the panel turns the site's test loop off.
    auto* ctrlQ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    ctrlQ->setContext(Qt::WidgetWithChildrenShortcut);
    connect(ctrlQ, &QShortcut::activated, this, [this] {
        if (m_ctl) m_ctl->DisableTestLoop();
    });

    if (m_site) {
        m_sn->setText(Q(m_site->SN));
        m_alias->setText(Q(m_site->Alias));
        const uint32_t n = m_site->AdpNum ? m_site->AdpNum : 8;
        m_socketCount = int(n > 8 ? 8 : n);
    }
    uint8_t on[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    if (m_site) CopyAdpEn(*m_site, on);
    ShowAdapters(on, m_socketCount, false);
}

CSitePanel::~CSitePanel() = default;

QSize CSitePanel::sizeHint() const { return QSize(300, QFrame::sizeHint().height()); }

void CSitePanel::Attach(CDlgSite* controller) {
    m_ctl = controller;
    if (m_ctl) m_ctl->SetSoundPlayer(&m_player);
    for (QAction* a : m_menu->actions())
        if (a->data().toInt() == ID_INIT_SITE) a->setEnabled(bool(InitSite));
}

QString CSitePanel::StatusText() const { return m_status->FullText(); }

QString CSitePanel::StatusShown() const { return m_status->text(); }
int CSitePanel::ProgressValue() const { return m_progress->value(); }

QString CSitePanel::CounterText(const QString& which) const {
    if (which == QLatin1String("Pass")) return m_pass->text();
    if (which == QLatin1String("Fail")) return m_fail->text();
    if (which == QLatin1String("Total")) return m_total->text();
    if (which == QLatin1String("Yield")) return m_yield->text();
    if (which == QLatin1String("FailRate")) return m_failRate->text();
    if (which == QLatin1String("Time")) return m_time->text();
    return QString();
}

void CSitePanel::OnStart() {
    if (m_ctl) m_ctl->OnStart();
}

void CSitePanel::OnMenuCommand(int id) {
    if (!m_ctl) return;
    switch (id) {
    case ID_ADAPTER_EDIT: m_ctl->ToggleAdapterEditing(); break;
    case ID_ADAPTER_ALL: m_ctl->SetAllAdapters(); break;
    case ID_ADAPTER_NONE: m_ctl->ClearAllAdapters(); break;
    case ID_INIT_SITE:
        if (InitSite) InitSite(*m_ctl);
        break;
    case ID_RESET_COUNTER: m_ctl->ResetCounter(); break;
    case ID_TEST_LOOP: OnTestLoop(); break;
    case ID_GANG16: OnGang16(); break;
    default: break;
    }
}

void CSitePanel::OnTestLoop() {
    // The window opens with the loop off; its "Ok" turns it on again.
    m_ctl->DisableTestLoop();
    CDlgAutoStart dlg(m_site, this);
    RunModal(dlg);
}

void CSitePanel::OnGang16() {
    // The device layer's window on the site record: it sends the mask and keeps it there.
    CDlgGang16 dlg(m_site.get(), this);
    RunModal(dlg);
}

void CSitePanel::OnAdapterClicked() {
    if (!m_ctl) return;
    uint8_t enables[8];
    for (int i = 0; i < 8; ++i) enables[i] = m_adapters[size_t(i)]->isChecked() ? 1 : 0;
    m_ctl->OnAdapterChecks(enables, 8);
}

void CSitePanel::ShowStatus(const CString& text, int level) {
    QPalette p = m_status->palette();
    p.setColor(QPalette::WindowText, level == 2 ? QColor(255, 0, 0) : level == 1 ? kWarning : QColor(Qt::black));
    m_status->setPalette(p);
    const QString line = Q(text);
    m_status->setToolTip(line);
    m_status->SetFullText(StatusLineText(line));
}

void CSitePanel::ShowProgress(int percent) { m_progress->setValue(std::clamp(percent, 0, 100)); }

void CSitePanel::SetPanelColour(const QColor& colour) {
    m_panelColour = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, colour.isValid() ? colour : parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                                                           : QPalette().color(QPalette::Window));
    setPalette(p);
    update();
}

void CSitePanel::ShowSocketStates(const uint32_t* states, int count) {
    const bool swap = m_ctl && m_ctl->ColourSwap();
    if (m_socketCount == 1) {
        // A single socket colours the whole panel; its button stays as it is.
        const uint32_t state = count > 0 ? states[0] : 0;
        m_displayState = int(state);
        SetPanelColour(state == 0 ? QColor() : Rgb(SocketColour(state, swap)));
        return;
    }
    for (int i = 0; i < count && i < 8; ++i) m_sockets[size_t(i)]->SetOutBkColour(Rgb(SocketColour(states[i], swap)));
}

void CSitePanel::ShowDisplayState(uint32_t state) {
    if (m_socketCount != 1) return;
    m_displayState = int(state);
    if (state == DISPLAY_CHIPS_OUT) SetPanelColour(QColor());
    else SetPanelColour(state == 0 ? QColor() : Rgb(SocketColour(state, m_ctl && m_ctl->ColourSwap())));
}

void CSitePanel::ShowCounters(const SiteCounterView& c) {
    m_pass->setText(QString::number(c.Pass));
    m_fail->setText(QString::number(c.Fail));
    m_total->setText(QString::number(c.Total));
    m_yield->setText(Q(c.PassYield));
    m_failRate->setText(Q(c.FailRate));
    m_time->setText(Q(c.Time));
}

void CSitePanel::EnableStart(bool enable) {
    m_start->setEnabled(enable);
    m_setting->setEnabled(enable);
}

void CSitePanel::ShowAdapters(const uint8_t* enables, int count, bool editable) {
    m_socketCount = std::clamp(count, 1, 8);
    for (int i = 0; i < 8; ++i) {
        const bool used = i < m_socketCount;
        QCheckBox* c = m_adapters[size_t(i)];
        c->setVisible(used);
        m_sockets[size_t(i)]->setVisible(used);
        m_numbers[size_t(i)]->setVisible(used && m_numbered);
        c->setEnabled(used && editable);
        c->setChecked(used && enables && enables[i] == 1);
    }
    for (QAction* a : m_menu->actions())
        if (a->data().toInt() == ID_ADAPTER_EDIT)
            a->setText(editable ? UiText("Adapter Active Disable") : UiText("Adapter Active Enable"));
}

void CSitePanel::ShowSerialNumbers(const int32_t* indexes, int count) {
    // A site whose chips take no numbers keeps its panel as small as before; once a number
    // was shown the row stays, so the panel does not change its height from job to job.
    for (int i = 0; i < count && i < 8 && indexes; ++i)
        if (indexes[i] >= 0) m_numbered = true;
    for (int i = 0; i < 8; ++i) {
        m_numbers[size_t(i)]->setVisible(m_numbered && i < m_socketCount);
        const int32_t sn = indexes && i < count ? indexes[i] : -1;
        const QString text = sn >= 0 ? QString::number(sn) : QString();
        const QString tip = sn >= 0 ? UiText("SKT%1 SN: %2").arg(i + 1).arg(sn) : QString();
        m_numbers[size_t(i)]->setText(text);
        m_numbers[size_t(i)]->setToolTip(tip);
        m_sockets[size_t(i)]->setToolTip(tip);
    }
}

QString CSitePanel::SerialNumberText(int i) const { return i >= 0 && i < 8 ? m_numbers[size_t(i)]->text() : QString(); }
