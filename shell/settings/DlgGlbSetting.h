// CDlgGlbSetting: the tabbed "Settings" dialog over the whole settings record. The pages
// work on a copy of the record; Ok and Save copy every page back in tab order, and only
// when every page took its values is the copy made the record and written to
// TessaroCfg.ini. A refusing page stops the save ("Save setting failed", nothing written,
// the dialog stays open); Cancel leaves the record and the file as they were, also what
// the protocol and MES dialogs of the pages changed.
#pragma once
#include <QDialog>
#include <QTabWidget>
#include <functional>

#include "foundation/GlbSetting.h"
#include "shell/settings/SettingsCommon.h"

class CDlgLangSetting;

// The tab control: owns the nine pages, loads and saves them in tab order.
class CMyTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    enum { kSiteManager, kLog, kSerialNumber, kAutomatic, kMES, kSound, kNotify, kLanguage, kUIDLog, kPageCount };
    explicit CMyTabCtrl(QWidget* parent = nullptr);
    void LoadPages(GlbSetting& record);
    // 1 when every page saved; 0 at the first page that refused (later pages not saved).
    int SavePages(GlbSetting& record);
    CSettingsPage* Page(int index) const { return m_pages[index]; }

private:
    CSettingsPage* m_pages[kPageCount];
};

class CDlgGlbSetting : public QDialog {
    Q_OBJECT
public:
    CDlgGlbSetting(GlbSetting& record, QWidget* parent = nullptr);
    // Ok and Save: saves the pages and the file and closes, or stays open.
    void OnSave();
    CMyTabCtrl* Tabs() const { return m_tabs; }
    // The working copy the pages edit.
    GlbSetting& Working() { return m_work; }
    // Called when the operator agrees to restart after a language change (the main
    // window restarts once the dialog is closed).
    std::function<void()> RequestRestart;

private:
    GlbSetting& m_record;
    GlbSetting m_work;
    CMyTabCtrl* m_tabs;
};
