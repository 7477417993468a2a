/*
 * Builds the Qt dialogs in which an operator types, scans or views MES data, each laid out as a
 * form above a right-aligned button row. A button click and Enter in a closing field lead to the
 * same OnOk, which accepts the dialog only after its checks or its look-up let it. Barcode scans
 * come in through a callback, are queued to the dialog's thread, written into the fields and then
 * sent through that same OnOk. The Veltra scan dialog leaves its values in the shared
 * CMESVeltraImpl, which prefills the next scan dialog and gives the product window its record.
 */
#include "integration/mes/ui/MesDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "integration/mes/Veltra.h"
#include "platform/Prompt.h"

namespace {

// QString reads and writes std::string as UTF-8, so CString text is taken to be UTF-8 in both
// directions.
QString Q(const CString& s) { return QString::fromStdString(s.str()); }
// Trimming also drops line ends, and a field holding only spaces becomes empty, so the IsEmpty
// checks in the OK handlers refuse it.
CString C(const QString& s) { return CString(s.trimmed().toStdString()); }

QLineEdit* Edit(QWidget* parent, int minWidth = 280) {
    auto* e = new QLineEdit(parent);
    e->setMinimumWidth(minWidth);
    return e;
}

QLineEdit* ReadOnly(QWidget* parent, const QString& text = QString()) {
    auto* e = Edit(parent);
    e->setReadOnly(true);
    e->setText(text);
    // Read-only fields look it: the window's background, not an edit's.
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    e->setPalette(p);
    return e;
}

// An OK button that Enter in an edit does not press by itself.
QPushButton* MakeOkButton(const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    // Qt makes push buttons in a dialog auto-default. Enter in an edit would then click the button
    // in addition to emitting returnPressed, so OnOk could run twice, or a form could be submitted
    // from its first field.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setMinimumWidth(90);
    return b;
}

// The stretch takes the spare width and pushes the buttons to the right. The row has no parent
// here; the caller's addLayout takes ownership of it.
QHBoxLayout* RightAligned(QPushButton* a, QPushButton* b = nullptr) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(a);
    if (b) row->addWidget(b);
    return row;
}

}  // namespace

// ---- table-MES project loaders --------------------------------------------------------

