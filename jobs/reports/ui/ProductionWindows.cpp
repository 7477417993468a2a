/*
 * Implements the Qt dialogs that show production results: the report text, a run-status window
 * docked around its parent, one site's adapter record, the wear counters of connected sites, and
 * the notices about worn adapters. In the text windows a printing routine feeds PutLine, which
 * collects into m_text, and the finished text is then put into a read-only box; it is a snapshot
 * until the next rebuild. Messages go through Say, and saved files are opened through a
 * replaceable hook. Site pointers are borrowed from a list of SitePtr that the caller must keep
 * alive while using them.
 */
#include "jobs/reports/ui/ProductionWindows.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "devices/link/KestroDev.h"
#include "devices/link/SocketInfo.h"
#include "devices/production/AdapterCounters.h"
#include "devices/sites/DevMng.h"
#include "devices/SiteInfo.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/Serial.h"
#include "jobs/reports/AdapterCounterFile.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"

namespace {
// Returns a reference to the one stored function, so SetOpenFileHook replaces what later saves
// call. Until then a saved file is opened by the desktop's default application.
OpenFileFn& OpenHook() {
    static OpenFileFn fn = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return fn;
}
// The exporter is stored elsewhere and may be unset, which OnExport tests before calling it.
CDlgAdpInfoSimple::ExportFn& ExportHook() { return AdapterSNExporter(); }
// With no prompt registered nobody can be asked, so the answer comes from SafeAnswer for the given
// style.
int Say(unsigned style, const std::string& text) {
    if (IPrompt* p = GetPrompt()) return p->Ask(style, text);
    return SafeAnswer(style);
}
// Q and C convert between the program's local 8-bit strings and Qt's Unicode. Text that goes
// through C can lose characters the local encoding does not have.
QString Q(const CString& s) { return QString::fromLocal8Bit(s.GetString()); }
CString C(const QString& s) { return CString(s.toLocal8Bit().toStdString()); }
QFont Courier() {
    QFont f(QStringLiteral("Courier New"), 10);
    // If the named font is not installed, the hint makes Qt look for another fixed-width one,
    // which the column layout of the reports depends on.
    f.setStyleHint(QFont::Monospace);
    return f;
}
QPlainTextEdit* MakeTextBox(QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    // Wrapping would break the aligned columns, so long lines scroll sideways instead.
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(Courier());
    return box;
}
// The text with CR-LF as the box shows it.
QString BoxText(const std::string& text) {
    // The length is passed explicitly, so the conversion does not depend on a terminator.
    QString t = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}
// A path without extension gets ext.
QString WithExtension(const QString& chosen, const char* ext) {
    // Any suffix counts, not just ext: with ".html", "lot" becomes "lot.html", while "lot.txt"
    // stays as chosen.
    return QFileInfo(chosen).suffix().isEmpty() ? chosen + QString::fromLatin1(ext) : chosen;
}
// The raw pointers returned are owned through hold, so hold must outlive their use. That is why
// callers declare it before the call instead of passing something short-lived.
std::vector<SiteInfo*> ConnectedSites(std::vector<SitePtr>& hold) {
    hold = GetDevMng().GetSites(QUEUE_CONNECTED);
    return SitePointers(hold);
}
}  // namespace

// The function passed must be callable, because the save paths call the hook without testing it.
void SetOpenFileHook(OpenFileFn fn) { OpenHook() = std::move(fn); }

// ---- reporter ------------------------------------------------------------------------------

CDlgReporter::CDlgReporter(CReporter& reporter, int clearAllowed, QWidget* parent)
    : QDialog(parent), m_reporter(reporter), m_clearAllowed(clearAllowed) {
    setWindowTitle(QStringLiteral("Reporter"));
    m_box = MakeTextBox(this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    m_clear = new QPushButton(QStringLiteral("Clear Statistic"), this);
    // Only the value 1 enables clearing; any other number leaves the button grey.
    m_clear->setEnabled(m_clearAllowed == 1);
    connect(save, &QPushButton::clicked, this, &CDlgReporter::OnSave);
    connect(m_clear, &QPushButton::clicked, this, &CDlgReporter::OnClearStatistic);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(m_clear);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_box);
    top->addLayout(buttons);
    resize(860, 600);
    // Comes last because it writes into m_box, which has to exist by then.
    Rebuild();
}

