/*
 * Lets the operator set up the link to an automatic handler: whether it is used, its protocol,
 * when a failing site stops, and which handler site each alias stands for. LoadSetting copies the
 * settings record into the widgets and m_rows, edits in the site table go to m_rows, and
 * SaveSetting checks the rows before it writes to the record. The Setting button opens the dialog
 * of the chosen protocol; its accept moves the input into members, and an accepted dialog is
 * stored at once in the record that LoadSetting remembered.
 */
#include "shell/settings/AutomaticPage.h"
#include "foundation/ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/GlbSetting.h"
#include "foundation/ui/ListCtrlST.h"
#include "integration/handlers/AutoLink.h"
#include "platform/Prompt.h"

namespace {

// The record holds CString and the widgets QString. Both directions go through UTF-8, so bytes
// that are not valid UTF-8 do not survive the round trip.
QString Q(const CString& s) { return QString::fromStdString(s.str()); }
CString C(const QString& s) { return CString(s.toStdString()); }

constexpr int kComPorts = 199;
// These texts are saved in AutoProtocal and compared letter by letter in OnSetting, so the
// spelling is part of the setting and must not go through UiText.
const char* const kProtocols[] = {"KProtocal", "FProtocal", "SProtocal", "EProtocal"};

QDialogButtonBox* OkCancel(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    // accept is virtual: the call reaches the override of the dialog's own class, even when the
    // connection is made in a base constructor. That is how the checks in the accept methods below
    // get to run on OK.
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

// A site-map cell goes into the file as part of "<alias,name>".
bool CheckMapCell(const QString& what, int row, const QString& text) {
    // Rows count from 0 in the code and from 1 in messages: row 0 gives "Site Alias of row 1".
    const QString label = UiText("%1 of row %2").arg(what).arg(row + 1);
    if (!CheckSettingText(label, text, TextRule::AnyLength)) return false;
    // These characters delimit an entry. An alias "a,b" with the name "A" would be written as
    // "<a,b,A>", where the end of the alias can no longer be told.
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')) || text.contains(QLatin1Char(','))) {
        SettingsMessage(MB_OK | MB_ICONERROR,
                        QStringLiteral("\"%1\" cannot be saved: the site map cannot hold '<', '>' or ','").arg(label));
        return false;
    }
    return true;
}

}  // namespace

CDlgAutomaticSetting::CDlgAutomaticSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* top = new QVBoxLayout(this);
    auto* basic = new QGroupBox(UiText("Basic Setting"), this);
    auto* form = new QFormLayout(basic);
    m_enable = new QCheckBox(UiText("Automatic Device Enable"), basic);
    m_enable->setObjectName(QStringLiteral("AutoEn"));
    form->addRow(m_enable);
    m_protocol = new QComboBox(basic);
    m_protocol->setObjectName(QStringLiteral("AutoProtocal"));
    for (const char* p : kProtocols) m_protocol->addItem(QString::fromLatin1(p));
    m_setting = new QPushButton(UiText("Setting"), basic);
    m_setting->setObjectName(QStringLiteral("ProtocolSetting"));
    auto* protoRow = new QWidget(basic);
    auto* ph = new QHBoxLayout(protoRow);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->addWidget(m_protocol);
    ph->addWidget(m_setting);
    ph->addStretch();
    form->addRow(UiText("Automatic Protocal:"), protoRow);
    m_scan = new QCheckBox(UiText("Scan and connect the sites automatically "), basic);
    m_scan->setObjectName(QStringLiteral("AutoScanAndConnect"));
    form->addRow(m_scan);
    m_failLimit = new QLineEdit(basic);
    m_failLimit->setObjectName(QStringLiteral("StopWhenErrorSequence"));
    MakeNumberField(m_failLimit);
    m_failLimit->setMaximumWidth(80);
    auto* failRow = new QWidget(basic);
    auto* fh = new QHBoxLayout(failRow);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->addWidget(m_failLimit);
    fh->addWidget(new QLabel(UiText("(0 means no stop)")));
    fh->addStretch();
    form->addRow(UiText("Stop the site when failure occurs continuously"), failRow);
    m_overlap = new QCheckBox(QStringLiteral("ChipOverLap"), basic);
    m_overlap->setObjectName(QStringLiteral("OverlapCheckEn"));
    form->addRow(m_overlap);
    top->addWidget(basic);

    auto* mapBox = new QGroupBox(UiText("Site Map"), this);
    auto* mv = new QVBoxLayout(mapBox);
    m_list = new CListCtrlST(mapBox);
    m_list->setObjectName(QStringLiteral("SiteMap"));
    m_list->setShowGrid(true);
    m_list->InsertColumns({UiText("Site Alias"), UiText("Automatic Site Name")});
    m_list->AdjustRowHeight();
    m_list->EnableColumnEdit(0);
    m_list->EnableColumnEdit(1);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // The row number reported here is used as an index into m_rows, so rows have to be added and
    // deleted in the list and in m_rows together.
    m_list->EditFinished = [this](int row, int column, const QString& text) { OnSiteMapEdited(row, column, text); };
    mv->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(UiText("Add"), mapBox);
    add->setObjectName(QStringLiteral("AddSite"));
    auto* del = new QPushButton(UiText("Delete"), mapBox);
    del->setObjectName(QStringLiteral("DeleteSite"));
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(del);
    mv->addLayout(buttons);
    top->addWidget(mapBox, 1);

    // clicked comes from the operator's action and not from setChecked, so LoadSetting has to call
    // OnAutoEnable itself.
    connect(m_enable, &QCheckBox::clicked, this, [this] { OnAutoEnable(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAddSite(); });
    connect(del, &QPushButton::clicked, this, [this] { OnDeleteSite(); });
    connect(m_setting, &QPushButton::clicked, this, [this] { OnSetting(); });
    // Pressing Delete passes no row, so the last clicked one is remembered for OnDeleteSite.
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) { m_clicked = row; });
}

