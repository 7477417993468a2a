#include "shell/LogView.h"

#include <cstdarg>
#include <cstring>

#include "platform/Time.h"
#include "project/ProjInfo.h"
#include "shell/LogFilter.h"

CLogView::CLogView(QWidget* parent) : CColorListBox(parent) {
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
    const bool posted = QMetaObject::invokeMethod(
        this, [this, level, line] { AppendLine(level, line); }, Qt::QueuedConnection);
    return posted ? 1 : 0;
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

void CLogView::AppendLine(int level, const QString& text) {
    QString line = text;
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    AppendString(line, LevelColour(level));
    if (count() > m_maxLines) DeleteString(0);
    scrollToBottom();
}

void CLogView::ApplyFilter(const QString& filter, bool filtered) {
    m_filterMode = filtered ? 2 : 1;
    if (filtered) m_lineCounter = 0;
    clear();
    const std::string path = m_logPath.isEmpty() ? GetMainLogPath().str() : m_logPath.toStdString();
    std::vector<std::string> lines;
    if (path.empty() || !ReadLogFileLines(path, lines)) {
        ProjInfo().Log(LOG_ERROR, "Filter Log Error: Open Log Error %s", path.c_str());
        return;
    }
    if (filtered) m_lineCounter = unsigned(lines.size());
    const std::vector<ShownLogLine> shown = FilterLogLines(lines, filter.toStdString(), filtered, kMaxLines);
    // The refill keeps every line it shows; later lines find the usual maximum.
    m_maxLines = std::max<int>(kMaxLines, int(shown.size()));
    for (const ShownLogLine& l : shown) AppendLine(l.Level, QString::fromStdString(l.Text));
    m_maxLines = kMaxLines;
}