// Appends the piece exactly as received and adds no line end of its own.
void CDlgReporter::PutLine(std::string_view line) { m_text.append(line); }

void CDlgReporter::Rebuild() {
    // PutLine only appends, so without this the new report would follow the old one in the box.
    m_text.clear();
    m_reporter.PrintAllSiteReport(this);
    m_box->setPlainText(BoxText(m_text));
}

QString CDlgReporter::Text() const { return m_box->toPlainText(); }
bool CDlgReporter::ClearEnabled() const { return m_clear->isEnabled(); }

int CDlgReporter::SaveHtml(const QString& path) {
    CHtmlLogWriter writer;
    // Open signals success with 1, unlike the report writer below, which uses 0. Every failure of
    // either step is reduced to -1.
    if (writer.Open(path.toLocal8Bit().constData(), 1) != 1) return -1;
    return m_reporter.WriteHtmlReportFile(&writer) == 0 ? 0 : -1;
}

// The path returned is the one tried, after a failure as well as after a success, so a caller
// cannot tell the outcome from it. An empty choice returns an empty string without any message.
QString CDlgReporter::SaveChosen(const QString& chosen) {
    if (chosen.isEmpty()) return QString();
    const QString path = WithExtension(chosen, ".html");
    if (SaveHtml(path) != 0) {
        Say(MB_OK | MB_ICONERROR, "Save Reporter Failed");
        return path;
    }
    // The writer is local to SaveHtml and is already destroyed here, before another program is
    // asked to open the file.
    OpenHook()(path);
    Say(MB_OK, "Save Reporter Successfully");
    return path;
}