int CDlgAutomaticSetting::LoadSetting(GlbSetting& r) {
    m_enable->setChecked(r.AutoEn != 0);
    m_scan->setChecked(r.AutoScanAndConnect != 0);
    m_overlap->setChecked(r.OverlapCheckEn != 0);
    m_failValue = r.StopWhenErrorSequence;
    m_failLimit->setText(QString::number(unsigned(r.StopWhenErrorSequence)));
    // OnSetting reads and writes through this pointer later, so the record must outlive the use of
    // the Setting button.
    m_record = &r;
    int at = FindPrefixItem(m_protocol, Q(r.AutoProtocal));
    if (at < 0) {
        // A value typed into the file: shown as it is and saved back unchanged.
        m_protocol->addItem(Q(r.AutoProtocal));
        // The added item is the last one: on a first load it follows the four built-in protocols
        // at index 4.
        at = m_protocol->count() - 1;
    }
    m_protocol->setCurrentIndex(at);
    // The rows of an earlier load go from both places, so loading again replaces the table instead
    // of extending it.
    m_rows.clear();
    m_list->setRowCount(0);
    for (const auto& [alias, name] : r.SiteMap) {
        m_rows.push_back({Q(alias), Q(name)});
        m_list->AddRow({Q(alias), Q(name)});
    }
    OnAutoEnable();
    return 1;
}

// Greys out the handler's controls while the handler is off. The site map stays editable, and
// SaveSetting still stores the values of the greyed controls.
void CDlgAutomaticSetting::OnAutoEnable() {
    const bool on = m_enable->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_protocol), static_cast<QWidget*>(m_setting),
                       static_cast<QWidget*>(m_scan), static_cast<QWidget*>(m_failLimit),
                       static_cast<QWidget*>(m_overlap)})
        w->setEnabled(on);
}

