// The settings dialog's small pages: sites (scan and connect), log and buffer, serial
// numbers, sound, adapter-counter notification, language and the UID log. Every control
// is named after the key it edits ("ScanUSB", "LogPath", ...; a radio button of a choice
// "<key>=<value>"), which is how tests and screenshots find them.
#pragma once
#include <functional>

#include "platform/CString.h"
#include "shell/settings/SettingsCommon.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// [DevScan] ScanUSB, ScanNET, AutoConnect, NetBroadcastAddr.
class CDlgDevMngSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgDevMngSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;

private:
    QCheckBox* m_usb;
    QCheckBox* m_net;
    QCheckBox* m_auto;
    QLineEdit* m_broadcast;
};

// [Log] and [Buffer]: paths, sizes, report options and the report format.
class CDlgLogSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgLogSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;

private:
    QLineEdit* m_logPath;
    QLineEdit* m_logSize;
    QLineEdit* m_logDay;
    QLineEdit* m_buffPath;
    QCheckBox* m_autoSave;
    QCheckBox* m_alone;
    QCheckBox* m_adapterInfo;
    QCheckBox* m_newLog;
    QRadioButton* m_html;
    QRadioButton* m_json;
    int m_logSizeValue = 0;
    int m_logDayValue = 0;
};

// [SNCfg] BreakPoint, SaveSNCfg, SNCfgInProjectHandle, SNMode.
class CDlgSNCfgSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgSNCfgSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;

private:
    QCheckBox* m_breakPoint;
    QComboBox* m_saveIn;
    QRadioButton* m_handle[3];
    QRadioButton* m_creator;
    QRadioButton* m_user;
};

// [Sound]: enable, loop, the fail and pass sound files.
class CDlgSoundSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgSoundSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;
    void OnSoundEnable();

private:
    QCheckBox* m_enable;
    QLineEdit* m_err;
    QPushButton* m_errBrowse;
    QLineEdit* m_pass;
    QPushButton* m_passBrowse;
    QCheckBox* m_loop;
};

// [ADPNOTIFY]: the adapter-counter warning threshold.
class CDlgAdpNotify : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgAdpNotify(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;
    void OnNotifyEnable();
    void OnUseAbsolute();

private:
    QCheckBox* m_enable;
    QCheckBox* m_abs;
    QLineEdit* m_absValue;
    QLineEdit* m_percent;
    int m_absNumber = 0;
    int m_percentNumber = 0;
};

// [Language] CurLang. A changed language is written to the file at once and the operator
// is asked to restart; OK calls the restart hook (the main window restarts after the
// dialog closes).
class CDlgLangSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgLangSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;
    std::function<void()> RequestRestart;

private:
    QRadioButton* m_english;
    QRadioButton* m_chinese;
    int m_loaded = 0;
    int m_written = -1;   // the choice last written to the file by this page
};

// [UID]: printing, mode, byte swap.
class CDlgUIDLogSetting : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDlgUIDLogSetting(QWidget* parent = nullptr);
    int LoadSetting(GlbSetting& record) override;
    int SaveSetting(GlbSetting& record) override;
    void UpdateEnables();

private:
    QCheckBox* m_enable;
    QRadioButton* m_modeOne;
    QRadioButton* m_modeTwo;
    QCheckBox* m_noSwap;
    QLineEdit* m_swapUnit;
    int m_swapValue = 0;
};
