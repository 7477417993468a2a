// The windows of one site record: site information, link information, site settings,
// the boot environment and the 16-socket adapter's active positions. Each reads and
// writes the record it was given (which its caller keeps alive while the window is open).
#pragma once
#include <QDialog>
#include <QMap>

#include "devices/sites/SiteMaintenance.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
struct SiteInfo;

class CDlgSiteInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSiteInfo(SiteInfo* site, QWidget* parent = nullptr);
    void Fill();
    QString Field(const QString& label) const;
    bool EnvButtonShown() const;
    // The scan-type text: "USB", "NET", "USB|NET" or empty.
    static QString ScanTypeText(uint32_t link);

private:
    SiteInfo* m_site;
    QMap<QString, QLabel*> m_fields;
    QPushButton* m_env;
};

class CDlgSitLinkInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSitLinkInfo(SiteInfo* site, QWidget* parent = nullptr);
    QString Field(const QString& key) const;

private:
    QMap<QString, QLabel*> m_fields;
};

class CDlgSiteSetting : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSiteSetting(SiteInfo* site, QWidget* parent = nullptr);
    // 0 sent and accepted, 1 refused before sending, else the programmer's failure.
    int OnSet();

    QLineEdit* Alias() const { return m_alias; }
    QLineEdit* Hour() const { return m_hour; }
    QLineEdit* Minute() const { return m_minute; }
    QComboBox* Backlight() const { return m_backlight; }
    QComboBox* Buzzer() const { return m_buzzer; }
    QCheckBox* UseCurrentTime() const { return m_useNow; }
    QLineEdit* Ip(int i) const { return m_net[i]; }
    QComboBox* Dhcp() const { return m_dhcp; }
    QString StatusText() const;
    // The network-changed flag of the last Set.
    int LastNetChanged() const { return m_lastNetChanged; }

private:
    void ApplyTimeRule();
    void ApplyDhcpRule();

    SiteInfo* m_site;
    QLineEdit* m_alias;
    QLineEdit* m_hour;
    QLineEdit* m_minute;
    QDateEdit* m_date;
    QLineEdit* m_percent;
    QLineEdit* m_absolute;
    QLabel* m_status;
    QComboBox* m_backlight;
    QComboBox* m_buzzer;
    QComboBox* m_showTime;
    QComboBox* m_dhcp;
    QComboBox* m_notify;
    QCheckBox* m_useNow;
    QLineEdit* m_net[4];
    bool m_netLocked = false;
    int m_lastNetChanged = -1;
};

class CDlgEnvSetting : public QDialog {
    Q_OBJECT
public:
    explicit CDlgEnvSetting(SiteInfo* site, QWidget* parent = nullptr);
    void OnRead();
    void OnWrite();
    QLineEdit* Name() const { return m_name; }
    QLineEdit* Value() const { return m_value; }

private:
    SiteInfo* m_site;
    CUbootEnv m_env;
    QLineEdit* m_name;
    QLineEdit* m_value;
};

class CDlgGang16 : public QDialog {
    Q_OBJECT
public:
    explicit CDlgGang16(SiteInfo* site, QWidget* parent = nullptr);
    // "Ok": sends the mask, says the result and closes in every case.
    void OnSet();
    void SelectAll(bool on);
    QCheckBox* Box(int i) const { return m_boxes[i]; }
    uint32_t Mask() const;

private:
    SiteInfo* m_site;
    QCheckBox* m_boxes[16];
};
