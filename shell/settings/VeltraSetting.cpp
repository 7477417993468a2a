/*
 * Lets the operator edit the Veltra settings and stores them through the MES object, not through
 * the general settings record; it is built only with TESSARO_WITH_MES. RunVeltraSetting finds the
 * running MES object or makes a temporary one from the settings file, and the dialog fills its
 * controls from that object when it is constructed. On OK the input is checked field by field, put
 * into the object and saved, and the dialog closes only if all of that succeeds.
 */
#include "shell/settings/VeltraSetting.h"
#include "foundation/ui/UiText.h"

#ifdef TESSARO_WITH_MES
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "devices/sites/DevMng.h"
#include "integration/mes/Veltra.h"
#include "platform/Prompt.h"
#include "shell/settings/SettingsCommon.h"

namespace {

QString Q(const CString& s) { return QString::fromStdString(s.str()); }
CString C(const QString& s) { return CString(s.toStdString()); }

constexpr int kPortMax = 65535;

// The label as a message names it: without its closing colon.
QString Named(const char* label) {
    // Removes full-width and ASCII colons and the full-width question mark from the end, as often
    // as they occur, so "密码:" is named "密码" in a message.
    QString l = QString::fromUtf8(label);
    while (l.endsWith(QChar(0xFF1A)) || l.endsWith(QLatin1Char(':')) || l.endsWith(QChar(0xFF1F))) l.chop(1);
    return l;
}

// These labels are constants because several are used twice: as the form label and, through Named,
// in the message that refuses the field.
const char* const kShowProduct = "是否在扫描条形码之后显示产品信息？";
const char* const kLoopReport = "出现连续几次错误之后，强制将结果上报服务器？";
const char* const kCurType = "当前站点默认烧录类型：";
const char* const kServer = "服务器地址：";
const char* const kLogin = "登录名：";
const char* const kPassword = "密码:";
const char* const kPort = "端口号:";
const char* const kSubDir = "工程文件存放路径:";

}  // namespace

