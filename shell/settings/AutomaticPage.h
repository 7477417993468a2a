// The "Automatic" page: the automatic handler's use, link protocol, failure limit, chip
// overlap check and the site map (program alias -> handler site name), and the dialogs of
// the four link protocols, which write their values into the record on OK.
#pragma once
#include <QDialog>
#include <vector>

#include "shell/settings/SettingsCommon.h"

class CListCtrlST;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

struct SiteMapRow {
    QString alias;
    QString name;
};

class CDlgAutomaticSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgAutomaticSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    // Refuses (0) a site-map cell the map's "<alias,name>" form cannot hold.
    int SaveSetting(GlbSetting& record) override;

    void OnAutoEnable();
    void OnAddSite();
    void OnDeleteSite();
    void OnSiteMapEdited(int row, int column, const QString& text);
    // The protocol's own dialog; its values go into the record at once.
    void OnSetting();

    CListCtrlST* SiteList() const { return m_list; }
    const std::vector<SiteMapRow>& Rows() const { return m_rows; }
    // The row the operator clicked last (-1 before the first click).
    void SetClickedRow(int row) { m_clicked = row; }

private:
    QCheckBox* m_enable;
    QCheckBox* m_scan;
    QLineEdit* m_failLimit;
    QComboBox* m_protocol;
    QPushButton* m_setting;
    CListCtrlST* m_list;
    QCheckBox* m_overlap;
    std::vector<SiteMapRow> m_rows;
    GlbSetting* m_record = nullptr;
    int m_failValue = 0;
    int m_clicked = -1;
};

// A COM port chooser: "COM1".."COM199"; a port not in the list shows the first item.
class CDlgComPortSetting : public QDialog {
    Q_OBJECT
public:
    CDlgComPortSetting(const QString& title, int port, QWidget* parent = nullptr, bool withButtons = true);
    int Port() const { return m_port; }
    // A serial line may be named by its device path (a USB-serial line) instead of a COM
    // port: adds the field under the port.
    void AddDevicePath(const QString& path);
    QString DevicePath() const { return m_devicePath; }
    void accept() override;

protected:
    QComboBox* m_combo;
    int m_port;
    QLineEdit* m_device = nullptr;
    QString m_devicePath;
};

// The F link: COM port, time-out, retries, delay, negotiation.
class CDlgFProtocalAutoSetting : public CDlgComPortSetting {
    Q_OBJECT
public:
    explicit CDlgFProtocalAutoSetting(const GlbSetting& record, QWidget* parent = nullptr);
    void StoreTo(GlbSetting& record) const;
    void accept() override;

private:
    QLineEdit* m_timeout;
    QLineEdit* m_retry;
    QLineEdit* m_delay;
    QCheckBox* m_negotiate;
    int m_timeoutValue, m_retryValue, m_delayValue, m_negotiation;
};

// The S link: the AutoApp's address and port and the machine type.
class CDlgSProtocalSetting : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSProtocalSetting(QWidget* parent = nullptr);
    void LoadFrom(const GlbSetting& record);
    void StoreTo(GlbSetting& record) const;
    void accept() override;

private:
    QLineEdit* m_ip;
    QLineEdit* m_port;
    QComboBox* m_mach;
    QString m_ipText, m_machText;
    int m_portValue = 0;
};
