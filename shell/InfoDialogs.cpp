/*
 * Builds four small dialogs: the product's contact data, the loaded chip's properties, a read-only
 * text view and a six-character password prompt. The first three take what they show in their
 * constructors and do not follow later changes. The password prompt works the other way: GetPasswd
 * may be called off the GUI thread, has the dialog run there through Run, and receives the text
 * that accept stored once its length was right.
 */
#include "shell/InfoDialogs.h"
#include "foundation/ui/UiText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/HyperLink.h"
#include "foundation/ui/SmallControls.h"
#include "project/ProjInfo.h"
#include "shell/Branding.h"
#include "shell/QtBridge.h"

CDlgAbout::CDlgAbout(const QString& appTitle, QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiText("About Tessaro"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(16);
    m_picture = new QLabel(this);
    m_picture->setPixmap(ShellBranding().Image(137, QSize(64, 64)));
    m_picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_product = new QLabel(this);
    QFont bold = m_product->font();
    bold.setBold(true);
    m_product->setFont(bold);
    m_address = new QLabel(this);
    m_web = new CHyperLink(QString(), this);
    m_mail = new CHyperLink(QString(), this);
    auto* ok = new QPushButton(UiText("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The picture spans the four text rows on the left; hiding it for a partner's edition leaves
    // the texts in their own column.
    grid->addWidget(m_picture, 0, 0, 4, 1);
    grid->addWidget(m_product, 0, 1);
    grid->addWidget(m_address, 1, 1);
    grid->addWidget(m_web, 2, 1);
    grid->addWidget(m_mail, 3, 1);
    grid->addWidget(ok, 4, 1, Qt::AlignRight);

    const QString revision = QString::number(kRevision);
    const BrandContact contact = ShellBranding().Contact();
    // The exact, case-sensitive brand name decides the layout. The maker's edition heads the box
    // with the application's title and keeps the picture; any other name shows the product name
    // from its contact data.
    if (ShellBranding().Name() != QLatin1String(kMakerBrand)) {
        // The partner's edition: its contact data, no picture.
        m_product->setText(contact.ProductName + UiText("  SVN:") + revision);
        m_address->setText(contact.Address);
        m_web->setText(UiText("Web Site: %1").arg(contact.WebAddress));
        m_web->SetURL(contact.WebAddress);
        m_mail->setText(UiText("Support: %1").arg(contact.MailAddress));
        m_mail->SetURL(QStringLiteral("mailto:") + contact.MailAddress);
        m_picture->hide();
    } else {
        m_product->setText(appTitle + UiText("  SVN:") + revision);
        m_address->setText(contact.Address);
        m_web->setText(contact.WebAddress);
        m_web->SetURL(contact.WebAddress);
        m_mail->setText(UiText("Sales: %1").arg(contact.MailAddress));
        m_mail->SetURL(QStringLiteral("mailto:") + contact.MailAddress);
    }
}

CDlgChipInfo::CDlgChipInfo(CProjInfo& project, QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiText("Device Information"));
    auto* form = new QFormLayout;
    const ChipInfo& chip = project.m_ChipData.m_ChipInfo;
    // An empty project path counts as nothing loaded: the rows are still made, but with blank
    // values, and both boxes stay clear.
    const bool loaded = !project.m_strProjPath.IsEmpty();
    const auto q = [](const CString& s) { return QString::fromStdString(s.str()); };
    // Algo IC and Buffer Size are shown in upper-case hexadecimal without a prefix, so a buffer of
    // 65536 bytes reads 10000.
    const std::pair<const char*, QString> rows[] = {
        {"Name:", loaded ? q(chip.strChipName) : QString()},
        {"Manufacturer:", loaded ? q(chip.strManufacture) : QString()},
        {"Type:", loaded ? q(chip.strChipType) : QString()},
        {"Driver:", loaded ? q(chip.strAlgoFile) : QString()},
        {"Driver Version:", QString()},
        {"Package:", loaded ? q(chip.strPackage) : QString()},
        {"Adapter:", loaded ? q(chip.strAdapter) : QString()},
        {"FPGA File1:", loaded ? q(chip.strFPGAFile) : QString()},
        {"FPGA File2:", loaded ? q(chip.strFPGAFileG8) : QString()},
        {"Algo IC:", loaded ? QString::number(uint32_t(chip.nDrvParam), 16).toUpper() : QString()},
        {"Buffer Size:", loaded ? QString::number(chip.GetBuffSize(), 16).toUpper() : QString()},
    };
    for (const auto& [label, value] : rows) {
        auto* edit = new QLineEdit(value, this);
        edit->setReadOnly(true);
        edit->setMinimumWidth(260);
        form->addRow(QString::fromLatin1(label), edit);
        // The untranslated label is the key Field searches by, so changing a label's text here
        // changes what callers must ask for.
        m_fields.emplace_back(QString::fromLatin1(label), edit);
    }
    m_word = new QCheckBox(UiText("Word Address"), this);
    m_big = new QCheckBox(UiText("Bigendian"), this);
    m_word->setChecked(loaded && (chip.nOpCfgMask & CHIPOP_WORDADDR));
    m_big->setChecked(loaded && (chip.nOpCfgMask & CHIPOP_BYTESWAP));
    // Keeps the boxes from reacting to the mouse without greying them out, as they only show the
    // chip's flags.
    for (QCheckBox* c : {m_word, m_big}) c->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* checks = new QHBoxLayout;
    checks->addWidget(m_word);
    checks->addWidget(m_big);
    checks->addStretch();
    auto* ok = new QPushButton(UiText("Ok"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(checks);
    v->addWidget(ok, 0, Qt::AlignRight);
}

// The label must match in full, colon included ("Package:"). An unknown label gives an empty
// string, just as a blank field does.
QString CDlgChipInfo::Field(const QString& label) const {
    for (const auto& [l, e] : m_fields)
        if (l == label) return e->text();
    return QString();
}

CDlgFileImportsInfo::CDlgFileImportsInfo(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiText("Files Imports"));
    m_edit = new CMyEdit(this);
    m_edit->setReadOnly(true);
    m_edit->setPlainText(text);
    QFont f(QStringLiteral("Consolas"));
    f.setStyleHint(QFont::TypeWriter);
    // Qt silently substitutes another font when Consolas is not installed. QFontInfo describes the
    // font really used, so a proportional substitute is caught here and the system's fixed-width
    // font is taken, which keeps columns aligned.
    if (!QFontInfo(f).fixedPitch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set after the fallback, because that replaces the whole font object and would lose an
    // earlier size.
    f.setPixelSize(16);
    m_edit->setFont(f);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* v = new QVBoxLayout(this);
    v->addWidget(m_edit);
    resize(640, 420);
}

CDlgPasswdCheck::CDlgPasswdCheck(const QString& caption, QWidget* parent) : QDialog(parent), m_caption(caption) {
    setWindowTitle(caption);
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setMaxLength(6);
    m_edit->setMinimumWidth(180);
    auto* form = new QFormLayout;
    form->addRow(UiText("Password:"), m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addWidget(buttons);
    // Run and Tell are replaceable, so the prompt can be driven without a modal loop or message
    // box; an empty Run makes GetPasswd return an empty string.
    Run = [](CDlgPasswdCheck& d) { return d.exec(); };
    Tell = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

// The field already stops input at six characters, so this check turns away shorter entries. Only
// a passed check stores m_password; Cancel goes through reject and stores nothing.
void CDlgPasswdCheck::accept() {
    if (m_edit->text().size() != 6) {
        if (Tell) Tell(QString::fromLatin1(kLengthMessage));
        return;   // stays open
    }
    m_password = m_edit->text();
    QDialog::accept();
}

CString CDlgPasswdCheck::GetPasswd() {
    // Shared: a wait that gives up leaves the prompt writing into it.
    auto result = std::make_shared<QString>();
    // Waits at most 30 * 60 * 1000 = 1800000 ms, half an hour. Cancel leaves the result empty, and
    // so does a wait that ends before an answer.
    RunOnGuiThread(
        [this, result] {
            // Clears the previous entry, so a dialog used again neither shows nor returns an
            // earlier password.
            m_password.clear();
            m_edit->clear();
            if (Run && Run(*this) == QDialog::Accepted) *result = m_password;
        },
        30 * 60 * 1000);
    return CString(result->toStdString());
}