int CDlgAutomaticSetting::SaveSetting(GlbSetting& r) {
    // Ends a cell edit that is still open before the rows are read: the checks and the save below
    // use m_rows, not the cells of the list.
    m_list->EndEdit();
    // The checks come before the first write to r, so a return of 0 leaves the record as it was.
    for (size_t i = 0; i < m_rows.size(); i++)
        if (!CheckMapCell(UiText("Site Alias"), int(i), m_rows[i].alias) ||
            !CheckMapCell(UiText("Automatic Site Name"), int(i), m_rows[i].name))
            return 0;
    // With the handler in use, every row must name a site the chosen handler has: the
    // connect refuses the map otherwise.
    if (m_enable->isChecked()) {
        const CString protocol = C(m_protocol->currentText());
        for (size_t i = 0; i < m_rows.size(); i++) {
            // An empty answer means that the handler accepts the name; otherwise it is the reason
            // shown to the operator.
            const CString why = AutoSiteNameError(protocol, C(m_rows[i].name));
            if (why.IsEmpty()) continue;
            // The name and the reason go in with one arg call, so a "%3" typed into the name is
            // not taken for the place of the reason.
            SettingsMessage(MB_OK | MB_ICONERROR, QStringLiteral("\"Automatic Site Name\" of row %1 (%2) cannot be saved: %3")
                                                      .arg(i + 1)
                                                      .arg(m_rows[i].name, Q(why)));
            return 0;
        }
    }
    ReadUnsignedField(m_failLimit, m_failValue);
    r.AutoEn = m_enable->isChecked() ? 1 : 0;
    r.AutoScanAndConnect = m_scan->isChecked() ? 1 : 0;
    r.OverlapCheckEn = m_overlap->isChecked() ? 1 : 0;
    r.StopWhenErrorSequence = m_failValue;
    r.AutoProtocal = C(m_protocol->currentText());
    // Rebuilt from nothing, so deleted rows and old aliases disappear. The alias is the key: if
    // two rows share one, the lower row's name is kept.
    r.SiteMap.clear();
    for (const SiteMapRow& row : m_rows) r.SiteMap[C(row.alias)] = C(row.name);
    return 1;
}

void CDlgAutomaticSetting::OnAddSite() {
    // The row count before adding is the index of the new row. With 2 rows, n is 2 and the alias
    // "Site03"; from the hundredth row on the number simply gets a third digit.
    const int n = m_list->rowCount();
    const QString alias = QString::asprintf("Site%02d", n + 1);
    // The next site of the chosen handler: K has the modules A to F, E A to H, F A to Z,
    // S the numbers 1 to 32.
    const CString protocol = C(m_protocol->currentText());
    const QString name = Q(DefaultAutoSiteName(protocol, n));
    if (name.isEmpty()) {
        // An empty default name means that no row can be added. Asking about an empty site name
        // yields the handler's reason, if it has one, for the message.
        const CString why = AutoSiteNameError(protocol, CString());
        SettingsMessage(MB_OK | MB_ICONERROR,
                        UiText("No row added: %1").arg(why.IsEmpty() ? QStringLiteral("the handler has no more sites") : Q(why)));
        return;
    }
    m_list->AddRow({alias, name});
    m_rows.push_back({alias, name});
}

void CDlgAutomaticSetting::OnDeleteSite() {
    if (m_clicked < 0 || m_clicked >= int(m_rows.size())) return;
    // An open edit is ended while the list and m_rows still match; after the erase its row number
    // could point at a different row.
    m_list->EndEdit();
    m_rows.erase(m_rows.begin() + m_clicked);
    m_list->DeleteRow(m_clicked);
}

// Takes the text over unchecked, since SaveSetting checks all rows later. Column 0 is the alias
// and column 1 the handler's site name; a row that m_rows does not have is ignored.
void CDlgAutomaticSetting::OnSiteMapEdited(int row, int column, const QString& text) {
    if (row < 0 || row >= int(m_rows.size())) return;
    if (column == 0) m_rows[size_t(row)].alias = text;
    else if (column == 1) m_rows[size_t(row)].name = text;
}

