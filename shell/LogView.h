// CLogView: the main window's log: the run's log lines in their level's colour, at most
// 500 of them, fed by the log module from any thread (each line is re-posted to the GUI
// thread), and able to show one site's lines read back from the current log file.
#pragma once
#include <functional>

#include "foundation/LogMsg.h"
#include "foundation/ui/ColorListBox.h"

class CLogView : public CColorListBox, public CBaseView {
    Q_OBJECT
public:
    explicit CLogView(QWidget* parent = nullptr);

    // CBaseView, any thread. A line of 2046 characters or more is dropped (its length is
    // returned); otherwise it is posted to the GUI thread and 1 returned (0 when the post
    // failed).
    int Log(int level, const char* text) override;
    void SetProgress(uint32_t done, uint32_t total) override;
    // Composes "[y/mm/dd hh:mm:ss-L]" + text + CR-LF and logs it (not through the file).
    int FormatLine(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // GUI thread: appends a line in its level's colour, dropping the oldest past the maximum.
    void AppendLine(int level, const QString& text);
    // Shows the current log file again: every line of the last 500 (filtered false), or
    // the lines that contain filter and every line without a site tag.
    void ApplyFilter(const QString& filter, bool filtered);
    // 1 all lines, 2 filtered.
    int FilterMode() const { return m_filterMode; }
    int MaxLines() const { return m_maxLines; }
    // The log file the filter reads ("" the run's main log).
    void SetLogFilePath(const QString& path) { m_logPath = path; }
    // Where SetProgress goes (the status bar), called on the GUI thread.
    std::function<void(uint32_t, uint32_t)> ProgressSink;

    static constexpr int kMaxLines = 500;
    static constexpr size_t kMaxText = 2046;
    static QColor LevelColour(int level);

private:
    int m_maxLines = kMaxLines;
    int m_filterMode = 1;
    unsigned m_lineCounter = 0;
    QString m_logPath;
};