void CDlgReporter::OnSave() {
    QFileDialog dlg(this, QString(), QString(), QStringLiteral("Programmer Reporter(*.html)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    SaveChosen(dlg.selectedFiles().first());
}

void CDlgReporter::OnClearStatistic() {
    // Anything other than an explicit yes leaves the counts alone, including the answer Say gives
    // when no prompt is registered and that is not IDYES.
    if (Say(MB_YESNO | MB_ICONQUESTION, "Are you sure to clear the statistic?") != IDYES) return;
    m_reporter.ClearStatistic();
    // The box holds text from before the clear and would go on showing the old counts.
    Rebuild();
}

// ---- run status ----------------------------------------------------------------------------

CDlgRunStatus::CDlgRunStatus(CReporter& reporter, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), m_reporter(reporter) {
    m_box = MakeTextBox(this);
    m_button = new QPushButton(QStringLiteral("Detail"), this);
    connect(m_button, &QPushButton::clicked, this, &CDlgRunStatus::OnDetail);
    // Wide enough for the detailed report's lines (72 columns) beside a scroll bar.
    const int textWidth = m_box->fontMetrics().horizontalAdvance(QString(74, QLatin1Char('*')));
    resize(std::max(420, textWidth + m_box->verticalScrollBar()->sizeHint().width() + 2 * m_box->frameWidth() + 8), 400);
    // There is no layout, so the size must be set before these positions are derived from it. With
    // height 400 and a button 25 high, the box takes 372 rows and the button starts at 374,
    // leaving two free rows above it and one below.
    m_box->setGeometry(0, 0, width(), height() - m_button->sizeHint().height() - 3);
    m_button->setGeometry(4, height() - 1 - m_button->sizeHint().height(), 100, m_button->sizeHint().height());
    Refresh();
}

void CDlgRunStatus::PutLine(std::string_view line) { m_text.append(line); }

namespace {

bool CoversAny(const QRect& r, const std::vector<QRect>& keepClear) {
    return std::any_of(keepClear.begin(), keepClear.end(), [&](const QRect& k) { return r.intersects(k); });
}

// x moved so that [x, x + width) lies on the screen where it can.
int OnScreenX(int x, int width, const QRect& screen) {
    // An empty screen rectangle means the screen is not known, so x is left alone. On a screen
    // from 0 to 1919 with width 420, x 1700 becomes 1500 and x -50 becomes 0. The left limit is
    // applied last, so a window wider than the screen keeps its left edge visible.
    if (screen.isEmpty()) return x;
    return std::max(screen.left(), std::min(x, screen.right() + 1 - width));
}

}  // namespace

// Chooses a place in global coordinates from the values in a alone, without touching a widget.
// Candidates are tried in a fixed order: right, left, below the window, below its panels, above
// it. The first that fits at its natural height wins; failing that, the tallest that fits is used,
// and only then a place that may cover panels or buttons.
QRect CDlgRunStatus::DockRect(const DockArea& a) {
    const int width = a.Size.width();
    const QRect& screen = a.Screen;
    const int screenBottom = screen.isEmpty() ? INT_MAX / 2 : screen.bottom();
    // Beside the client area: its height (at least the readable one), on the screen.
    auto beside = [&](int left) {
        QRect r(left, a.Client.top(), width, std::max(a.Client.height(), a.MinHeight));
        if (screen.isEmpty()) return r;
        r.setHeight(std::min(r.height(), screen.height()));
        // Moves the rectangle up when it would hang below the screen: with rows 0 to 1079, top 900
        // and height 400, the top becomes 680.
        r.moveTop(std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - r.height())));
        return r;
    };
    // Without a screen there is nothing to test the candidates against, so the right side is taken
    // as it is.
    if (screen.isEmpty()) return beside(a.Client.right() + 1);

    QRect best;
    auto fits = [&](const QRect& r) {
        // Too low, partly off the screen, or over a panel or button: each alone rules the place
        // out.
        return r.height() >= a.MinHeight && screen.contains(r) && !CoversAny(r, a.Panels) && !CoversAny(r, a.Controls);
    };
    // true: taken (it has the natural height).
    auto consider = [&](const QRect& r, int natural) {
        if (!fits(r)) return false;
        if (r.height() >= natural) {
            best = r;
            return true;
        }
        // Kept as a fallback while the search goes on. The comparison is strict, so of two equally
        // tall places the earlier one stays; an unset best has height 0.
        if (r.height() > best.height()) best = r;
        return false;
    };
    const QRect right = beside(a.Client.right() + 1), left = beside(a.Frame.left() - width);
    // Each side passes its own height as the natural one, so a side that fits is accepted at once,
    // even when the screen has shortened it.
    if (consider(right, right.height()) || consider(left, left.height())) return best;
    // Below the window, from the client's left edge.
    {
        const int top = a.Frame.bottom() + 1;
        // The height shrinks to the rows left under the window. If the frame ends at 899 on a
        // screen ending at 1079, a window 400 high gets 180 rows; that is only a fallback, and
        // only if MinHeight allows it. A window reaching past the screen gives a height of zero or
        // less.
        const QRect r(OnScreenX(a.Client.left(), width, screen), top, width, std::min(a.Size.height(), screenBottom + 1 - top));
        if (consider(r, a.Size.height())) return best;
    }
    // Below the panels inside the window: on its right, in its middle or on its left,
    // wherever no button is.
    if (!a.Panels.empty()) {
        int panelsBottom = a.Panels.front().bottom();
        // The lowest edge of all panels counts, since they may end at different heights.
        for (const QRect& p : a.Panels) panelsBottom = std::max(panelsBottom, p.bottom());
        const int top = panelsBottom + 1 + kPanelGap;
        const int height = std::min(a.Size.height(), screenBottom + 1 - top);
        for (int x : {a.Client.right() + 1 - width, a.Client.center().x() - width / 2, a.Client.left()}) {
            if (consider(QRect(OnScreenX(x, width, screen), top, width, height), a.Size.height())) return best;
        }
    }
    // Above the window.
    {
        // Limited to the rows between the screen's top and the frame. The top is then set back by
        // this height, so the rectangle ends directly at the frame.
        const int height = std::min(a.Size.height(), a.Frame.top() - screen.top());
        const QRect r(OnScreenX(a.Client.left(), width, screen), a.Frame.top() - height, width, height);
        if (consider(r, a.Size.height())) return best;
    }
    if (!best.isEmpty()) return best;
    // Nowhere clear of the panels: inside the screen's right edge, over the window's right
    // part.
    QRect r = right;
    // Only the position changes; the height from the attempt on the right is kept. The second move
    // puts the left edge back on the screen if the window is wider than it.
    r.moveLeft(screen.right() + 1 - width);
    r.moveLeft(std::max(r.left(), screen.left()));
    return r;
}

