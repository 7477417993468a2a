// The production windows: the reporter (the text report of all sites, saved as HTML), the
// run status docked beside the operation window, the adapter information of one site,
// the adapter counters of all sites (saved as text, serial numbers exported to a
// workbook), and the adapter notification with its list of worn adapters.
#pragma once
#include <QDialog>
#include <QMap>
#include <functional>
#include <string>

#include "foundation/ui/ScrollDialog.h"
#include "jobs/reports/ReportLog.h"
#include "platform/CString.h"

class CReporter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Opens a saved file for the operator (the desktop's handler by default); tests replace it.
using OpenFileFn = std::function<void(const QString& path)>;
void SetOpenFileHook(OpenFileFn fn);

class CDlgReporter : public QDialog, public IReportlog {
    Q_OBJECT
public:
    CDlgReporter(CReporter& reporter, int clearAllowed, QWidget* parent = nullptr);
    // 0 when the HTML report was written to path, else -1.
    int SaveHtml(const QString& path);
    // The Save button after the file dialog: ".html" added to a name without extension,
    // saved, opened and said. The path saved to (empty when nothing was chosen).
    QString SaveChosen(const QString& chosen);
    void OnSave();
    void OnClearStatistic();
    QString Text() const;
    bool ClearEnabled() const;

protected:
    void PutLine(std::string_view line) override;

private:
    void Rebuild();
    CReporter& m_reporter;
    int m_clearAllowed;
    QPlainTextEdit* m_box;
    QPushButton* m_clear;
    std::string m_text;
};

class CDlgRunStatus : public QDialog, public IReportlog {
    Q_OBJECT
public:
    CDlgRunStatus(CReporter& reporter, QWidget* parent);
    // Beside the parent's client area on the right, on the screen that shows the parent:
    // on its left side when the right has no room, else inside the screen's right edge.
    void DockToParent();
    static QRect DockRect(const QRect& parentFrame, const QRect& parentClient, int width, const QRect& screen);
    void Refresh();
    void OnDetail();
    bool Detail() const { return m_detail; }
    QString Text() const;
    QString DetailCaption() const;
    QPushButton* DetailButton() const { return m_button; }
    QPlainTextEdit* TextBox() const { return m_box; }
    // The message the operation window posts after every job.
    static constexpr int kRefreshMessage = 0xA00;

protected:
    void PutLine(std::string_view line) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CReporter& m_reporter;
    QPlainTextEdit* m_box;
    QPushButton* m_button;
    bool m_detail = false;
    std::string m_text;
};

class CDlgAdpInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgAdpInfo(QWidget* parent = nullptr);
    // 0 shown, else the query's failure (said to the operator); 1 without a selection.
    int OnUpload();
    // Fills the fields from a 166-byte socket record.
    void ShowRecord(const uint8_t* record, size_t size);
    QString Field(const QString& label) const;
    QComboBox* Sites() const { return m_sites; }

private:
    QComboBox* m_sites;
    QMap<QString, QLabel*> m_fields;
};

class CDlgAdpInfoSimple : public CScrollDialog, public IReportlog {
    Q_OBJECT
public:
    // Writes serial numbers to a workbook: 1 when all were written; messages for the
    // operator. Installed by the program (the workbook code lives above this library).
    using ExportFn = std::function<int(const CString& path, const CString& model, const CString& date,
                                       const std::vector<CString>& sns, std::vector<std::string>& messages)>;
    static void SetExporter(ExportFn fn);

    explicit CDlgAdpInfoSimple(QWidget* parent = nullptr);
    void ShowCounters();
    void ApplyExtendSwitch();
    // The file written, as Save does after the file dialog (".txt" added to a bare name).
    int SaveCounterFile(const QString& path);
    QString SaveChosen(const QString& chosen);
    void OnSave();
    void OnBrowse();
    // 1 when every serial number went into the workbook.
    int OnExport();
    QString Text() const;
    bool ExportShown() const;
    QLineEdit* Model() const { return m_model; }
    QLineEdit* Workbook() const { return m_book; }

protected:
    void PutLine(std::string_view line) override;

private:
    QPlainTextEdit* m_box;
    QLineEdit* m_model;
    QLineEdit* m_book;
    QWidget* m_extend;
    std::string m_text;
};

class CDlgAdpersOverWanrning : public QDialog {
    Q_OBJECT
public:
    CDlgAdpersOverWanrning(const std::string& document, QWidget* parent = nullptr);
    QString Text() const;

private:
    QPlainTextEdit* m_box;
};

class CDlgNotifyInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgNotifyInfo(QWidget* parent = nullptr);
    void SetDocument(const std::string& document) { m_document = document; }
    const std::string& Document() const { return m_document; }
    // "Show Adapter Information": the list window, modal (tests pass run = false).
    void OnShowAdapters(bool run = true);
    QString Message() const;

private:
    std::string m_document;
    QLabel* m_message;
    QLabel* m_picture;
};