// Goes by the protocol selected in the combo box, which need not be saved yet. Cancelling a dialog
// leaves the record untouched, and before the first LoadSetting the button does nothing.
void CDlgAutomaticSetting::OnSetting() {
    if (!m_record) return;
    GlbSetting& r = *m_record;
    const QString proto = m_protocol->currentText();
    if (proto == QLatin1String("KProtocal") || proto == QLatin1String("EProtocal")) {
        const bool k = proto == QLatin1String("KProtocal");
        // Bound to the field of the chosen protocol, so the assignment after the dialog writes
        // into the record itself.
        int& port = k ? r.KProtocal.CommUartPort : r.EProtocal.ComPort;
        CDlgComPortSetting d(k ? UiText("KProtocal Setting") : UiText("EProtocal Setting"), port, this);
        if (k) d.AddDevicePath(Q(r.KProtocal.CommUartDevice));
        if (SettingsDialogRunner()(d) == QDialog::Accepted) {
            port = d.Port();
            if (k) r.KProtocal.CommUartDevice = C(d.DevicePath());
        }
    } else if (proto == QLatin1String("FProtocal")) {
        CDlgFProtocalAutoSetting d(r, this);
        if (SettingsDialogRunner()(d) == QDialog::Accepted) d.StoreTo(r);
    } else if (proto == QLatin1String("SProtocal")) {
        CDlgSProtocalSetting d(this);
        d.LoadFrom(r);
        if (SettingsDialogRunner()(d) == QDialog::Accepted) d.StoreTo(r);
    } else {
        // Reached with an item that LoadSetting added for a protocol outside the built-in four.
        SettingsMessage(MB_OK, UiText("There is no setting to do"));
    }
}

// ---------------------------------------------------------------- protocol dialogs

CDlgComPortSetting::CDlgComPortSetting(const QString& title, int port, QWidget* parent, bool withButtons)
    : QDialog(parent), m_port(port) {
    setWindowTitle(title);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("CommUartPort"));
    for (int i = 1; i <= kComPorts; i++) m_combo->addItem(UiText("COM%1").arg(i));
    const int at = m_combo->findText(UiText("COM%1").arg(port));
    // A port outside 1 to 199 has no item: 0 or 250 selects COM1, and OK then stores 1.
    m_combo->setCurrentIndex(at < 0 ? 0 : at);
    auto* form = new QFormLayout(this);
    form->addRow(UiText("COM Port:"), m_combo);
    // A derived dialog that adds more rows passes false and appends the buttons itself, so that
    // they stay at the bottom.
    if (withButtons) form->addRow(OkCancel(this));
}

void CDlgComPortSetting::AddDevicePath(const QString& path) {
    // A second call changes nothing: the first path and its field stay.
    if (m_device) return;
    m_devicePath = path;
    m_device = new QLineEdit(path, this);
    m_device->setObjectName(QStringLiteral("CommUartDevice"));
    m_device->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    m_device->setToolTip(UiText("The serial device of a USB-serial line; empty: the COM port above"));
    m_device->setMinimumWidth(220);
    // Row 0 is the COM port, so the path lands right below it however many rows exist already. The
    // cast relies on the constructor having installed a QFormLayout.
    static_cast<QFormLayout*>(layout())->insertRow(1, UiText("Device Path:"), m_device);
}

void CDlgComPortSetting::accept() {
    if (m_device) {
        // A path of blanks only becomes empty, which selects the COM port. If the check refuses
        // the text, the dialog stays open with the old path still in m_devicePath.
        const QString path = m_device->text().trimmed();
        if (!CheckSettingText(UiText("Device Path"), path)) return;
        m_devicePath = path;
    }
    // Items start at COM1, so index 2 is port 3.
    m_port = m_combo->currentIndex() + 1;
    QDialog::accept();
}

CDlgFProtocalAutoSetting::CDlgFProtocalAutoSetting(const GlbSetting& r, QWidget* parent)
    : CDlgComPortSetting(UiText("FProtocal Setting"), r.FProtocal.CommUartPort, parent, false),
      m_timeoutValue(r.FProtocal.CommTimeout), m_retryValue(r.FProtocal.CommRetryCnt),
      m_delayValue(r.FProtocal.CommRetryTimeWait), m_negotiation(r.FProtocal.ProtocalNegotiationEn) {
    auto* form = static_cast<QFormLayout*>(layout());
    auto number = [this, form](const char* key, const QString& label, int value, const QString& note) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(key));
        MakeNumberField(e);
        // Shown as unsigned: a stored -1 appears as 4294967295.
        e->setText(QString::number(unsigned(value)));
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(e);
        if (!note.isEmpty()) h->addWidget(new QLabel(note));
        form->addRow(label, row);
        return e;
    };
    m_timeout = number("CommTimeout", UiText("Timeout :"), m_timeoutValue, QStringLiteral("ms >=0"));
    m_retry = number("CommRetryCnt", UiText("Retry Counter:"), m_retryValue, {});
    m_delay = number("CommRetryTimeWait", UiText("Delay when failed:"), m_delayValue, QStringLiteral("ms >=0"));
    AddDevicePath(Q(r.FProtocal.CommUartDevice));
    m_negotiate = new QCheckBox(UiText("Protocal Negotiation"), this);
    m_negotiate->setObjectName(QStringLiteral("ProtocalNegotiationEn"));
    m_negotiate->setChecked(m_negotiation != 0);
    form->addRow(m_negotiate);
    form->addRow(OkCancel(this));
}

