// Work on many connected sites in parallel, one panel per site: the firmware update and
// the SD-card test. A panel stands in for the site's window while it exists (the device
// layer's progress reaches its bar), runs its site's work on its own thread and shows the
// site's result; the window checks the operator's input and starts the ticked panels.
#pragma once
#include <QDialog>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/DlgSiteBase.h"
#include "devices/sites/DevMng.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

class CSiteToolPanel : public QWidget, public CDlgSiteBase {
    Q_OBJECT
public:
    CSiteToolPanel(const SitePtr& site, QWidget* parent);
    ~CSiteToolPanel() override;

    bool Ticked() const;
    void SetTicked(bool on);
    // 1 while no work runs (also before any), 0 from the start until the thread ends.
    int Done() const { return m_done.load(); }
    const CString& SN() const { return m_sn; }
    SiteInfo* Site() const { return m_site.get(); }
    QString ResultText() const;
    int ProgressValue() const;
    // The last work's result (0 success); meaningful once Done.
    int LastResult() const { return m_lastResult.load(); }
    // Starts Work on the panel's thread: 0, or -1 when the thread cannot start.
    int StartWork();
    // Waits (bounded) for the panel's thread; true when it ended.
    bool WaitDone(int ms);
    void ShowResult(const QString& text);

    // CDlgSiteBase: only the progress is shown.
    void LogText(int, const char*) override {}
    void SetProgress(uint32_t done, uint32_t total) override;
    int SetSocketResults(const uint32_t*, uint32_t) override { return 0; }
    void EnableControls(int) override {}
    void PostAdapterMask(uint32_t) override {}
    void UpdateAdapters(int*, SiteInfo*) override {}
    void EnableAutoPoll(int) override {}

protected:
    // Runs on the panel's thread; its result ends up in LastResult. A class that overrides
    // it calls JoinWork in its destructor, before its own members go.
    virtual int Work() = 0;
    void JoinWork();
    // The site is gone from the queues (the firmware update restarted it): the record's
    // window is no longer this panel.
    void SiteRestarted() { m_restarted = true; }
    SitePtr m_site;

private:
    QCheckBox* m_tick;
    QLabel* m_label;
    QProgressBar* m_bar;
    QLabel* m_result;
    CDlgSiteBase* m_previous = nullptr;
    CString m_sn;
    std::thread m_thread;
    std::atomic<int> m_done{1};
    std::atomic<int> m_lastResult{0};
    std::atomic<bool> m_restarted{false};
};

class CDlgSiteUpdate : public CSiteToolPanel {
    Q_OBJECT
public:
    using CSiteToolPanel::CSiteToolPanel;
    ~CDlgSiteUpdate() override { JoinWork(); }
    // Not ticked: 0 and nothing happens; else the download starts: 0, or -1.
    int StartUpdate(const CString& path);

protected:
    int Work() override;

private:
    CString m_path;
};

class CDlgSiteSDTest : public CSiteToolPanel {
    Q_OBJECT
public:
    using CSiteToolPanel::CSiteToolPanel;
    ~CDlgSiteSDTest() override { JoinWork(); }
    void SetParams(uint32_t loops, uint32_t sizeMB) {
        m_loops = loops;
        m_size = sizeMB;
    }

protected:
    int Work() override;

private:
    uint32_t m_loops = 1, m_size = 16;
};

// The common frame: one panel per connected site under a separator, closing asks for
// every panel still working.
class CSitePanelsDlg : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    const std::vector<CSiteToolPanel*>& Panels() const { return m_panels; }
    // Closing: a question per panel still working; false when one was answered No.
    bool TryClose();
    bool WaitAllDone(int ms);
    // Every panel's work has ended (or none ran).
    bool AllDone() const;
    // Closing was asked while sites work: the window closes once they are done.
    bool Closing() const { return m_closing; }
    static constexpr int kCloseCheckMs = 100;
    // Closing (Esc, the close button, Exit): after the questions, at once when no site
    // works, else once the last one is done; the GUI thread never waits for a site.
    void reject() override;

protected:
    // The question of a panel still working ("%s" the serial number).
    virtual const char* QuitQuestion() const = 0;
    std::vector<CSiteToolPanel*> m_panels;
    QVBoxLayout* m_panelBox = nullptr;
    bool m_closing = false;
};

class CDlgFWUpdate : public CSitePanelsDlg {
    Q_OBJECT
public:
    explicit CDlgFWUpdate(QWidget* parent = nullptr);
    void SetFirmwarePath(const QString& path);
    void OnStart();
    void OnBrowse();
    CDlgSiteUpdate* Panel(size_t i) const { return static_cast<CDlgSiteUpdate*>(m_panels[i]); }

protected:
    const char* QuitQuestion() const override { return "%s update not complete, do you want to quit?"; }

private:
    QLineEdit* m_path;
};

class CDlgSDTestCtrl : public CSitePanelsDlg {
    Q_OBJECT
public:
    explicit CDlgSDTestCtrl(QWidget* parent = nullptr);
    void OnStart();
    QLineEdit* LoopCount() const { return m_loops; }
    QLineEdit* TestSize() const { return m_size; }
    CDlgSiteSDTest* Panel(size_t i) const { return static_cast<CDlgSiteSDTest*>(m_panels[i]); }

protected:
    const char* QuitQuestion() const override { return "%s SD test not complete, do you want to quit?"; }

private:
    QLineEdit* m_loops;
    QLineEdit* m_size;
};