CDlgMesProjLoader::CDlgMesProjLoader(CMesProjLoader::Kind kind, CMESBase& record, const GlbSetting& settings,
                                     CLogMsg& ui, QWidget* parent)
    : QDialog(parent), m_loader(kind, record, settings, ui) {
    const bool ambrel = kind == CMesProjLoader::Kind::Ambrel;
    setWindowTitle(ambrel ? QStringLiteral("Ambrel Project Loader") : QStringLiteral("Excel MES Project Loader"));
    auto* form = new QFormLayout;
    m_barcode = Edit(this, 320);
    m_machine = Edit(this, 320);
    m_barcode->setObjectName(QStringLiteral("barcode"));
    m_machine->setObjectName(QStringLiteral("machineCode"));
    // The two kinds share the fields and handlers and differ in title, row order and first focus:
    // Ambrel begins with the barcode, Excel MES with the machine code.
    if (ambrel) {
        form->addRow(QString::fromUtf8("条形码:"), m_barcode);
        form->addRow(QString::fromUtf8("整机编码:"), m_machine);
    } else {
        form->addRow(QString::fromUtf8("整机编码："), m_machine);
        form->addRow(QString::fromUtf8("条形码："), m_barcode);
    }
    m_ok = MakeOkButton("OK", this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Left auto-default, Cancel would be the button Enter presses, and a scan ending in Enter
    // could reject the dialog.
    cancel->setAutoDefault(false);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addLayout(RightAligned(m_ok, cancel));
    connect(m_ok, &QPushButton::clicked, this, &CDlgMesProjLoader::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter in a field runs OK, as a scanner that ends its code with Enter expects.
    connect(m_barcode, &QLineEdit::returnPressed, this, &CDlgMesProjLoader::OnOk);
    connect(m_machine, &QLineEdit::returnPressed, this, &CDlgMesProjLoader::OnOk);
    (ambrel ? m_barcode : m_machine)->setFocus();
}

// A false return from Submit keeps the dialog open with its text. A true one closes it even when
// success is 0, so accepted means only that the look-up ran; callers must read Success() for its
// outcome.
void CDlgMesProjLoader::OnOk() {
    int success = 0;
    if (!m_loader.Submit(C(m_barcode->text()), C(m_machine->text()), success)) return;
    m_success = success;
    accept();
}

CDlgExcelMesProjLoader::CDlgExcelMesProjLoader(CMESBase& record, const GlbSetting& settings, CLogMsg& ui,
                                               QWidget* parent)
    : CDlgMesProjLoader(CMesProjLoader::Kind::ExcelMes, record, settings, ui, parent) {}

// m_input gets a callback that does nothing, because TakeScan itself starts the look-up once the
// fields are written back. Without a scanner service, CScannerApp is built by its default
// constructor.
CDlgAmbrelProjLoader::CDlgAmbrelProjLoader(CMESBase& record, const GlbSetting& settings, CLogMsg& ui,
                                           std::unique_ptr<IScannerService> scanner, QWidget* parent)
    : CDlgMesProjLoader(CMesProjLoader::Kind::Ambrel, record, settings, ui, parent),
      m_ui(ui),
      m_input(ui, [] {}),
      m_scanner(scanner ? std::make_unique<CScannerApp>(std::move(scanner)) : std::make_unique<CScannerApp>()) {}

// CreateCommands was given this object, so the CScannerApp goes first, while the fields and bases
// it may call back into still exist.
CDlgAmbrelProjLoader::~CDlgAmbrelProjLoader() {
    // The registration ends before the window does.
    m_scanner.reset();
}

// n starts at -1, so a failed CreateCommands gives the same warning as a negative Open. Zero means
// no scanner was found, and a positive count gives no warning. The dialog stays usable by keyboard
// in each case.
int CDlgAmbrelProjLoader::OnInitDialog() {
    int n = -1;
    if (m_scanner->CreateCommands(this)) n = m_scanner->Open();
    if (n == 0) m_ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "找不到扫描枪，请确认扫描枪是否连接！");
    else if (n < 0) m_ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "查找扫描枪失败，请确认扫描枪驱动是否成功安装！");
    m_barcode->setFocus();
    return n;
}

void CDlgAmbrelProjLoader::OnScannerData(int16_t, const CString& scanDataXml) {
    // The service may call on its own thread: the window takes the scan on its own.
    QPointer<CDlgAmbrelProjLoader> self(this);
    // Queued even when the caller is already on the GUI thread, so TakeScan runs later from the
    // event loop. The XML is captured by value because the caller's reference may be gone by then.
    QMetaObject::invokeMethod(this, [self, scanDataXml] {
        if (self) self->TakeScan(scanDataXml);
    }, Qt::QueuedConnection);
}

void CDlgAmbrelProjLoader::TakeScan(const CString& xml) {
    // This is the dialog's own focus child, which is known even while another window is active.
    QWidget* focus = focusWidget();
    // With the focus on a button the value is None, and the test at the end then starts no
    // look-up.
    m_input.focus = focus == m_machine ? CAmbrelScanInput::Focus::MachineCode
                    : focus == m_barcode ? CAmbrelScanInput::Focus::Barcode
                                         : CAmbrelScanInput::Focus::None;
    // Both texts go in before the scan and both come back after it, so m_input works on what the
    // operator sees now, hand edits included, not on values left from an earlier scan.
    m_input.barcode = C(m_barcode->text());
    m_input.machineCode = C(m_machine->text());
    m_input.OnScannerData(1, xml);
    // The edits must be written before OnOk, which reads them and not m_input.
    m_barcode->setText(Q(m_input.barcode));
    m_machine->setText(Q(m_input.machineCode));
    // Every scan is one look-up.
    if (m_input.focus != CAmbrelScanInput::Focus::None) OnOk();
}

// ---- MES record window ----------------------------------------------------------------

