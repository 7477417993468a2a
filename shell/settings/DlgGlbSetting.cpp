/*
 * Puts nine settings pages under tabs and carries one settings record through them. The
 * constructor copies the caller's record into m_work and loads the pages from that copy. OnSave
 * takes a second copy, has the pages write their fields into it in tab order, and replaces both
 * m_work and the caller's record only when no page refused. The caller's record is held by
 * reference, so it must outlive the dialog.
 */
#include "shell/settings/DlgGlbSetting.h"
#include "foundation/ui/UiText.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/LogMsg.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "shell/settings/AutomaticPage.h"
#include "shell/settings/MesPage.h"
#include "shell/settings/SettingsPages.h"

CMyTabCtrl::CMyTabCtrl(QWidget* parent) : QTabWidget(parent) {
    m_pages[kSiteManager] = new CDlgDevMngSetting(this);
    m_pages[kLog] = new CDlgLogSetting(this);
    m_pages[kSerialNumber] = new CDlgSNCfgSetting(this);
    m_pages[kAutomatic] = new CDlgAutomaticSetting(this);
    m_pages[kMES] = new CDlgMESSetting(this);
    m_pages[kSound] = new CDlgSoundSetting(this);
    m_pages[kNotify] = new CDlgAdpNotify(this);
    m_pages[kLanguage] = new CDlgLangSetting(this);
    m_pages[kUIDLog] = new CDlgUIDLogSetting(this);
    // The loop pairs label i with page i, so this order must match the enum. The doubled ampersand
    // shows as one; a single one would mark a shortcut key.
    const char* labels[kPageCount] = {"Site Manager", "Log && Buffer", "Serial Number", "Automatic", "MES",
                                      "Sound",        "Notify",       "Language",      "UID Log"};
    for (int i = 0; i < kPageCount; i++) addTab(m_pages[i], UiText(labels[i]));
    // All nine tabs stay in sight; the dialog is wide enough for them.
    setUsesScrollButtons(false);
}

void CMyTabCtrl::LoadPages(GlbSetting& record) {
    for (CSettingsPage* page : m_pages) page->LoadSetting(record);
    setCurrentIndex(kSiteManager);
}

// Pages before the refusing one have already written into the record, so pass a copy that can be
// thrown away.
int CMyTabCtrl::SavePages(GlbSetting& record) {
    for (int i = 0; i < kPageCount; i++) {
        if (!m_pages[i]->SaveSetting(record)) {
            setCurrentIndex(i);   // the operator sees the page that refused
            return 0;
        }
    }
    return 1;
}

CDlgGlbSetting::CDlgGlbSetting(GlbSetting& record, QWidget* parent)
    : QDialog(parent), m_record(record), m_work(record) {
    setWindowTitle(UiText("Settings"));
    m_tabs = new CMyTabCtrl(this);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(UiText("Ok"), QDialogButtonBox::AcceptRole);
    QPushButton* save = buttons->addButton(UiText("Save"), QDialogButtonBox::ApplyRole);
    QPushButton* cancel = buttons->addButton(UiText("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("Ok"));
    save->setObjectName(QStringLiteral("Save"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_tabs, 1);
    v->addWidget(buttons);
    // RequestRestart is looked up when the language page calls, so the owner may set it after
    // construction.
    static_cast<CDlgLangSetting*>(m_tabs->Page(CMyTabCtrl::kLanguage))->RequestRestart = [this] {
        if (RequestRestart) RequestRestart();
    };
    m_tabs->LoadPages(m_work);
    resize(880, 560);
}

void CDlgGlbSetting::OnSave() {
    // Starting from m_work keeps what the pages' own dialogs have already stored there.
    GlbSetting edited = m_work;
    if (!m_tabs->SavePages(edited)) {
        SettingsMessage(MB_OK | MB_ICONERROR, UiText("Save setting failed"));
        return;
    }
    // The record's save leaves the file's site map alone when the map is empty, so a map
    // whose last row the operator deleted is emptied in the file here.
    const bool mapEmptied = !m_work.SiteMap.empty() && edited.SiteMap.empty();
    // Must follow the mapEmptied test, which needs the old map still in m_work.
    m_work = edited;
    m_record = edited;
    if (!m_record.Save()) {
        GlobalLog().Log(LOG_ERROR, "%s", "Settings: the settings file could not be written");
    } else if (mapEmptied && !WriteProfileString(GlbSetting::CfgPath(), "AutoSiteMap", "SiteMap", "")) {
        GlobalLog().Log(LOG_ERROR, "%s", "Settings: the emptied site map could not be written");
    }
    accept();
}
