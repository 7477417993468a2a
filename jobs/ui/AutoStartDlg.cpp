/*
 * Builds the test loop window of one site and moves values between the site and the boxes. The
 * constructor lays out the widgets, fills them from the site and only then connects the signals.
 * From there the enable box decides which boxes accept input, and OnOk copies the boxes into the
 * site object. Without a site the window still opens with its boxes at zero, and Ok just closes
 * it.
 */
#include "jobs/ui/AutoStartDlg.h"
#include "foundation/ui/UiText.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "devices/SiteInfo.h"

CDlgAutoStart::CDlgAutoStart(SiteRef site, QWidget* parent) : QDialog(parent), m_site(std::move(site)) {
    setWindowTitle(UiText("TestLoop Setting"));
    auto* top = new QVBoxLayout(this);
    if (m_site) top->addWidget(new QLabel(QStringLiteral("Site %1 (%2)").arg(QString::fromStdString(m_site->Alias.str()),
                                                                            QString::fromStdString(m_site->SN.str()))));
    m_enable = new QCheckBox(UiText("Enable"));
    top->addWidget(m_enable);
    auto* form = new QFormLayout;
    m_interval = new QSpinBox;
    m_interval->setRange(0, 3600);
    m_interval->setSuffix(UiText(" s"));
    m_limit = new QSpinBox;
    m_limit->setRange(0, INT_MAX);
    m_start = new QSpinBox;
    m_start->setRange(0, INT_MAX);
    form->addRow(UiText("Interval"), m_interval);
    form->addRow(UiText("Count Limit"), m_limit);
    form->addRow(UiText("Start Count"), m_start);
    top->addLayout(form);
    m_stopWhenFailed = new QCheckBox(UiText("Stop When Failed"));
    top->addWidget(m_stopWhenFailed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(UiText("Ok"));
    m_ok->setDefault(true);
    m_exit = new QPushButton(UiText("Exit"));
    buttons->addWidget(m_ok);
    buttons->addWidget(m_exit);
    top->addLayout(buttons);

    if (m_site) {
        m_enable->setChecked(m_site->LoopEn != 0);
        // The site's values are unsigned and can exceed the box, so they are capped before the
        // cast. A stored interval of 5000 is shown as 3600, and Ok then stores 3600.
        m_interval->setValue(int(std::min<uint32_t>(m_site->LoopInterval, 3600)));
        m_limit->setValue(int(std::min<uint32_t>(m_site->LoopCntLimit, INT_MAX)));
        m_start->setValue(int(std::min<uint32_t>(m_site->LoopStartCnt, INT_MAX)));
        m_stopWhenFailed->setChecked(m_site->StopWhenFail != 0);
    }
    // Called once by hand, because toggled fires only on a change: a site with its loop off leaves
    // the box unticked and emits nothing.
    EnableValues(m_enable->isChecked());
    connect(m_enable, &QCheckBox::toggled, this, [this](bool on) { EnableValues(on); });
    // clicked, unlike toggled, comes only from the user's action, so a setChecked from code does
    // not write to the site.
    connect(m_stopWhenFailed, &QCheckBox::clicked, this, [this](bool on) {
        if (m_site) m_site->StopWhenFail = on ? 1 : 0;
    });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgAutoStart::EnableValues(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(m_interval), static_cast<QWidget*>(m_limit),
                       static_cast<QWidget*>(m_start), static_cast<QWidget*>(m_stopWhenFailed)})
        w->setEnabled(on);
}

void CDlgAutoStart::OnOk() {
    if (m_site) {
        // The counter and its limit first: the poll reads the loop as soon as it is enabled.
        m_site->LoopInterval = uint32_t(m_interval->value());
        m_site->LoopCntLimit = uint32_t(m_limit->value());
        m_site->LoopStartCnt = uint32_t(m_start->value());
        m_site->StopWhenFail = m_stopWhenFailed->isChecked() ? 1 : 0;
        m_site->LoopEn = m_enable->isChecked() ? 1 : 0;
    }
    accept();
}
