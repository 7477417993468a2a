#include "shell/LogView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/LogFiles.h"
#include "platform/Time.h"
#include "project/ProjInfo.h"
#include "shell/LogFilter.h"

namespace {

// One line a row in its level's colour on white (swapped when selected), 5 pixels in. Every
// row has the size of the widest line (the font is fixed-pitch), so the view never has to
// measure the lines one by one.
class LogLineDelegate : public QStyledItemDelegate {
public:
    LogLineDelegate(const CLogLineModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        QColor fg = CLogView::LevelColour(index.data(CLogLineModel::kLevelRole).toInt());
        QColor bg(Qt::white);
        if (opt.state & QStyle::State_Selected) std::swap(fg, bg);
        p->save();
        p->fillRect(opt.rect, bg);
        p->setPen(fg);
        p->setFont(opt.font);
        p->drawText(opt.rect.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex&) const override {
        const QFontMetrics fm(opt.font);
        return QSize(fm.horizontalAdvance(QLatin1Char('M')) * m_model.Widest() + 10, fm.height() + 2);
    }

private:
    const CLogLineModel& m_model;
};

// Whether the text after the line's time stamp begins with a site tag (the stamp of a
// line read back from the file has seconds, that of a live line milliseconds).
bool SiteTagged(const QString& line) {
    const qsizetype end = line.indexOf(QLatin1Char(']'));
    return end > 0 && QStringView(line).mid(end + 1).startsWith(QLatin1String("[Site:"));
}

}  // namespace

// ---- model ---------------------------------------------------------------------------

int CLogLineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }

QVariant CLogLineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_lines.size())) return {};
    const Line& l = m_lines[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return l.Text;
    case kLevelRole: return l.Level;
    case Qt::ForegroundRole: return CLogView::LevelColour(l.Level);
    case Qt::BackgroundRole: return QColor(Qt::white);
    default: return {};
    }
}

void CLogLineModel::SetHead(Line& line, size_t row) const {
    line.HeadBack = 0;
    if (row == 0 || !line.Text.startsWith(QLatin1Char(' '))) return;
    const Line& prev = m_lines[row - 1];
    line.HeadBack = prev.HeadBack + 1;
}

void CLogLineModel::Append(int level, const QString& text) {
    const int row = int(m_lines.size());
    beginInsertRows(QModelIndex(), row, row);
    m_lines.push_back(Line{text, level, 0});
    SetHead(m_lines.back(), size_t(row));
    m_widest = std::max(m_widest, int(text.size()));
    endInsertRows();
}

void CLogLineModel::AppendMany(std::vector<std::pair<int, QString>>& lines) {
    if (lines.empty()) return;
    const int first = int(m_lines.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    for (auto& [level, text] : lines) {
        m_widest = std::max(m_widest, int(text.size()));
        m_lines.push_back(Line{std::move(text), level, 0});
        SetHead(m_lines.back(), m_lines.size() - 1);
    }
    endInsertRows();
}

void CLogLineModel::RemoveFront(int n) {
    n = std::min(n, int(m_lines.size()));
    if (n <= 0) return;
    beginRemoveRows(QModelIndex(), 0, n - 1);
    m_lines.erase(m_lines.begin(), m_lines.begin() + n);
    endRemoveRows();
}

void CLogLineModel::Reset(std::vector<Line> lines) {
    beginResetModel();
    m_lines = std::move(lines);
    m_widest = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        SetHead(m_lines[i], i);
        m_widest = std::max(m_widest, int(m_lines[i].Text.size()));
    }
    endResetModel();
}

const CLogLineModel::Line& CLogLineModel::Head(int row) const {
    const Line& l = m_lines[size_t(row)];
    // A continuation whose first line went out of the model heads itself.
    return l.HeadBack <= row ? m_lines[size_t(row - l.HeadBack)] : l;
}

// ---- filter --------------------------------------------------------------------------