CDlgRunStatus::DockArea CDlgRunStatus::AreaOfParent(std::vector<QRect> panels, std::vector<QRect> controls) const {
    DockArea a;
    // Asks for the natural height rather than the current one, so a height left by an earlier
    // docking does not carry over into the next choice.
    a.Size = QSize(width(), kNaturalHeight);
    a.MinHeight = MinReadableHeight();
    a.Panels = std::move(panels);
    a.Controls = std::move(controls);
    const QWidget* parent = parentWidget();
    if (!parent) return a;
    const QRect client = parent->contentsRect();
    // contentsRect is relative to the parent, while the screen and frame rectangles are global, so
    // its corner is mapped before they are compared. frameGeometry is global only for a parent
    // that is itself a top-level window.
    a.Client = QRect(parent->mapToGlobal(client.topLeft()), client.size());
    a.Frame = parent->frameGeometry();
    // Kept on the screen that shows the window.
    const QScreen* screen = parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // The available area leaves out space the desktop reserves, such as a task bar.
    if (screen) a.Screen = screen->availableGeometry();
    return a;
}

int CDlgRunStatus::MinReadableHeight() const {
    // Room for six text lines plus frame, margins and button. With a line spacing of 16, a frame
    // of 1 and a button 25 high this is 96 + 2 + 8 + 25 + 4 = 135.
    return 6 * m_box->fontMetrics().lineSpacing() + 2 * m_box->frameWidth() + 8 + m_button->sizeHint().height() + 4;
}

void CDlgRunStatus::DockToParent(std::vector<QRect> panels, std::vector<QRect> controls) {
    if (!parentWidget()) return;
    // Placed before it is shown, so the window does not first appear somewhere else. Without a
    // parent it is neither moved nor shown.
    setGeometry(DockRect(AreaOfParent(std::move(panels), std::move(controls))));
    show();
}

void CDlgRunStatus::Refresh() {
    m_text.clear();
    m_reporter.PrintSiteReport(this, m_detail);
    m_box->setPlainText(BoxText(m_text));
}

void CDlgRunStatus::OnDetail() {
    m_detail = !m_detail;
    // The caption names the view that is not shown.
    m_button->setText(m_detail ? QStringLiteral("Brief") : QStringLiteral("Detail"));
    Refresh();
}

QString CDlgRunStatus::Text() const { return m_box->toPlainText(); }
QString CDlgRunStatus::DetailCaption() const { return m_button->text(); }

// Repeats the constructor's vertical arithmetic for the new height, so the two must be changed
// together. Left edges and widths stay as they were set.
void CDlgRunStatus::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    const int buttonH = m_button->height();
    const QRect box = m_box->geometry();
    m_box->setGeometry(box.left(), box.top(), box.width(), height() - buttonH - 3 - box.top());
    const QRect b = m_button->geometry();
    m_button->setGeometry(b.left(), height() - 1 - buttonH, b.width(), buttonH);
}

// ---- adapter information -------------------------------------------------------------------

namespace {
// These texts are also the keys of m_fields. ShowRecord looks the labels up by the same spelling,
// so a change here has to be made there too, or the lookup yields a null label.
const char* const kAdpLabels[] = {"Adapter ID:", "Serial String:", "Adapter Version:", "Nuber of Site:",
                                  "Date:", "Limit Count:", "Current Count:", "Fail Count:"};
}  // namespace