CDlgExcelMESInfo::CDlgExcelMESInfo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("工程信息表"));
    auto* form = new QFormLayout;
    // The order must match that of MESRecordFields, since row i shows values[i].
    const char* labels[5] = {"整机编码:", "条形码特征:", "软件编码:", "工程文件名称:", "校验码:"};
    for (int i = 0; i < 5; ++i) {
        m_fields[i] = ReadOnly(this);
        auto* label = new QLabel(QString::fromUtf8(labels[i]), this);
        label->setStyleSheet(QStringLiteral("color: rgb(0,0,255);"));
        form->addRow(label, m_fields[i]);
    }
    auto* ok = MakeOkButton("OK", this);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addLayout(RightAligned(ok));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CDlgExcelMESInfo::SetMESRecord(const CMESBase* record) {
    // A null record gives five empty strings, which clears whatever an earlier record left in the
    // fields.
    const std::array<CString, 5> values = record ? MESRecordFields(*record) : std::array<CString, 5>{};
    for (int i = 0; i < 5; ++i) m_fields[i]->setText(Q(values[size_t(i)]));
}

QString CDlgExcelMESInfo::Field(int i) const { return i >= 0 && i < 5 ? m_fields[i]->text() : QString(); }

// ---- Veltra ---------------------------------------------------------------------------

CDlgVeltraLogin::CDlgVeltraLogin(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Veltra MES Login"));
    auto* form = new QFormLayout;
    m_operator = Edit(this, 220);
    m_station = Edit(this, 220);
    form->addRow(QString::fromUtf8("操作人员："), m_operator);
    form->addRow(QString::fromUtf8("工位编号："), m_station);
    auto* ok = MakeOkButton("确定", this);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addLayout(RightAligned(ok));
    connect(ok, &QPushButton::clicked, this, &CDlgVeltraLogin::OnOk);
    // setFocus also has an overload taking a focus reason; qOverload<>() picks the one without
    // arguments.
    connect(m_operator, &QLineEdit::returnPressed, m_station, qOverload<>(&QWidget::setFocus));
    connect(m_station, &QLineEdit::returnPressed, this, &CDlgVeltraLogin::OnOk);
}

CString CDlgVeltraLogin::Operator() const { return C(m_operator->text()); }
CString CDlgVeltraLogin::Station() const { return C(m_station->text()); }

// The operator is checked first and each press of OK gives at most one warning. The dialog stays
// open until both values are there.
void CDlgVeltraLogin::OnOk() {
    CLogMsg ui;
    if (Operator().IsEmpty()) {
        ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "请输入操作人员名");
        return;
    }
    if (Station().IsEmpty()) {
        ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "请输入工位编号");
        return;
    }
    accept();
}

// Keeps a reference to mes, which must outlive the dialog, but its own copy of siteKey for use in
// OnOk.
CDlgVeltraSNScan::CDlgVeltraSNScan(CMESVeltraImpl& mes, const CString& siteKey, QWidget* parent)
    : QDialog(parent), m_mes(mes), m_siteKey(siteKey) {
    setWindowTitle(QStringLiteral("Veltra MES Scan"));
    auto* form = new QFormLayout;
    m_sn = Edit(this, 320);
    m_tool = Edit(this, 320);
    m_sn2 = Edit(this, 320);
    m_types = new QComboBox(this);
    for (const CString& t : mes.Settings().TypeNames) m_types->addItem(Q(t));
    // The list is not editable, so a current type missing from TypeNames leaves the selection as
    // it was.
    m_types->setCurrentText(Q(mes.GetCurType()));
    m_types->setEnabled(false);
    form->addRow(QString::fromUtf8("工单号/产品SN: "), m_sn);
    form->addRow(QString::fromUtf8("治具编码："), m_tool);
    form->addRow(QString::fromUtf8("条码2："), m_sn2);
    form->addRow(QString::fromUtf8("操作人员："), ReadOnly(this, Q(mes.Operator())));
    form->addRow(QString::fromUtf8("站点别名:"), ReadOnly(this, Q(siteKey)));
    form->addRow(QString::fromUtf8("工位编号："), ReadOnly(this, Q(mes.Station())));
    // The type list is kept for the settings' current type; the scan does not change it.
    auto* typeLabel = new QLabel(QString::fromUtf8("烧录类型:"), this);
    form->addRow(typeLabel, m_types);
    typeLabel->hide();
    m_types->hide();
    m_sn->setText(Q(mes.LastSN));
    m_tool->setText(Q(mes.LastToolCode));
    m_sn2->setText(Q(mes.LastSecondBarcode));
    auto* ok = MakeOkButton("确定", this);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addLayout(RightAligned(ok));
    connect(ok, &QPushButton::clicked, this, &CDlgVeltraSNScan::OnOk);
    connect(m_sn, &QLineEdit::returnPressed, this, [this] {
        m_tool->setFocus();
        // Selecting the old code lets the next scan replace it instead of adding to it.
        m_tool->selectAll();
    });
    connect(m_tool, &QLineEdit::returnPressed, this, [this] {
        m_sn2->setFocus();
        m_sn2->selectAll();
    });
    connect(m_sn2, &QLineEdit::returnPressed, this, &CDlgVeltraSNScan::OnOk);
    // An SN kept from the last scan counts as filled in, so entry starts at the tool code.
    if (mes.LastSN.IsEmpty()) m_sn->setFocus();
    else m_tool->setFocus();
}

