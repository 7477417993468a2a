/*
 * Opens modal dialogs whose content comes from a chip library. A Run function creates the library
 * object, then the host, has the matching Build function fill the host's body, and shows it only
 * if the result is 0 and a form is there. Locals are destroyed in reverse order, so the host goes
 * before the library whose code its form uses; keep the declarations in that order.
 */
#include "project/ui/ChipDlgWindows.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "project/ChipDlgLibs.h"
#include "project/ProjInfo.h"

CChipDlgHost::CChipDlgHost(const QString& title, QWidget* parent) : QDialog(parent), m_body(new QWidget(this)) {
    setWindowTitle(title);
    m_body->setObjectName(QStringLiteral("ChipDlgBody"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so pressing it emits rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_body, 1);
    v->addWidget(buttons);
    resize(560, 420);
}

bool CChipDlgHost::HasForm() const { return !m_body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); }

int BuildOptionWindow(CDlgOption& lib, CChipDlgHost& host) {
    const int r = lib.Show(host.Body());
    // The library may name the window; the body keeps ours otherwise.
    if (!host.Body()->windowTitle().isEmpty()) host.setWindowTitle(host.Body()->windowTitle());
    return r;
}

int BuildConfigWindow(CDlgSpc& lib, CChipDlgHost& host) {
    DlgConfigContext& ctx = lib.Context();
    // Overwrites the library's working block on each call, so earlier edits in it are lost.
    std::memset(ctx.cfgBlock, 0xFF, sizeof ctx.cfgBlock);
    ctx.enabled = 1;
    ctx.showWithoutDriver = 1;
    ctx.owner = nullptr;
    ctx.chipInfo = &CDlgSpc::LoadChipInfoCallback;
    const ChipInfo& chip = ProjInfo().m_ChipData.m_ChipInfo;
    // Names too long for the field are cut and still end in a zero.
    std::snprintf(ctx.chipName, sizeof ctx.chipName, "%s", chip.strChipName.GetString());
    std::snprintf(ctx.adapterName, sizeof ctx.adapterName, "%s", chip.strAdapter.GetString());
    const int r = lib.ShowDlgConfig(host.Body());
    if (!host.Body()->windowTitle().isEmpty()) host.setWindowTitle(host.Body()->windowTitle());
    return r;
}

void RunOptionWindow(QWidget* parent) {
    CDlgOption lib;
    CChipDlgHost host(QStringLiteral("Option"), parent);
    if (BuildOptionWindow(lib, host) == 0 && host.HasForm()) host.exec();
}

void RunConfigWindow(QWidget* parent) {
    CDlgSpc lib;
    CChipDlgHost host(QStringLiteral("Config"), parent);
    if (BuildConfigWindow(lib, host) == 0 && host.HasForm()) host.exec();
}