CDlgAdpInfo::CDlgAdpInfo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Adapter Information"));
    m_sites = new QComboBox(this);
    auto* upload = new QPushButton(QStringLiteral("Upload"), this);
    connect(upload, &QPushButton::clicked, this, [this] { OnUpload(); });
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("Site:"), this));
    head->addWidget(m_sites, 1);
    head->addWidget(upload);
    auto* info = new QGroupBox(QStringLiteral("Adapter"), this);
    auto* form = new QGridLayout(info);
    // Two label and value pairs per row: entry 5 goes to row 2, with its label in column 2 and its
    // value in column 3.
    for (int i = 0; i < 8; i++) {
        auto* v = new QLabel(this);
        v->setMinimumWidth(110);
        m_fields.insert(QString::fromLatin1(kAdpLabels[i]), v);
        form->addWidget(new QLabel(QString::fromLatin1(kAdpLabels[i]), this), i / 2, (i % 2) * 2);
        form->addWidget(v, i / 2, (i % 2) * 2 + 1);
    }
    auto* pins = new QGroupBox(QStringLiteral("Pin Map"), this);
    auto* grid = new QGridLayout(pins);
    for (int n = 0; n < 64; n++) {
        // Two digits, zero-padded, and built the same way in ShowRecord: pin 5 is "PD05:". Eight
        // pins share a row, so pin 10 lands in row 1, columns 4 and 5.
        const QString label = QStringLiteral("PD%1:").arg(n, 2, 10, QLatin1Char('0'));
        auto* v = new QLabel(this);
        v->setMinimumWidth(52);
        m_fields.insert(label, v);
        grid->addWidget(new QLabel(label, this), n / 8, (n % 8) * 2);
        grid->addWidget(v, n / 8, (n % 8) * 2 + 1);
    }
    auto* top = new QVBoxLayout(this);
    top->addLayout(head);
    top->addWidget(info);
    top->addWidget(pins);
    // The visible text carries serial number and alias, while the item data holds the bare serial
    // number that OnUpload searches by.
    for (const SitePtr& s : GetDevMng().GetSites(QUEUE_CONNECTED))
        m_sites->addItem(QStringLiteral("%1(%2)").arg(Q(s->SN), Q(s->Alias)), Q(s->SN));
    if (m_sites->count() == 0) Say(MB_OK | MB_ICONWARNING, "Please connect at least one site first!");
    else m_sites->setCurrentIndex(0);
}

int CDlgAdpInfo::OnUpload() {
    if (m_sites->currentIndex() < 0) return 1;
    // Looked up again because the site may have left the connected queue since the list was
    // filled. The SitePtr held here keeps the site alive during the query.
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, C(m_sites->currentData().toString()));
    CSerial reply;
    const int r = site && site->pDev ? site->pDev->QuerySocket(&reply) : -1;
    // A short reply is an error even when the query itself returned 0: 100 bytes with r 0 gives
    // -1, while a non-zero r is passed on unchanged.
    if (r != 0 || reply.GetLength() < 166) {
        Say(MB_OK | MB_ICONERROR, "Get adapter information failed");
        return r ? r : -1;
    }
    ShowRecord(reply.GetBuffer(), reply.GetLength());
    return 0;
}

void CDlgAdpInfo::ShowRecord(const uint8_t* p, size_t size) {
    SocketInfoReply r;
    // A record that cannot be read leaves the labels showing what they had before.
    if (!ReadSocketInfo(p, size, r)) return;
    // Four hexadecimal digits with leading zeros, so 0x1A reads 001A.
    m_fields["Adapter ID:"]->setText(QString::asprintf("%04X", r.AdapterId));
    m_fields["Serial String:"]->setText(QString::fromLatin1(r.Serial.data(), int(r.Serial.size())));
    m_fields["Adapter Version:"]->setText(QString::number(r.Version));
    m_fields["Nuber of Site:"]->setText(QString::number(r.Sites));
    m_fields["Date:"]->setText(QString::asprintf("%02d%02d%02d", r.Date[0], r.Date[1], r.Date[2]));
    m_fields["Limit Count:"]->setText(QString::number(r.LimitCount));
    m_fields["Current Count:"]->setText(QString::number(r.CurrentCount));
    m_fields["Fail Count:"]->setText(QString::number(r.FailCount));
    for (int n = 0; n < 64; n++) {
        const uint16_t v = r.Pins[n];
        // The marker value for an unconnected pin is shown as NC; all others appear as decimal
        // numbers.
        m_fields[QStringLiteral("PD%1:").arg(n, 2, 10, QLatin1Char('0'))]->setText(v == kPinNotConnected ? QStringLiteral("NC")
                                                                                                        : QString::number(v));
    }
}

QString CDlgAdpInfo::Field(const QString& label) const {
    // Searches with find, because an unknown label should give an empty string and the map must
    // not gain an entry.
    auto it = m_fields.find(label);
    return it == m_fields.end() ? QString() : (*it)->text();
}

// ---- adapter counters ----------------------------------------------------------------------

void CDlgAdpInfoSimple::SetExporter(ExportFn fn) { ExportHook() = std::move(fn); }

