// CLogView: the main window's log: the run's log lines in their level's colour, at most
// 500 of them, fed by the log module from any thread (each line is re-posted to the GUI
// thread), and able to show one site's lines read back from the current log file.
// The lines live in a model (CLogLineModel); the view sees them through a filter proxy
// (CLogSiteFilter), so a refill is one model reset and a filter one pass of the proxy,
// and the view only lays out the rows on screen, whatever the number of lines.
#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QSortFilterProxyModel>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/LogMsg.h"

// The log lines: text, level and, for a continuation line (one that begins with a blank),
// how many rows back its record's first line is.
class CLogLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Line {
        QString Text;
        int Level = 0;
        int HeadBack = 0;   // 0: the line heads its record
    };
    static constexpr int kLevelRole = Qt::UserRole + 3;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void Append(int level, const QString& text);
    // Several lines at the end in one insertion.
    void AppendMany(std::vector<std::pair<int, QString>>& lines);
    void RemoveFront(int n);
    // The whole content in one reset (lines are taken as they are; HeadBack set here).
    void Reset(std::vector<Line> lines);
    const Line& At(int row) const { return m_lines[size_t(row)]; }
    // The line the record of row begins with (row itself for a heading line).
    const Line& Head(int row) const;
    // The longest text (characters), for the view's width.
    int Widest() const { return m_widest; }

private:
    void SetHead(Line& line, size_t row) const;
    std::vector<Line> m_lines;
    int m_widest = 0;
};

// Shows every line, or with a filter text the records that contain it or carry no site
// tag ("[Site:" after the stamp), each with its continuation lines.
class CLogSiteFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetSiteFilter(const QString& filter, bool filtered);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    QString m_filter;
    bool m_filtered = false;
};

class CLogView : public QListView, public CBaseView {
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

    // GUI thread: appends a line in its level's colour, dropping the oldest past the
    // maximum. While a site filter is on, a new line shows only when it passes it.
    void AppendLine(int level, const QString& text);
    // GUI thread: the lines in order, as AppendLine each, with one insertion, one trim and
    // one scroll for all of them.
    void AppendLines(std::vector<std::pair<int, QString>> lines);
    // Shows the current log file again: every line of the last 500 (filtered false), or
    // the lines that contain filter and every line without a site tag. The file is read on
    // a worker thread, never on the GUI thread: the view changes once it has been read
    // (Refilling() meanwhile); a later call supersedes one still being read.
    void ApplyFilter(const QString& filter, bool filtered);
    bool Refilling() const { return m_refillWanted != m_refillTaken; }
    // 1 all lines, 2 filtered.
    int FilterMode() const { return m_filterMode; }
    int MaxLines() const { return m_maxLines; }
    // The log file the filter reads ("" the run's main log).
    void SetLogFilePath(const QString& path) { m_logPath = path; }
    // Where SetProgress goes (the status bar), called on the GUI thread.
    std::function<void(uint32_t, uint32_t)> ProgressSink;

    // The lines shown (after the filter).
    int count() const;
    QString LineText(int index) const;
    QColor LineColour(int index) const;
    QColor LineBackground(int index) const;
    void clear();
    CLogLineModel& Lines() { return m_model; }

    static constexpr int kMaxLines = 500;
    static constexpr int kMaxFilteredLines = 20000;   // lines kept behind a site filter
    static constexpr size_t kMaxText = 2046;
    static QColor LevelColour(int level);

    // What a refill read from the log file (worker thread).
    struct RefillRows {
        bool Ok = false;
        size_t FileLines = 0;
        std::vector<CLogLineModel::Line> Rows;
    };

private:
    void UpdateWidth();
    void TakeRefill(unsigned generation, RefillRows rows, const QString& filter, bool filtered,
                    const std::string& path);
    unsigned m_refillWanted = 0;   // refills asked for
    unsigned m_refillTaken = 0;    // the last one shown
    // Lines that arrived while the file was being read (the read may not have reached them).
    std::vector<std::pair<int, QString>> m_sinceRefill;
    CLogLineModel m_model;
    CLogSiteFilter m_proxy;
    int m_maxLines = kMaxLines;
    int m_filterMode = 1;
    int m_keep = kMaxLines;   // lines kept: the maximum, or more after a refill
    unsigned m_lineCounter = 0;
    int m_shownWidest = -1;
    QString m_logPath;
    // Lines logged by any thread and not yet taken by the GUI thread: a busy bench posts
    // one call for all the lines that came meanwhile, not one for each line.
    void TakePending();
    std::mutex m_pendingLock;
    std::vector<std::pair<int, QString>> m_pending;
};
