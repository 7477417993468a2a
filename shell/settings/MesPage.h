// The "MES" page: whether an MES integration is used, which one, the first job after an
// MES project load and the progress backup; its Setting button opens the integration's
// own settings (Standard MES, Ambrel, Veltra, Excel MES). Saving the page starts or stops
// the table reader that the Ambrel and Excel MES look-ups use.
#pragma once
#include <QDialog>
#include <functional>

#include "project/StdMesCfg.h"
#include "shell/settings/SettingsCommon.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The table reader of the Ambrel and Excel MES look-ups, as the MES page starts and stops it.
struct ExcelAutomation {
    bool running = false;
    std::function<void()> start;
    std::function<void()> quit;
};
ExcelAutomation& SettingsExcelAutomation();
// The Veltra settings window (it writes its own file on OK): CDlgVeltraSetting when the MES
// library is linked in; tests may replace it.
std::function<void(QWidget* parent)>& SettingsVeltraDialog();

class CDlgMESSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgMESSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;
    void OnMESEnable();
    void OnSetting();

private:
    QCheckBox* m_enable;
    QComboBox* m_first;
    QComboBox* m_manu;
    QCheckBox* m_backup;
    QPushButton* m_setting;
    GlbSetting* m_record = nullptr;
};

// The five values of a table MES: bar-code and software-code tables, project folder,
// retries and their delay. Ambrel keeps them in TessaroCfg.ini, Excel MES in
// mes/ExcelMes.ini; both go through the settings record.
class CDlgMesTablesSetting : public QDialog {
    Q_OBJECT
public:
    void accept() override;

protected:
    CDlgMesTablesSetting(bool excel, QWidget* parent);
    void Show(const QString& bar, const QString& soft, const QString& proj, int tries, int delay);
    QString m_bar, m_soft, m_proj;
    int m_tries = 0, m_delay = 0;

private:
    QLineEdit* m_barEdit;
    QLineEdit* m_softEdit;
    QLineEdit* m_projEdit;
    QLineEdit* m_triesEdit;
    QLineEdit* m_delayEdit;
};

class CDlgAmbrelSetting : public CDlgMesTablesSetting {
    Q_OBJECT
public:
    explicit CDlgAmbrelSetting(QWidget* parent = nullptr) : CDlgMesTablesSetting(false, parent) {}
    void LoadFrom(const GlbSetting& record);
    void StoreTo(GlbSetting& record) const;
};

class CDlgExcelMesSetting : public CDlgMesTablesSetting {
    Q_OBJECT
public:
    explicit CDlgExcelMesSetting(QWidget* parent = nullptr);
    void LoadFrom(const GlbSetting& record);
    void StoreTo(GlbSetting& record) const;
    // Deletes the MES progress backup after asking.
    void OnClearBackup();
};

// mes/StdMes.ini: the programmer-software folder, device type and production switches.
class CDlgStdMesSetting : public QDialog {
    Q_OBJECT
public:
    explicit CDlgStdMesSetting(QWidget* parent = nullptr);
    void LoadSettings();
    void OnAutomaticEnable();
    void accept() override;
    // 1 when mes/StdMes.ini was written, else 0.
    int StoreAndSave();

private:
    QLineEdit* m_path;
    QComboBox* m_devType;
    QCheckBox* m_demo;
    QCheckBox* m_auto;
    QCheckBox* m_electric;
    StdMesCfg m_cfg;
    QString m_folder, m_type;
};