CDlgAdpInfoSimple::CDlgAdpInfoSimple(QWidget* parent) : CScrollDialog(parent) {
    setWindowTitle(QStringLiteral("Adpter Counter"));
    m_box = MakeTextBox(this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    connect(save, &QPushButton::clicked, this, &CDlgAdpInfoSimple::OnSave);
    m_extend = new QWidget(this);
    m_model = new QLineEdit(m_extend);
    m_book = new QLineEdit(m_extend);
    // The field cannot be typed into, so its path comes from OnBrowse.
    m_book->setEnabled(false);
    auto* browse = new QPushButton(QStringLiteral("..."), m_extend);
    auto* exp = new QPushButton(QStringLiteral("Export"), m_extend);
    connect(browse, &QPushButton::clicked, this, &CDlgAdpInfoSimple::OnBrowse);
    connect(exp, &QPushButton::clicked, this, [this] { OnExport(); });
    auto* ext = new QHBoxLayout(m_extend);
    ext->setContentsMargins(0, 0, 0, 0);
    ext->addWidget(new QLabel(QStringLiteral("Adapter:"), m_extend));
    ext->addWidget(m_model);
    ext->addWidget(new QLabel(QStringLiteral("Excel File:"), m_extend));
    ext->addWidget(m_book, 1);
    ext->addWidget(browse);
    ext->addWidget(exp);
    auto* top = new QVBoxLayout(Content());
    top->addWidget(m_box, 1);
    top->addWidget(m_extend);
    top->addWidget(save, 0, Qt::AlignRight);
    Content()->resize(860, 560);
    resize(880, 580);
    std::vector<SitePtr> hold;
    for (SiteInfo* s : ConnectedSites(hold))
        if (s->pDev && !IsSiteReleased(*s)) RefreshSiteCounters(*s->pDev);
    ShowCounters();
    ApplyExtendSwitch();
}

void CDlgAdpInfoSimple::PutLine(std::string_view line) { m_text.append(line); }

void CDlgAdpInfoSimple::ShowCounters() {
    m_text.clear();
    std::vector<SitePtr> hold;
    const CString text = BuildSocketsDataText(ConnectedSites(hold));
    // Line by line, as the window appends its text: an over-long line is dropped.
    size_t at = 0;
    const std::string& t = text.str();
    while (at < t.size()) {
        // For "A\r\nB" the first pass prints A and moves to 3, the second finds no break, prints B
        // and ends the loop. A break at the very end therefore adds no empty line.
        size_t end = t.find("\r\n", at);
        if (end == std::string::npos) end = t.size();
        // The line is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        Print("%s", t.substr(at, end - at).c_str());
        at = end + 2;
    }
    m_box->setPlainText(BoxText(m_text));
    // Setting the text leaves the view at the top; this shows the last lines instead, and has to
    // follow it.
    m_box->verticalScrollBar()->setValue(m_box->verticalScrollBar()->maximum());
}

void CDlgAdpInfoSimple::ApplyExtendSwitch() {
    const CString func = GetProfileString(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "Extend", "Func", "");
    // The comparison ignores case, so "EN" works as well as "En"; any other value hides the export
    // row.
    m_extend->setVisible(func.CompareNoCase("En") == 0);
}

// isVisible would be false until the dialog itself is on screen, whereas isHidden reflects the
// switch from the start.
bool CDlgAdpInfoSimple::ExportShown() const { return !m_extend->isHidden(); }
QString CDlgAdpInfoSimple::Text() const { return m_box->toPlainText(); }

int CDlgAdpInfoSimple::SaveCounterFile(const QString& path) {
    std::vector<SitePtr> hold;
    if (SaveAdapterCounterFile(path.toLocal8Bit().constData(), ConnectedSites(hold)) != 0) {
        Say(MB_OK | MB_ICONERROR, "Save Adapter Counter Failed");
        return -1;
    }
    // Reached only after a successful save; the file is opened before the message, which may wait
    // for an answer.
    OpenHook()(path);
    Say(MB_OK, "Save Adapter Counter Pass");
    return 0;
}

QString CDlgAdpInfoSimple::SaveChosen(const QString& chosen) {
    if (chosen.isEmpty()) return QString();
    const QString path = WithExtension(chosen, ".txt");
    // The result is not passed on: the path is returned after a failed save too, and the user has
    // then seen the error message.
    SaveCounterFile(path);
    return path;
}

void CDlgAdpInfoSimple::OnSave() {
    QFileDialog dlg(this, QString(), QString(), QStringLiteral("Adapter Counter Information(*.txt)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    SaveChosen(dlg.selectedFiles().first());
}

void CDlgAdpInfoSimple::OnBrowse() {
    // Cancelling returns an empty string, which clears an earlier choice, so OnExport will ask for
    // a file again.
    m_book->setText(QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Excel File(*.xlsx)")));
}

// Returns 0 when an input is missing or no exporter is set, and otherwise whatever the exporter
// returns.
int CDlgAdpInfoSimple::OnExport() {
    if (m_model->text().isEmpty()) {
        Say(MB_OK | MB_ICONWARNING, "烧录座型号不能为空, 请先填写好烧录座型号");
        return 0;
    }
    if (m_book->text().isEmpty()) {
        Say(MB_OK | MB_ICONWARNING, "请先选择导出到目的的excel文件");
        return 0;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Month and day carry no leading zeros here, so the third month prints as 3.
    const CString date = CString::Formatted("%d/%d/%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::vector<SitePtr> hold;
    std::vector<CString> sns;
    for (SiteInfo* s : ConnectedSites(hold)) {
        if (s->pDev && !IsSiteReleased(*s)) RefreshSiteCounters(*s->pDev);
        // Slots with all bits set have no reported adapter and are left out. The others become 16
        // hexadecimal digits, for example 0x1A2B as 0000000000001A2B. A site that was not
        // refreshed still contributes the serial numbers stored in its record.
        for (int i = 0; i < kMaxSockets; i++)
            if (s->AdpCounter[i].AdapterSN != ~0ull)
                sns.push_back(CString::Formatted("%016llX", (unsigned long long)s->AdpCounter[i].AdapterSN));
    }
    if (!ExportHook()) {
        Say(MB_OK | MB_ICONERROR, "打开excel表格失败");
        return 0;
    }
    std::vector<std::string> messages;
    const int ok = ExportHook()(C(m_book->text()), C(m_model->text()), date, sns, messages);
    // Shown whatever ok is, each message in a prompt of its own.
    for (const std::string& m : messages) Say(MB_OK | MB_ICONERROR, m);
    return ok;
}

// ---- adapter notification ------------------------------------------------------------------

CDlgAdpersOverWanrning::CDlgAdpersOverWanrning(const std::string& document, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Adapters over warning"));
    m_box = MakeTextBox(this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_box);
    top->addWidget(ok, 0, Qt::AlignRight);
    resize(900, 420);
    // The text is built once from the document passed in; the window does not follow later
    // changes.
    m_box->setPlainText(BoxText(BuildOverWarningText(document).str()));
}

QString CDlgAdpersOverWanrning::Text() const { return m_box->toPlainText(); }

CDlgNotifyInfo::CDlgNotifyInfo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Adpter Notification"));
    m_picture = new QLabel(this);
    m_picture->setFixedSize(96, 96);
    m_picture->setScaledContents(true);
    QPixmap warning(QString::fromStdString(fsx::Join(fsx::Join(fsx::ProgramFolder(), "data"), "Warning.bmp")));
    // If the picture cannot be loaded the label stays blank and the notice still works.
    if (!warning.isNull()) m_picture->setPixmap(warning);
    m_message = new QLabel(QStringLiteral("Some Adapters are reached the count of warning"), this);
    QFont big(QStringLiteral("Consolas"));
    big.setPixelSize(36);
    m_message->setFont(big);
    m_message->setWordWrap(true);
    auto* know = new QPushButton(QStringLiteral("I Know"), this);
    auto* show = new QPushButton(QStringLiteral("Show Adapter Information"), this);
    connect(know, &QPushButton::clicked, this, &QDialog::accept);
    // The lambda drops the checked flag that clicked carries. Connected directly, that flag would
    // arrive as run, and being false it would keep the list from opening.
    connect(show, &QPushButton::clicked, this, [this] { OnShowAdapters(); });
    auto* body = new QHBoxLayout;
    body->addWidget(m_picture, 0, Qt::AlignTop);
    body->addWidget(m_message, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(show);
    buttons->addWidget(know);
    auto* top = new QVBoxLayout(this);
    top->addLayout(body);
    top->addLayout(buttons);
    resize(640, 240);
}

QString CDlgNotifyInfo::Message() const { return m_message->text(); }

// m_document is read at the time of the call, so it must be set before the button is used. With
// run false the list is built and discarded without being shown.
void CDlgNotifyInfo::OnShowAdapters(bool run) {
    CDlgAdpersOverWanrning list(m_document, this);
    if (run) list.exec();
}