void CLogSiteFilter::SetSiteFilter(const QString& filter, bool filtered) {
    m_filter = filter;
    m_filtered = filtered;
    invalidateFilter();
}

bool CLogSiteFilter::filterAcceptsRow(int row, const QModelIndex&) const {
    if (!m_filtered) return true;
    const auto* model = static_cast<const CLogLineModel*>(sourceModel());
    const QString& head = model->Head(row).Text;
    // A continuation whose record is gone says nothing; a line of no record form (not
    // from the log file) is no site's.
    if (!head.startsWith(QLatin1Char('['))) return !head.startsWith(QLatin1Char(' '));
    return !SiteTagged(head) || head.contains(m_filter);
}

// ---- view ----------------------------------------------------------------------------

CLogView::CLogView(QWidget* parent) : QListView(parent) {
    // Fixed-pitch, 10 points (the face the system names falls back to the installed one).
    QFont f(QStringLiteral("Courier New"), 10);
    f.setStyleHint(QFont::TypeWriter);
    if (!QFontInfo(f).fixedPitch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont), f.setPointSize(10);
    setFont(f);
    m_proxy.setSourceModel(&m_model);
    m_proxy.setDynamicSortFilter(true);
    setModel(&m_proxy);
    setItemDelegate(new LogLineDelegate(m_model, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

QColor CLogView::LevelColour(int level) {
    if (level == LOG_ERROR) return QColor(255, 0, 0);
    if (level == LOG_WARNING) return QColor(205, 149, 12);
    return QColor(Qt::black);
}

int CLogView::Log(int level, const char* text) {
    if (!text) return 0;
    const size_t len = std::strlen(text);
    if (len >= kMaxText) return int(len);
    QString line = QString::fromUtf8(text, qsizetype(len));
    bool post = false;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        post = m_pending.empty();
        // A GUI thread that does not take its lines keeps the last of them (the file has all).
        if (m_pending.size() >= size_t(kMaxFilteredLines)) m_pending.erase(m_pending.begin());
        m_pending.emplace_back(level, std::move(line));
    }
    if (!post) return 1;
    const bool posted = QMetaObject::invokeMethod(this, [this] { TakePending(); }, Qt::QueuedConnection);
    return posted ? 1 : 0;
}

void CLogView::TakePending() {
    std::vector<std::pair<int, QString>> lines;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        lines.swap(m_pending);
    }
    AppendLines(std::move(lines));
}

void CLogView::SetProgress(uint32_t done, uint32_t total) {
    QMetaObject::invokeMethod(
        this, [this, done, total] { if (ProgressSink) ProgressSink(done, total); }, Qt::QueuedConnection);
}

int CLogView::FormatLine(int level, const char* format, ...) {
    char body[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(body, sizeof(body), format, ap);
    va_end(ap);
    const LocalTime t = GetLocalTime();
    const char letter = level == LOG_WARNING ? 'W' : level == LOG_ERROR ? 'E' : 'N';
    char line[2048 + 64];
    const int n = snprintf(line, sizeof(line), "[%d/%02d/%02d %02d:%02d:%02d-%c]%s\r\n", t.year, t.month, t.day,
                           t.hour, t.minute, t.second, letter, body);
    if (n < 0 || size_t(n) > kMaxText) return 0;
    return Log(level, line);
}

void CLogView::UpdateWidth() {
    // Rows all have the widest line's size: a wider line lays them out again.
    if (m_model.Widest() != m_shownWidest) {
        m_shownWidest = m_model.Widest();
        scheduleDelayedItemsLayout();
    }
}

void CLogView::AppendLine(int level, const QString& text) {
    QString line = text;
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (Refilling() && m_sinceRefill.size() < size_t(kMaxLines)) m_sinceRefill.emplace_back(level, line);
    m_model.Append(level, line);
    if (m_model.rowCount() > m_keep) m_model.RemoveFront(m_model.rowCount() - m_keep);
    UpdateWidth();
    if (atBottom) scrollToBottom();
}

void CLogView::AppendLines(std::vector<std::pair<int, QString>> lines) {
    if (lines.empty()) return;
    const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    for (auto& [level, line] : lines) {
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (Refilling() && m_sinceRefill.size() < size_t(kMaxLines)) m_sinceRefill.emplace_back(level, line);
    }
    // Lines past what is kept never enter the model.
    if (lines.size() > size_t(m_keep)) lines.erase(lines.begin(), lines.end() - m_keep);
    m_model.AppendMany(lines);
    if (m_model.rowCount() > m_keep) m_model.RemoveFront(m_model.rowCount() - m_keep);
    UpdateWidth();
    if (atBottom) scrollToBottom();
}

int CLogView::count() const { return m_proxy.rowCount(); }

QString CLogView::LineText(int index) const { return m_proxy.index(index, 0).data(Qt::DisplayRole).toString(); }

QColor CLogView::LineColour(int index) const {
    const QModelIndex i = m_proxy.index(index, 0);
    return i.isValid() ? LevelColour(i.data(CLogLineModel::kLevelRole).toInt()) : QColor();
}

QColor CLogView::LineBackground(int index) const {
    return m_proxy.index(index, 0).isValid() ? QColor(Qt::white) : QColor();
}

void CLogView::clear() {
    m_model.Reset({});
    m_keep = kMaxLines;
    UpdateWidth();
}

namespace {
// A log line as the view shows it ("[2026/12/17 04:00:01.123-N]text", line breaks kept)
// or as the filter reads it back from the file ("[2026/12/17 04:00:01-N]text").
struct LogLineKey {
    bool Stamped = false;
    int64_t Second = 0;   // the stamp's time in seconds
    QChar Letter;
    QString Body;         // line breaks read as blanks, none at the end
};

LogLineKey KeyOfLogLine(const QString& line) {
    LogLineKey key;
    QString body = line;
    // "[YYYY/MM/DD hh:mm:ss" then ".mmm" or not, then "-L]"
    const qsizetype close = line.indexOf(u']');
    if (line.startsWith(u'[') && close >= 22 && line.at(close - 2) == u'-') {
        const QString stamp = line.mid(1, 19);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        char tail = 0;
        const QByteArray latin = stamp.toLatin1();
        if (std::sscanf(latin.constData(), "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6) {
            const auto day = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(unsigned(mo)) /
                                                   std::chrono::day(unsigned(d)));
            key.Stamped = true;
            key.Second = int64_t(day.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
            key.Letter = line.at(close - 1);
            body = line.mid(close + 1);
        }
    }
    while (body.endsWith(u'\n') || body.endsWith(u'\r')) body.chop(1);
    body.replace(u'\r', u' ').replace(u'\n', u' ');
    // Unstamped lines: the view's run of blanks in front, the file's one.
    if (!key.Stamped) {
        qsizetype blanks = 0;
        while (blanks < body.size() && body.at(blanks) == u' ') ++blanks;
        body.remove(0, blanks);
    }
    key.Body = std::move(body);
    return key;
}

// The file's stamp is taken a moment after the view's: the same second or a later one.
bool SameLogLine(const LogLineKey& shown, const LogLineKey& read) {
    if (shown.Stamped != read.Stamped || shown.Body != read.Body) return false;
    if (!shown.Stamped) return true;
    return shown.Letter == read.Letter && read.Second >= shown.Second && read.Second - shown.Second <= 2;
}

// The rows of a refill, read from every piece the main log of the run was rotated into:
// filtered, every record (the proxy picks the site's); unfiltered, the last lines.
CLogView::RefillRows ReadRefillRows(const std::vector<std::string>& pieces, bool filtered) {
    CLogView::RefillRows out;
    std::vector<std::string> lines;
    if (pieces.empty() || !ReadRunLogLines(pieces, lines)) return out;
    out.Ok = true;
    out.FileLines = lines.size();
    const size_t first = !filtered && lines.size() > size_t(CLogView::kMaxLines) ? lines.size() - CLogView::kMaxLines : 0;
    out.Rows.reserve(lines.size() - first);
    int lastLevel = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || (l[0] != '[' && l[0] != ' ')) continue;
        if (l[0] == '[') lastLevel = LogLineLevel(l);
        out.Rows.push_back({QString::fromStdString(l), lastLevel, 0});
    }
    return out;
}
}  // namespace

void CLogView::ApplyFilter(const QString& filter, bool filtered) {
    m_filterMode = filtered ? 2 : 1;
    if (filtered) m_lineCounter = 0;
    // The whole run: every piece the main log was rotated into.
    std::vector<std::string> pieces =
        m_logPath.isEmpty() ? GetMainLogPieces() : std::vector<std::string>{m_logPath.toStdString()};
    const std::string path = pieces.empty() ? std::string() : pieces.back();
    const unsigned generation = ++m_refillWanted;
    m_sinceRefill.clear();
    QPointer<CLogView> self(this);
    QThreadPool::globalInstance()->start([self, generation, pieces = std::move(pieces), path, filter, filtered]() mutable {
        RefillRows rows = ReadRefillRows(pieces, filtered);
        QMetaObject::invokeMethod(
            qApp,
            [self = std::move(self), generation, rows = std::move(rows), filter, filtered, path]() mutable {
                if (self) self->TakeRefill(generation, std::move(rows), filter, filtered, path);
            },
            Qt::QueuedConnection);
    });
}

void CLogView::TakeRefill(unsigned generation, RefillRows rows, const QString& filter, bool filtered,
                          const std::string& path) {
    if (generation != m_refillWanted) return;   // a later refill is on its way
    m_refillTaken = generation;
    std::vector<std::pair<int, QString>> since;
    since.swap(m_sinceRefill);
    if (!rows.Ok) {
        clear();
        m_proxy.SetSiteFilter(filter, filtered);
        ProjInfo().Log(LOG_ERROR, "Filter Log Error: Open Log Error %s", path.c_str());
        return;
    }
    if (filtered) m_lineCounter = unsigned(rows.FileLines);
    // The refill keeps every line it read; later lines then drop the oldest. A site's filter
    // keeps more lines behind it, so that the site's own last lines stay in view.
    m_keep = std::max<int>(filtered ? kMaxFilteredLines : kMaxLines, int(rows.Rows.size()));
    // The filter changes over an empty model, so that the proxy maps the lines once, in the
    // reset (a filter changed over the old lines first maps those again, slowly).
    m_model.Reset({});
    m_proxy.SetSiteFilter(filter, filtered);
    m_model.Reset(std::move(rows.Rows));
    // Lines logged while the file was read, unless the read reached them. The view's line
    // and the file's differ in form (the stamp's milliseconds, a second taken apart, line
    // breaks inside the text), so they are matched by what they say; each read row stands
    // for one line only.
    const int rowCount = m_model.rowCount();
    const int window = std::min(rowCount, int(since.size()) * 2 + 16);
    std::vector<LogLineKey> readKeys{size_t(window)};
    std::vector<bool> taken(size_t(window), false);
    for (int i = 0; i < window; ++i) readKeys[size_t(i)] = KeyOfLogLine(m_model.At(rowCount - window + i).Text);
    for (const auto& [level, text] : since) {
        const LogLineKey key = KeyOfLogLine(text);
        bool read = false;
        for (int i = 0; i < window && !read; ++i) {
            if (taken[size_t(i)] || !SameLogLine(key, readKeys[size_t(i)])) continue;
            taken[size_t(i)] = true;
            read = true;
        }
        if (!read) m_model.Append(level, text);
    }
    if (m_model.rowCount() > m_keep) m_model.RemoveFront(m_model.rowCount() - m_keep);
    UpdateWidth();
    scrollToBottom();
}
