// CSitePanel: the window of one site inside the operation window, over the site's panel
// controller (CDlgSite): serial number and alias, the socket buttons coloured by their
// last state (a single-socket site colours the whole panel instead), the adapter check
// boxes, under them the serial number of each socket's last numbered chip, the pass/fail/total counters with yield and job time, the progress bar, the last
// status line, Start, and the Setting button with the site menu.
//
// It is the controller's ISiteView: every call comes on the GUI thread. The panel exists
// before its controller (the operation window makes the views first) and outlives it: the
// controller is attached after it is made and detached before it goes.
#pragma once
#include <QFrame>
#include <QLabel>
#include <array>
#include <functional>
#include <memory>

#include "jobs/SiteRef.h"
#include "jobs/ISiteView.h"
#include "jobs/ui/SoundPlayer.h"

class CButtonST;
class CDlgSite;
class CTextProgress;
class QCheckBox;
class QDialog;
class QLabel;
class QMenu;

// A site's log line as the panel's status line shows it: in the operator's language, and
// the long lines of a site whose programmer fails to answer in the words the line has room for.
QString StatusLineText(const QString& line);

class CElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void SetFullText(const QString& text);
    QString FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Elide();
    QString m_full;
};

class CSitePanel : public QFrame, public ISiteView {
    Q_OBJECT
public:
    // Site-menu commands.
    enum : int {
        ID_ADAPTER_EDIT = 32794,
        ID_ADAPTER_ALL = 32795,
        ID_ADAPTER_NONE = 32796,
        ID_INIT_SITE = 32803,
        ID_RESET_COUNTER = 32804,
        ID_TEST_LOOP = 32813,
        ID_GANG16 = 32822,
    };

    explicit CSitePanel(SiteRef site, QWidget* parent = nullptr);
    ~CSitePanel() override;

    // The panel's controller (null detaches). Attaching hands it the panel's sound player.
    void Attach(CDlgSite* controller);
    CDlgSite* Controller() const { return m_ctl; }
    const SiteRef& Site() const { return m_site; }

    // A site-menu command by its id.
    void OnMenuCommand(int id);
    // Start pressed.
    void OnStart();

    // Runs a modal window of the panel (the test-loop setting, the 16-socket adapter
    // window); tests replace it.
    std::function<int(QDialog&)> RunModal;
    // Site menu "Init Site Environment": prepares the site again (the operation window
    // gives it; none: the item is disabled).
    std::function<void(CDlgSite&)> InitSite;

    // What the panel shows, for tests and the operation window.
    CButtonST* SocketButton(int i) const { return m_sockets[size_t(i)]; }
    QCheckBox* AdapterBox(int i) const { return m_adapters[size_t(i)]; }
    CButtonST* StartButton() const { return m_start; }
    CButtonST* SettingButton() const { return m_setting; }
    QMenu* SiteMenu() const { return m_menu; }
    QString StatusText() const;
    // The status line as drawn (cut with "..." only where the line has no room).
    QString StatusShown() const;
    int ProgressValue() const;
    // "Pass", "Fail", "Total", "Yield", "FailRate", "Time".
    QString CounterText(const QString& which) const;
    // A single-socket panel's background (invalid while it shows no state).
    QColor PanelColour() const { return m_panelColour; }
    int SocketCount() const { return m_socketCount; }
    CQtSoundPlayer& SoundPlayer() { return m_player; }

    // ISiteView
    void ShowStatus(const CString& text, int level) override;
    void ShowProgress(int percent) override;
    void ShowSocketStates(const uint32_t* states, int count) override;
    void ShowCounters(const SiteCounterView& counters) override;
    void ShowDisplayState(uint32_t state) override;
    void EnableStart(bool enable) override;
    void ShowAdapters(const uint8_t* enables, int count, bool editable) override;
    void ShowSerialNumbers(const int32_t* indexes, int count) override;
    // The serial number shown under a socket ("" none).
    QString SerialNumberText(int i) const;

    QSize sizeHint() const override;

private:
    void OnAdapterClicked();
    void SetPanelColour(const QColor& colour);
    void OnTestLoop();
    void OnGang16();

    SiteRef m_site;
    CDlgSite* m_ctl = nullptr;
    CQtSoundPlayer m_player;
    QLabel* m_sn;
    QLabel* m_alias;
    std::array<CButtonST*, 8> m_sockets{};
    std::array<QCheckBox*, 8> m_adapters{};
    std::array<QLabel*, 8> m_numbers{};   // each socket's last serial number, under its box
    QLabel* m_pass;
    QLabel* m_fail;
    QLabel* m_total;
    QLabel* m_yield;
    QLabel* m_failRate;
    QLabel* m_time;
    CTextProgress* m_progress;
    CElidedLabel* m_status;
    CButtonST* m_start;
    CButtonST* m_setting;
    QMenu* m_menu;
    QColor m_panelColour;
    int m_socketCount = 8;
    int m_displayState = 0;
    bool m_numbered = false;   // a serial number was shown: the number row is on
};