void CDlgVeltraSNScan::OnOk() {
    CLogMsg ui;
    // The second barcode is optional: it has no check below and may be stored empty.
    const CString sn = C(m_sn->text()), tool = C(m_tool->text()), sn2 = C(m_sn2->text());
    if (sn.IsEmpty()) {
        ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "SN不能为空, 请先输入或者用扫描枪扫描");
        return;
    }
    if (tool.IsEmpty()) {
        ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "治具编码不能为空, 请先输入或者用扫描枪扫描");
        return;
    }
    // Nothing is stored before both checks have passed, so a refused OK leaves the last values and
    // the site records untouched.
    m_mes.LastSN = sn;
    m_mes.LastToolCode = tool;
    m_mes.LastSecondBarcode = sn2;
    MESSiteInfo info;
    info.SN = sn;
    info.ToolCode = tool;
    info.SecondBarcode = sn2;
    // CDlgVeltraProductInfo looks a record up by this same alias.
    info.SiteAlias = m_siteKey;
    m_mes.AddSiteInfo(info);
    // Set only on this path, so ScannedSN() stays empty when the dialog is cancelled.
    m_result = sn;
    accept();
}

CDlgVeltraProductInfo::CDlgVeltraProductInfo(CMESVeltraImpl& mes, const CString& siteKey, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Veltra MES Product Information"));
    MESSiteInfo info;
    mes.FindSiteInfoByAlias(siteKey, info);
    QString text = Q(info.ProductInfo);
    // The pattern is four visible characters, backslash r backslash n, not a real line break: the
    // six characters A\r\nB become A and B on two lines.
    text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
    m_sn = ReadOnly(this, Q(info.SN));
    m_info = new QPlainTextEdit(this);
    m_info->setReadOnly(true);
    m_info->setPlainText(text);
    m_info->setMinimumSize(360, 140);
    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("产品SN："), m_sn);
    form->addRow(QString::fromUtf8("产品信息："), m_info);
    auto* ok = MakeOkButton("确定", this);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addLayout(RightAligned(ok));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CDlgVeltraProductInfo::SN() const { return m_sn->text(); }
QString CDlgVeltraProductInfo::Info() const { return m_info->toPlainText(); }

CDlgVeltraErrReport::CDlgVeltraErrReport(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Veltra MES"));
    auto* text = new QLabel(QString::fromUtf8("命令执行错误，是否直接上报服务器？\n"
                                              "是：将失败结果直接上报服务器\n"
                                              "重试：不上报，再试一次"),
                            this);
    m_report = MakeOkButton("是", this);
    m_retry = MakeOkButton("重试", this);
    auto* box = new QVBoxLayout(this);
    box->addWidget(text);
    box->addLayout(RightAligned(m_report, m_retry));
    // REPORT equals QDialog::Accepted (1), while RETRY (2) is neither Accepted nor Rejected, so
    // callers should compare the result with this enum.
    connect(m_report, &QPushButton::clicked, this, [this] { done(REPORT); });
    connect(m_retry, &QPushButton::clicked, this, [this] { done(RETRY); });
}
