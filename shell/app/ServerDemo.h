// The demo sites' window of the server mode in demo mode ("Server Demo Setting"): one
// panel per demo site (its alias as title, SKT1..SKT8 each with "OK" or "NG" for the next
// job, hidden for a socket the site does not have, disabled while the client has the socket
// off) and the job length ("Delay:" ... "ms"). The operator's choices go into the demo
// configuration at once, which the demo jobs read; the panels follow the client's adapter
// enables. Closing the window is refused: it goes with the server.
#pragma once
#include <QDialog>
#include <QGroupBox>
#include <QTimer>
#include <vector>

struct DemoCfg;
struct DemoSite;
class QComboBox;
class QLineEdit;

class CDlgDemoSite : public QGroupBox {
    Q_OBJECT
public:
    CDlgDemoSite(DemoCfg& cfg, DemoSite& site, QWidget* parent = nullptr);
    // Enables the boxes of enabled sockets, disables the others (their choice is kept).
    void RefreshPanel();
    QComboBox* Socket(int i) const { return m_boxes[size_t(i)]; }

private:
    void OnChoice(int socket, int index);
    DemoCfg& m_cfg;
    DemoSite& m_site;
    std::vector<QComboBox*> m_boxes;
};

class CDlgServerDemo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgServerDemo(DemoCfg& cfg, QWidget* parent = nullptr);
    int RefreshSites();
    QLineEdit* DelayEdit() const { return m_delay; }
    const std::vector<CDlgDemoSite*>& Panels() const { return m_panels; }
    static constexpr const char* kCloseRefused = "关闭服务器，该窗口会自动关闭";

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    DemoCfg& m_cfg;
    QLineEdit* m_delay;
    std::vector<CDlgDemoSite*> m_panels;
    QTimer m_refresh;
};
