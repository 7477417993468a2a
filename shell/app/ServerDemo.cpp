/*
 * Lets an operator set what the demo jobs do by writing each widget change straight into the
 * shared DemoCfg, under its Lock. The dialog builds one panel per active site plus a delay field.
 * Choices leave through Qt signals, and a 500 ms timer brings the client's socket states back into
 * the panels. Panels keep references into the configuration, so it must outlive the window.
 */
#include "shell/app/ServerDemo.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "RmtServer/DemoSites.h"

CDlgDemoSite::CDlgDemoSite(DemoCfg& cfg, DemoSite& site, QWidget* parent)
    : QGroupBox(parent), m_cfg(cfg), m_site(site) {
    auto* grid = new QGridLayout(this);
    std::lock_guard<std::mutex> g(m_cfg.Lock);
    setTitle(QString::fromUtf8(site.Alias.GetString()));
    for (int i = 0; i < kDemoMaxSockets; ++i) {
        auto* label = new QLabel(QStringLiteral("SKT%1:").arg(i + 1), this);
        auto* box = new QComboBox(this);
        box->setObjectName(QStringLiteral("SKT%1").arg(i + 1));
        box->addItems({QStringLiteral("OK"), QStringLiteral("NG")});
        grid->addWidget(label, i, 0);
        grid->addWidget(box, i, 1);
        m_boxes.push_back(box);
        const int state = site.SktState[i];
        label->setVisible(state != -1);
        box->setVisible(state != -1);
        // State 2 selects OK (index 0) and 3 selects NG (index 1); another value, such as 0,
        // leaves the box without a selection.
        box->setCurrentIndex(state == 2 ? 0 : state == 3 ? 1 : -1);
        box->setEnabled(state != 0);
        // Connected after the initial selection, since its signal would run OnChoice, which locks
        // the mutex this constructor still holds.
        connect(box, &QComboBox::currentIndexChanged, this, [this, i](int index) { OnChoice(i, index); });
    }
}

void CDlgDemoSite::OnChoice(int socket, int index) {
    std::lock_guard<std::mutex> g(m_cfg.Lock);
    // Read again under the lock: the client may have switched the socket off since the last
    // refresh, and then the pick is not stored.
    int& state = m_site.SktState[socket];
    if (state == -1 || state == 0) return;   // no socket, or the client has it off
    state = index == 1 ? 3 : 2;
}

void CDlgDemoSite::RefreshPanel() {
    std::lock_guard<std::mutex> g(m_cfg.Lock);
    for (int i = 0; i < kDemoMaxSockets; ++i) {
        const int state = m_site.SktState[i];
        if (state == -1) continue;
        QComboBox* box = m_boxes[size_t(i)];
        box->setEnabled(state != 0);
        // A socket the client turned on again takes what its box shows.
        if (state == 0) continue;
        if (box->currentIndex() < 0) box->setCurrentIndex(state == 3 ? 1 : 0);
        else m_site.SktState[i] = box->currentIndex() == 1 ? 3 : 2;
    }
}

CDlgServerDemo::CDlgServerDemo(DemoCfg& cfg, QWidget* parent) : QDialog(parent), m_cfg(cfg) {
    setWindowTitle(QStringLiteral("Server Demo Setting"));
    auto* top = new QVBoxLayout(this);
    auto* sites = new QGridLayout;
    top->addLayout(sites);
    int delay = 0;
    std::vector<DemoSite*> active;
    {
        std::lock_guard<std::mutex> g(m_cfg.Lock);
        delay = m_cfg.Delay;
        for (size_t i = 0; i < m_cfg.Sites.size() && int(i) < m_cfg.SiteNum; ++i) active.push_back(m_cfg.Sites[i].get());
    }
    // Runs after the lock is released, because each panel's constructor takes the same mutex.
    // Eight panels fill a row: index 9 lands in row 1, column 1.
    for (size_t i = 0; i < active.size(); ++i) {
        auto* panel = new CDlgDemoSite(m_cfg, *active[i], this);
        sites->addWidget(panel, int(i / 8), int(i % 8));
        m_panels.push_back(panel);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Delay:"), this));
    m_delay = new QLineEdit(QString::number(delay), this);
    m_delay->setObjectName(QStringLiteral("Delay"));
    m_delay->setValidator(new QIntValidator(0, 3600000, m_delay));
    m_delay->setMaximumWidth(100);
    row->addWidget(m_delay);
    row->addWidget(new QLabel(QStringLiteral("ms"), this));
    row->addStretch();
    top->addLayout(row);
    // Stores on each edit: typing 250 stores 2, 25, then 250. An empty field does not convert, so
    // the last delay stays.
    connect(m_delay, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok) return;
        std::lock_guard<std::mutex> g(m_cfg.Lock);
        m_cfg.Delay = value;
    });
    // The client's adapter enables reach the panels.
    m_refresh.setInterval(500);
    connect(&m_refresh, &QTimer::timeout, this, [this] { RefreshSites(); });
    m_refresh.start();
}

int CDlgServerDemo::RefreshSites() {
    for (CDlgDemoSite* p : m_panels) p->RefreshPanel();
    return 0;
}

// Escape arrives here too. The base reject is not called, so the dialog stays open; open() returns
// at once and the message deletes itself when closed.
void CDlgServerDemo::reject() {
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), QString::fromUtf8(kCloseRefused),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CDlgServerDemo::closeEvent(QCloseEvent* e) {
    e->ignore();
    reject();
}
