// The production windows: the reporter (the text report of all sites, saved as HTML), the
// run status docked beside the operation window, the adapter information of one site,
// the adapter counters of all sites (saved as text, serial numbers exported to a
// workbook), and the adapter notification with its list of worn adapters.
#pragma once
#include <QDialog>
#include <QMap>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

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
    // Where the window docks (global coordinates).
    struct DockArea {
        QRect Frame;                  // the parent's frame
        QRect Client;                 // the parent's client area
        QRect Screen;                 // the available area of the screen that shows it (empty: unbounded)
        std::vector<QRect> Panels;    // what it must not cover: the site panels,
        std::vector<QRect> Controls;  // and the parent's buttons
        QSize Size;                   // its width and its natural height
        int MinHeight = 0;            // the least height that keeps it readable
    };
    // The first place on the screen that covers no panel and no button: beside the client
    // area on the right, on the parent's left side, below the parent, below the panels
    // inside the parent (clear of its buttons), above the parent; one that gives the
    // natural height (the client's height beside it) is taken at once, else the tallest
    // that keeps MinHeight. Only when none is left: inside the screen's right edge.
    static QRect DockRect(const DockArea& area);
    // The area beside the parent as the parent stands; panels and controls: global
    // rectangles to keep clear.
    DockArea AreaOfParent(std::vector<QRect> panels = {}, std::vector<QRect> controls = {}) const;
    // Docks by AreaOfParent and shows the window.
    void DockToParent(std::vector<QRect> panels = {}, std::vector<QRect> controls = {});
    // Six lines of text and the Detail button.
    int MinReadableHeight() const;
    // The height it asks for where there is room.
    static constexpr int kNaturalHeight = 400;
    // Between the panels and the window docked below them.
    static constexpr int kPanelGap = 4;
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