CDlgVeltraSetting::CDlgVeltraSetting(CMESVeltraImpl& mes, QWidget* parent) : QDialog(parent), m_mes(mes) {
    setWindowTitle(UiText("Veltra Setting"));
    setMinimumWidth(560);
    auto field = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };

    auto* basic = new QGroupBox(QString::fromUtf8("基本设置"), this);
    auto* bf = new QFormLayout(basic);
    m_showProduct = new QCheckBox(QString::fromUtf8(kShowProduct), basic);
    m_showProduct->setObjectName(QStringLiteral("ShowProduct"));
    bf->addRow(m_showProduct);
    m_loopReport = field("LoopReport");
    MakeNumberField(m_loopReport);
    m_loopReport->setMaximumWidth(90);
    bf->addRow(QString::fromUtf8(kLoopReport), m_loopReport);
    m_curType = new QComboBox(basic);
    m_curType->setObjectName(QStringLiteral("CurType"));
    m_curType->setMinimumWidth(180);
    bf->addRow(QString::fromUtf8(kCurType), m_curType);

    auto* ftp = new QGroupBox(QString::fromUtf8("FTP 服务器设置"), this);
    auto* ff = new QFormLayout(ftp);
    m_server = field("Server");
    m_login = field("LoginName");
    m_password = field("Password");
    m_password->setEchoMode(QLineEdit::Password);
    m_port = field("Port");
    MakeNumberField(m_port);
    m_port->setMaximumWidth(90);
    m_subDir = field("SubDir");
    ff->addRow(QString::fromUtf8(kServer), m_server);
    ff->addRow(QString::fromUtf8(kLogin), m_login);
    ff->addRow(QString::fromUtf8(kPassword), m_password);
    ff->addRow(QString::fromUtf8(kPort), m_port);
    ff->addRow(QString::fromUtf8(kSubDir), m_subDir);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8("确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OK"));
    buttons->addButton(QString::fromUtf8("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("Cancel"));
    // accept is virtual, so OK runs CDlgVeltraSetting::accept with its checks although the
    // connection names QDialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QVBoxLayout(this);
    top->addWidget(basic);
    top->addWidget(ftp);
    top->addWidget(buttons);

    const VeltraSettings& s = mes.Settings();
    m_showProduct->setChecked(s.ShowProduct != 0);
    m_loopReport->setText(QString::number(unsigned(s.LoopReport)));
    for (const CString& name : s.TypeNames) m_curType->addItem(Q(name));
    // A current type the list does not hold is kept as it is, not lost on OK.
    int at = m_curType->findText(Q(s.CurType));
    if (at < 0 && !s.CurType.IsEmpty()) {
        m_curType->addItem(Q(s.CurType));
        at = m_curType->count() - 1;
    }
    // The first addItem selects that entry by itself, so the index is set even when it is -1. With
    // no current type stored, the combo then shows no choice and accept asks for one instead of
    // quietly taking the first type.
    m_curType->setCurrentIndex(at);
    // An empty list leaves nothing to choose; accept skips its type check in that case and CurType
    // stays as it was.
    m_curType->setEnabled(m_curType->count() > 0);
    m_server->setText(Q(s.Ftp.Host));
    m_login->setText(Q(s.Ftp.User));
    m_password->setText(Q(s.Ftp.Password));
    m_port->setText(QString::number(unsigned(s.Ftp.Port)));
    m_subDir->setText(Q(s.Ftp.RemotePath));
}

void CDlgVeltraSetting::accept() {
    // The input is collected in a copy, so a check that fails halfway leaves the MES object
    // unchanged. Each early return also skips QDialog::accept, which keeps the dialog open with
    // what was typed.
    VeltraSettings s = m_mes.Settings();
    int loop = s.LoopReport, port = s.Ftp.Port;
    if (!ReadUnsignedField(m_loopReport, loop)) return;
    if (m_curType->count() > 0 && m_curType->currentIndex() < 0) {
        SettingsMessage(MB_OK | MB_ICONWARNING, UiText("Please choose the default programming type."));
        return;
    }
    // The password is the one text not trimmed, because blanks at its ends may belong to it.
    const QString server = m_server->text().trimmed(), login = m_login->text().trimmed(),
                  subDir = m_subDir->text().trimmed(), password = m_password->text();
    // The program cannot start the MES without these, so they are not taken empty.
    if (!CheckSettingText(Named(kServer), server, TextRule::NotEmpty) ||
        !CheckSettingText(Named(kLogin), login, TextRule::NotEmpty))
        return;
    // The password has a file of its own: any length, but one line and not empty.
    if (!CheckSettingText(Named(kPassword), password, TextRule::AnyLength) ||
        (password.isEmpty() && !CheckSettingText(Named(kPassword), password, TextRule::NotEmpty)))
        return;
    if (!ReadUnsignedField(m_port, port)) return;
    // ReadUnsignedField accepts anything up to INT_MAX, so the port needs its own limit: 65535
    // passes and 65536 is refused.
    if (port > kPortMax) {
        SettingsMessage(MB_OK | MB_ICONWARNING, UiText("Please enter a port number from 0 to %1.").arg(kPortMax));
        return;
    }
    if (!CheckSettingText(Named(kSubDir), subDir, TextRule::NotEmpty)) return;
    s.ShowProduct = m_showProduct->isChecked() ? 1 : 0;
    s.LoopReport = loop;
    if (m_curType->currentIndex() >= 0) s.CurType = C(m_curType->currentText());
    s.Ftp.Host = C(server);
    s.Ftp.User = C(login);
    s.Ftp.Password = C(password);
    s.Ftp.Port = port;
    s.Ftp.RemotePath = C(subDir);

    const VeltraSettings before = m_mes.Settings();
    // SaveSettings takes no values, so the new ones must be in the object before the call. If it
    // fails, the earlier settings are put back and the dialog stays open for another try.
    m_mes.Settings() = s;
    if (!m_mes.SaveSettings()) {
        m_mes.Settings() = before;
        SettingsMessage(MB_OK | MB_ICONERROR, UiText("Save Veltra Settings Failed"));
        return;
    }
    QDialog::accept();
}

void RunVeltraSetting(QWidget* parent) {
    // The cast gives null both when no MES object exists and when it is of another class; either
    // way the settings are then read from the file.
    auto* mes = dynamic_cast<CMESVeltraImpl*>(GetDevMng().m_pMESVeltra);
    // Declared before the dialog, so the temporary object is destroyed after it. Changes made to
    // it last only through what SaveSettings stores.
    std::unique_ptr<CMESVeltraImpl> fromFile;
    if (!mes) {
        fromFile = std::make_unique<CMESVeltraImpl>(&GetDevMng());
        fromFile->Settings() = CMESVeltraImpl::ReadSettingsFile();
        mes = fromFile.get();
    }
    CDlgVeltraSetting dlg(*mes, parent);
    SettingsDialogRunner()(dlg);
}

#endif  // TESSARO_WITH_MES
