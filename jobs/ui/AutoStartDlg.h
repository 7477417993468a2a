// CDlgAutoStart: the "TestLoop Setting" window of one site: the site's test loop (enabled,
// interval in seconds, count limit, start count, stop when failed). The value boxes are
// usable only while "Enable" is ticked; "Stop When Failed" reaches the site at once;
// "Ok" writes the rest, "Exit" leaves it.
#pragma once
#include <QDialog>

#include "jobs/SiteRef.h"

class QCheckBox;
class QSpinBox;
class QPushButton;

class CDlgAutoStart : public QDialog {
    Q_OBJECT
public:
    explicit CDlgAutoStart(SiteRef site, QWidget* parent = nullptr);

    QCheckBox* EnableBox() const { return m_enable; }
    QSpinBox* IntervalBox() const { return m_interval; }
    QSpinBox* LimitBox() const { return m_limit; }
    QSpinBox* StartBox() const { return m_start; }
    QCheckBox* StopWhenFailedBox() const { return m_stopWhenFailed; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* ExitButton() const { return m_exit; }

    // "Ok": writes the five fields to the site and closes.
    void OnOk();

private:
    void EnableValues(bool on);

    SiteRef m_site;
    QCheckBox* m_enable;
    QSpinBox* m_interval;
    QSpinBox* m_limit;
    QSpinBox* m_start;
    QCheckBox* m_stopWhenFailed;
    QPushButton* m_ok;
    QPushButton* m_exit;
};