void CDlgFProtocalAutoSetting::accept() {
    // A number that does not parse keeps the dialog open.
    if (!ReadUnsignedField(m_timeout, m_timeoutValue) || !ReadUnsignedField(m_retry, m_retryValue) ||
        !ReadUnsignedField(m_delay, m_delayValue))
        return;
    m_negotiation = m_negotiate->isChecked() ? 1 : 0;
    // The base class still checks the device path and may refuse it, so the dialog closes only
    // when that passes too.
    CDlgComPortSetting::accept();
}

// Writes what accept stored in the members, not what the widgets show, so it belongs after an
// accepted run.
void CDlgFProtocalAutoSetting::StoreTo(GlbSetting& r) const {
    r.FProtocal.CommUartPort = m_port;
    r.FProtocal.CommUartDevice = C(m_devicePath);
    r.FProtocal.CommTimeout = m_timeoutValue;
    r.FProtocal.CommRetryCnt = m_retryValue;
    r.FProtocal.CommRetryTimeWait = m_delayValue;
    r.FProtocal.ProtocalNegotiationEn = m_negotiation;
}

CDlgSProtocalSetting::CDlgSProtocalSetting(QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiText("SProtocal Settings"));
    auto* form = new QFormLayout(this);
    m_ip = new QLineEdit(this);
    m_ip->setObjectName(QStringLiteral("IPAddr"));
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("Port"));
    MakeNumberField(m_port);
    m_mach = new QComboBox(this);
    m_mach->setObjectName(QStringLiteral("MachType"));
    m_mach->setEditable(true);
    form->addRow(UiText("IP Address:"), m_ip);
    form->addRow(UiText("Port:"), m_port);
    form->addRow(UiText("Auto Machine:"), m_mach);
    form->addRow(OkCancel(this));
}

// Has to run before the dialog is shown, because the constructor leaves the fields empty.
void CDlgSProtocalSetting::LoadFrom(const GlbSetting& r) {
    m_ipText = Q(r.SProtocal.IPAddr);
    m_portValue = r.SProtocal.Port;
    m_machText = Q(r.SProtocal.MachType);
    m_ip->setText(m_ipText);
    m_port->setText(QString::number(unsigned(m_portValue)));
    m_mach->clear();
    for (const CString& t : r.SProtocal.AllMachType) m_mach->addItem(Q(t));
    const int at = FindExactItem(m_mach, m_machText);
    m_mach->setCurrentIndex(at < 0 ? 0 : at);
    m_machText = m_mach->currentText();
}

void CDlgSProtocalSetting::accept() {
    // The texts stay in locals until every check has passed, so refused input does not reach
    // m_machText or m_ipText. Blanks around the address are dropped; the machine type is kept as
    // typed.
    const QString mach = m_mach->currentText(), ip = m_ip->text().trimmed();
    if (!CheckSettingText(UiText("Auto Machine"), mach) || !CheckSettingText(UiText("IP Address"), ip))
        return;
    if (!ReadUnsignedField(m_port, m_portValue)) return;
    m_machText = mach;
    m_ipText = ip;
    QDialog::accept();
}

// AllMachType is not touched: a machine type typed by hand becomes the chosen one without joining
// the list.
void CDlgSProtocalSetting::StoreTo(GlbSetting& r) const {
    r.SProtocal.IPAddr = C(m_ipText);
    r.SProtocal.Port = m_portValue;
    r.SProtocal.MachType = C(m_machText);
}
