// The main window's bars: the project bar (the loaded project's texts; loads projects on
// its worker with the password prompt), the job toolbar's builder, and the status bar
// (progress, site count or mode, clock).
#pragma once
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

#include "foundation/WorkThread.h"
#include "shell/JobCmdTable.h"

class CButtonST;
class CDlgPasswdCheck;
class QMenu;
class QToolBar;
class QAction;

class CProgStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CProgStatusBar(QWidget* parent = nullptr);
    // done x 100 / total; a total of 0 leaves the bar as it is.
    void SetProgress(uint64_t done, uint64_t total);
    void UpdateClock();
    // The site-count / mode pane: "%d %s Connected", "Demo Mode", "Server Mode".
    void SetPaneText(const QString& text);
    QString PaneText() const { return m_sites->text(); }
    QString ClockText() const { return m_clock->text(); }
    QProgressBar* Progress() const { return m_progress; }

private:
    QProgressBar* m_progress;
    QLabel* m_sites;
    QLabel* m_clock;
};

// Builds the job toolbar and the Device menu from the button states.
class CProjToolBar {
public:
    // The toolbar's states for the loaded project; false leaves everything as it was.
    static bool GetJobButtonStates(std::vector<JobButtonState>& out);
    // Rebuilds toolbar and menu; each action carries its menu id as data. 1.
    int BuildFromMenu(QToolBar* toolbar, QMenu* deviceMenu, const std::vector<JobButtonState>& states,
                      const std::function<void(uint32_t)>& onCommand);
    // The enable state the frame gives a job command (disabled when not in the list).
    bool IsEnabled(uint32_t menuId) const;
    const std::vector<JobButtonState>& States() const { return m_states; }

private:
    std::vector<JobButtonState> m_states;
};

class CProjInfoBar : public QWidget {
    Q_OBJECT
public:
    explicit CProjInfoBar(QWidget* parent = nullptr);
    ~CProjInfoBar() override;

    // Loads path on the bar's worker. 0.
    int LoadProjectAsync(const QString& path);
    // The worker's load: countdown reset (a No ends it), the load with the password
    // prompt, the sites told to take the project again, the refresh on the GUI thread.
    int LoadProjectInWorker();
    bool IsLoading() const { return m_loading.load() != 0; }
    // Waits (bounded) until no load runs.
    bool WaitIdle(uint32_t ms);
    int RefreshProjectInfo();
    // The Project button.
    void OnProject();
    void OnFilesInfo();
    // The value shown in a field by its control id (1003, 1005..1011).
    QString FieldText(int id) const;
    bool FilesInfoVisible() const;
    int LastLoadResult() const { return m_lastResult.load(); }

    // After each load, on the GUI thread (the frame rebuilds its toolbar).
    std::function<void()> ProjectLoaded;
    // The file dialog ("" cancelled). Tests replace it.
    std::function<QString()> ChooseFile;
    CDlgPasswdCheck* PasswordPrompt() const { return m_passwd; }

private:
    static int32_t WorkThreadProc(MSG msg, void* user);
    QLabel* Field(int id) const;

    CButtonST* m_project;
    CButtonST* m_file;
    CButtonST* m_device;
    QWidget* m_filesInfo;
    std::vector<std::pair<int, QLabel*>> m_fields;
    CDlgPasswdCheck* m_passwd;
    std::atomic<int> m_loading{0};
    std::atomic<int> m_lastResult{0};
    QString m_path;
    CWorkThread m_worker;
};

constexpr uint32_t TMSG_LOADPROJECT = 0x515;
