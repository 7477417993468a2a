/*
 * Shows one programmer's record in Qt dialogs and carries the user's changes to the programmer.
 * The site information window is the hub: it opens the link, settings and environment windows on
 * the same SiteInfo pointer, and refreshes its own labels after the settings window closes.
 * Settings are checked, sent through the device manager and copied into the record only on
 * success. Environment variables go through CUbootEnv and the 16-socket mask through
 * SetGang16Mask, both reporting the outcome in a message. The two display windows keep their value
 * labels in a map, from which Field reads them back.
 */
#include "devices/ui/SiteDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <ctime>

#include "devices/link/KestroDev.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/NetDiscovery.h"
#include "devices/sites/SiteUtil.h"
#include "devices/SiteInfo.h"
#include "devices/ui/UiPrompt.h"

namespace {
// Q and C are a pair and must use the same encoding in both directions: the settings window shows
// a text with Q, takes it back with C and compares it with the record to see whether the user
// changed it. Characters that the local encoding lacks do not survive C.
QString Q(const CString& s) { return QString::fromLocal8Bit(s.GetString()); }
CString C(const QString& s) { return CString(s.toLocal8Bit().toStdString()); }
QLabel* ValueLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(180);
    return l;
}
}  // namespace

// ---- site information ------------------------------------------------------------------

QString CDlgSiteInfo::ScanTypeText(uint32_t link) {
    // Each flag adds its name and a bar, and the last bar is cut off: both flags give "USB|NET|"
    // and then "USB|NET". With no flag the text is empty and chop does nothing.
    QString t;
    if (link & SITE_LINK_USB) t += "USB|";
    if (link & SITE_LINK_NET) t += "NET|";
    t.chop(1);
    return t;
}

CDlgSiteInfo::CDlgSiteInfo(SiteInfo* site, QWidget* parent) : QDialog(parent), m_site(site) {
    setWindowTitle(QStringLiteral("Site Information"));
    auto* form = new QFormLayout;
    // The label text is also the key in m_fields, colon included. Fill looks the labels up by the
    // same strings, and a key missing here would give it a null pointer, so a label must be
    // changed in both places.
    for (const char* label : {"SN:", "Alias:", "Type:", "EnterMode:", "Status:", "ScanType:", "FirmwareVersion:",
                              "FirmwareDate:", "SVNVersion:", "BootVersion:", "FlashSize:", "HardwareVersion:"}) {
        QLabel* v = ValueLabel(this);
        m_fields.insert(QString::fromLatin1(label), v);
        form->addRow(QString::fromLatin1(label), v);
    }
    auto* link = new QPushButton(QStringLiteral("Link Info"), this);
    auto* setting = new QPushButton(QStringLiteral("Setting"), this);
    m_env = new QPushButton(QStringLiteral("Env Info"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    // The window lives on the stack and exec returns only once it is closed, so it merely borrows
    // the record for that time.
    connect(link, &QPushButton::clicked, this, [this] {
        CDlgSitLinkInfo d(m_site, this);
        d.exec();
    });
    connect(setting, &QPushButton::clicked, this, [this] {
        CDlgSiteSetting d(m_site, this);
        d.exec();
        // A successful Set changes the record, the alias for one, so the labels are read from it
        // again.
        Fill();
    });
    connect(m_env, &QPushButton::clicked, this, [this] {
        CDlgEnvSetting d(m_site, this);
        d.exec();
    });
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {link, setting, m_env, exit}) buttons->addWidget(b);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
    // Runs last, because it needs both the labels and the environment button.
    Fill();
}

// Copies the record into the labels and can be called again at any time. Without a record the
// labels stay empty.
void CDlgSiteInfo::Fill() {
    if (!m_site) return;
    const SiteInfo& s = *m_site;
    m_fields["SN:"]->setText(Q(s.SN));
    m_fields["Alias:"]->setText(Q(s.Alias));
    m_fields["Type:"]->setText(Q(s.Type));
    m_fields["EnterMode:"]->setText(Q(s.EnterMode));
    m_fields["Status:"]->setText(Q(GetSiteStateName(s)));
    m_fields["ScanType:"]->setText(ScanTypeText(s.Link));
    m_fields["FirmwareVersion:"]->setText(Q(s.FwVersion));
    m_fields["FirmwareDate:"]->setText(Q(s.FwDate));
    m_fields["SVNVersion:"]->setText(Q(s.SvnVersion));
    m_fields["BootVersion:"]->setText(Q(s.BootVersion));
    m_fields["FlashSize:"]->setText(Q(s.FlashSize));
    m_fields["HardwareVersion:"]->setText(Q(s.HwVersion));
    // The environment is offered only while the site is not idle.
    m_env->setVisible(s.State != SITE_STATE_IDLE);
}

QString CDlgSiteInfo::Field(const QString& label) const {
    // Uses find, because the map's index operator would not report an unknown label. Such a label
    // gives a null string.
    auto it = m_fields.find(label);
    return it == m_fields.end() ? QString() : (*it)->text();
}

// Asks isHidden instead of isVisible, because a child of a window not yet shown is never visible.
// This way the answer also holds before the dialog is opened.
bool CDlgSiteInfo::EnvButtonShown() const { return !m_env->isHidden(); }

// ---- link information ------------------------------------------------------------------

CDlgSitLinkInfo::CDlgSitLinkInfo(SiteInfo* site, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Link Information"));
    auto* top = new QVBoxLayout(this);
    // Adds one titled box of rows. Key and label are separate because "IP Address:" occurs in both
    // the Site and the PC box, so the label could not serve as key: the two values are stored
    // under IP and PCIP.
    auto group = [&](const char* title, std::initializer_list<std::pair<const char*, const char*>> rows) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        auto* form = new QFormLayout(box);
        for (const auto& [key, label] : rows) {
            QLabel* v = ValueLabel(this);
            m_fields.insert(QString::fromLatin1(key), v);
            form->addRow(QString::fromLatin1(label), v);
        }
        top->addWidget(box);
    };
    group("USB", {{"Location", "Location:"}, {"HardwareID", "HardwareID:"}});
    group("Site", {{"MAC", "MAC Addr:"}, {"IP", "IP Address:"}, {"Mask", "Net Mask:"}, {"Gateway", "GateWay:"},
                   {"DNS", "DNS:"}, {"DHCP", "DHCP:"}});
    group("PC", {{"PCIP", "IP Address:"}, {"PCName", "Name:"}});
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    top->addWidget(exit, 0, Qt::AlignRight);
    // The record is read once, here, and not kept, so the window shows the state at its opening.
    // Without a record it opens with empty values.
    if (!site) return;
    m_fields["Location"]->setText(Q(site->UsbLocation));
    m_fields["HardwareID"]->setText(Q(site->UsbHwId));
    m_fields["MAC"]->setText(Q(site->MAC));
    m_fields["IP"]->setText(Q(site->IP));
    m_fields["Mask"]->setText(Q(site->NetMask));
    m_fields["Gateway"]->setText(Q(site->Gateway));
    m_fields["DNS"]->setText(Q(site->DNS));
    m_fields["PCIP"]->setText(Q(site->PCIP));
    m_fields["PCName"]->setText(Q(site->PCName));
    m_fields["DHCP"]->setText(site->DHCP ? "On" : "Off");
}

QString CDlgSitLinkInfo::Field(const QString& key) const {
    auto it = m_fields.find(key);
    return it == m_fields.end() ? QString() : (*it)->text();
}

// ---- site settings -----------------------------------------------------------------------

CDlgSiteSetting::CDlgSiteSetting(SiteInfo* site, QWidget* parent) : QDialog(parent), m_site(site) {
    setWindowTitle(QStringLiteral("Site Setting"));
    m_alias = new QLineEdit(this);
    m_hour = new QLineEdit(this);
    m_minute = new QLineEdit(this);
    m_date = new QDateEdit(this);
    m_date->setDisplayFormat("yyyy/MM/dd");
    m_percent = new QLineEdit(this);
    m_absolute = new QLineEdit(this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    auto combo = [this](QStringList items) {
        auto* c = new QComboBox(this);
        c->addItems(items);
        return c;
    };
    m_notify = combo({"Disable", "Percent", "Absolute"});
    m_backlight = combo({"Off", "5 Seconds", "10 Seconds", "30 Seconds", "60 Seconds", "Always On"});
    m_buzzer = combo({"Off", "On"});
    m_showTime = combo({"Off", "On"});
    m_dhcp = combo({"Off", "On"});
    m_useNow = new QCheckBox(QStringLiteral("Use Current Time(YYYY/MM/DD-HH-MM)"), this);
    // The loop variable is a reference to the pointer, so each new field is stored in m_net
    // itself.
    for (QLineEdit*& e : m_net) e = new QLineEdit(this);

    auto* general = new QGroupBox(QStringLiteral("Site"), this);
    auto* gf = new QFormLayout(general);
    gf->addRow("Alias:", m_alias);
    gf->addRow(m_useNow);
    auto* clock = new QHBoxLayout;
    clock->addWidget(m_date);
    clock->addWidget(new QLabel("Hour:", this));
    clock->addWidget(m_hour);
    clock->addWidget(new QLabel("Minute:", this));
    clock->addWidget(m_minute);
    gf->addRow("Date:", clock);
    gf->addRow("Backlight:", m_backlight);
    gf->addRow("Buzzer:", m_buzzer);
    gf->addRow("ShowtimeTag:", m_showTime);
    auto* notify = new QGroupBox(QStringLiteral("Socket Lifetime Notification"), this);
    auto* nf = new QFormLayout(notify);
    nf->addRow("Mode:", m_notify);
    nf->addRow("Percent:", m_percent);
    nf->addRow("Absolute:", m_absolute);
    auto* net = new QGroupBox(QStringLiteral("Network"), this);
    auto* netf = new QFormLayout(net);
    netf->addRow("DHCP:", m_dhcp);
    // This order gives m_net its meaning: 0 address, 1 mask, 2 gateway, 3 DNS. The arrays of
    // record fields below and in OnSet follow the same order and must change with it.
    const char* netLabels[] = {"IP Address:", "Net Mask:", "GateWay:", "DNS:"};
    for (int i = 0; i < 4; i++) netf->addRow(netLabels[i], m_net[i]);
    auto* set = new QPushButton(QStringLiteral("Set"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    connect(set, &QPushButton::clicked, this, [this] { OnSet(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_useNow, &QCheckBox::toggled, this, [this] { ApplyTimeRule(); });
    connect(m_dhcp, &QComboBox::currentIndexChanged, this, [this] { ApplyDhcpRule(); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(general);
    top->addWidget(notify);
    top->addWidget(net);
    top->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(set);
    buttons->addWidget(exit);
    top->addLayout(buttons);

    // Done before the check for a missing record, so the date and time fields are locked in that
    // case too.
    m_useNow->setChecked(true);
    ApplyTimeRule();
    if (!m_site) return;
    const SiteSetting& st = m_site->Setting;
    m_alias->setText(Q(m_site->Alias));
    // A year of 0 counts as no stored time, and QDate has no year 0, so the fields start from the
    // computer's clock.
    if (st.Year == 0) {
        const QDateTime now = QDateTime::currentDateTime();
        m_date->setDate(now.date());
        m_hour->setText(QString::number(now.time().hour()));
        m_minute->setText(QString::number(now.time().minute()));
    } else {
        m_date->setDate(QDate(st.Year, st.Month, st.Day));
        m_hour->setText(QString::number(st.Hour));
        m_minute->setText(QString::number(st.Minute));
    }
    m_showTime->setCurrentIndex(st.ShowTime ? 1 : 0);
    m_buzzer->setCurrentIndex(st.Buzzer ? 1 : 0);
    // The stored number is the list index, 0 to 2. Any larger value is shown as Disable.
    m_notify->setCurrentIndex(st.NotifyMode <= 2 ? st.NotifyMode : 0);
    // Values 0 to 4 are list indexes, and everything above shows as "Always On". OnSet stores that
    // entry as 10000, which comes back here as index 5.
    m_backlight->setCurrentIndex(st.Backlight > 4 ? 5 : st.Backlight);
    m_percent->setText(QString::number(st.NotifyPercent));
    m_absolute->setText(QString::number(st.NotifyAbsolute));
    const CString* texts[] = {&m_site->IP, &m_site->NetMask, &m_site->Gateway, &m_site->DNS};
    for (int i = 0; i < 4; i++) m_net[i]->setText(Q(*texts[i]));
    m_dhcp->setCurrentIndex(m_site->DHCP ? 1 : 0);
    // A programmer reached over the network keeps its address settings while connected. Only the
    // four address fields and DHCP are locked; alias, clock and the other settings stay open.
    if (m_site->State == SITE_STATE_NET_CONNECTED) {
        // Remembered so that ApplyDhcpRule cannot enable the fields again.
        m_netLocked = true;
        for (QLineEdit* e : m_net) e->setEnabled(false);
        m_dhcp->setEnabled(false);
        m_status->setText("It's connecting via Net, All the parameters can't be changed");
    } else {
        // Called directly, because the list already stands at Off after it is filled: setting
        // index 0 again sends no change signal, and the rule would not run.
        ApplyDhcpRule();
    }
}

QString CDlgSiteSetting::StatusText() const { return m_status->text(); }

// Only locks or opens the fields and leaves their text alone. OnSet checks the hour and minute
// even while they are locked.
void CDlgSiteSetting::ApplyTimeRule() {
    const bool manual = !m_useNow->isChecked();
    m_date->setEnabled(manual);
    m_hour->setEnabled(manual);
    m_minute->setEnabled(manual);
}

void CDlgSiteSetting::ApplyDhcpRule() {
    if (m_netLocked) return;
    // Index 0 is Off, the one case in which the user supplies the addresses.
    const bool manual = m_dhcp->currentIndex() == 0;
    for (QLineEdit* e : m_net) e->setEnabled(manual);
}

// Checks the input, builds the new settings in local copies, sends them as one block and updates
// the record from the copies only when the result is 0. The window stays open in every case.
int CDlgSiteSetting::OnSet() {
    if (!m_site) return 1;
    // Messages about bad input go through the site's device if it has one, otherwise through the
    // manager. The closing message always goes through the manager.
    CLogMsg* box = m_site->pDev ? static_cast<CLogMsg*>(m_site->pDev) : &GetDevMng();
    const QString alias = m_alias->text();
    // Text that is not a number, an empty field included, becomes 0 and so passes the range checks
    // below.
    const int hour = m_hour->text().toInt(), minute = m_minute->text().toInt();
    // The limit counts bytes in the local encoding, not letters. At most 31 are accepted: where an
    // accented letter takes two bytes, 16 of them make 32 and are refused.
    if (alias.toLocal8Bit().size() >= 32) {
        box->MessageBox(MB_OK | MB_ICONERROR, "%s", "The alias must less than 32 characters");
        return 1;
    }
    if (hour < 0 || hour > 23) {
        box->MessageBox(MB_OK | MB_ICONERROR, "%s", "The hour must between 0-23");
        return 1;
    }
    if (minute < 0 || minute > 59) {
        box->MessageBox(MB_OK | MB_ICONERROR, "%s", "The minute must between 0-59");
        return 1;
    }
    // The values go to the programmer first; the site record takes them only once the
    // programmer accepted them (a refused Set leaves what the programmer really has).
    SiteSetting st = m_site->Setting;
    // st began as a copy of the record's settings, so anything the window does not offer is sent
    // back as it was.
    if (m_useNow->isChecked()) {
        const QDateTime now = QDateTime::currentDateTime();
        st.Year = uint16_t(now.date().year());
        st.Month = uint8_t(now.date().month());
        st.Day = uint8_t(now.date().day());
        st.Hour = uint8_t(now.time().hour());
        st.Minute = uint8_t(now.time().minute());
        st.Second = uint8_t(now.time().second());
    } else {
        st.Year = uint16_t(m_date->date().year());
        st.Month = uint8_t(m_date->date().month());
        st.Day = uint8_t(m_date->date().day());
        st.Hour = uint8_t(hour);
        st.Minute = uint8_t(minute);
        // The window has no field for seconds, so a time entered by hand starts at the full
        // minute.
        st.Second = 0;
    }
    // The reverse of the mapping in the constructor: index 5 becomes 10000, the others are stored
    // as they are.
    st.Backlight = m_backlight->currentIndex() == 5 ? 10000 : uint16_t(m_backlight->currentIndex());
    st.Buzzer = uint8_t(m_buzzer->currentIndex());
    st.ShowTime = uint8_t(m_showTime->currentIndex());
    st.NotifyMode = uint8_t(m_notify->currentIndex());
    st.NotifyPercent = m_percent->text().toUInt();
    st.NotifyAbsolute = m_absolute->text().toUInt();
    CString* texts[] = {&m_site->IP, &m_site->NetMask, &m_site->Gateway, &m_site->DNS};
    // Copies, unlike the pointers in texts, because the record itself may change while the
    // settings are being sent. The comparison after the call needs the values from before it.
    const CString before[] = {m_site->IP, m_site->NetMask, m_site->Gateway, m_site->DNS};
    CString wanted[4];
    for (int i = 0; i < 4; i++) wanted[i] = C(m_net[i]->text());
    const uint32_t dhcp = uint32_t(m_dhcp->currentIndex());
    // The record's DHCP value is reduced to 0 or 1 first, so that any nonzero value equals the
    // list's On and does not count as a change.
    bool changed = dhcp != (m_site->DHCP ? 1u : 0u);
    for (int i = 0; i < 4; i++) changed = changed || wanted[i] != before[i];
    const CString newAlias = C(alias);
    SiteNetInfo block{};   // packed: every byte is a field, all zero
    SET_NET_FIELD_TEXT(block, SN, m_site->SN.GetString());
    SET_NET_FIELD_TEXT(block, Alias, newAlias.GetString());
    SET_NET_FIELD_TEXT(block, IP, (changed ? wanted[0] : before[0]).GetString());
    SET_NET_FIELD_TEXT(block, NetMask, (changed ? wanted[1] : before[1]).GetString());
    SET_NET_FIELD_TEXT(block, Gateway, (changed ? wanted[2] : before[2]).GetString());
    SET_NET_FIELD_TEXT(block, DNS, (changed ? wanted[3] : before[3]).GetString());
    // Without a network change the record's own value is sent, not the 0 or 1 from the list.
    block.DHCP = changed ? dhcp : m_site->DHCP;
    block.Setting = st;
    // Stays at -1, or at the value of the previous Set, when the input is refused above, since
    // only a Set that gets this far stores it.
    m_lastNetChanged = changed ? 1 : 0;
    const int r = GetDevMng().SetSiteConfig(m_site, block, uint8_t(m_lastNetChanged));
    if (r == 0) {
        // Everything in this block depends on r being 0. After a failure the record keeps its old
        // values while the window still shows what was typed, so Set can be pressed again.
        m_site->Alias = newAlias;
        m_site->Setting = st;
        if (changed) {
            // Addresses the programmer reported itself (DHCP) are already in the record.
            for (int i = 0; i < 4; i++)
                if (*texts[i] == before[i]) *texts[i] = wanted[i];
            m_site->DHCP = dhcp;
        }
    }
    GetDevMng().MessageBox(MB_OK, "Setting %s", r == 0 ? "successfully" : "failed");
    return r == 0 ? 0 : (r ? r : -1);
}

// ---- environment ---------------------------------------------------------------------------

CDlgEnvSetting::CDlgEnvSetting(SiteInfo* site, QWidget* parent) : QDialog(parent), m_site(site), m_env(site) {
    setWindowTitle(QStringLiteral("Environment Setting"));
    m_name = new QLineEdit(this);
    m_value = new QLineEdit(this);
    m_name->setMinimumWidth(240);
    auto* form = new QFormLayout;
    form->addRow("Environment Name:", m_name);
    form->addRow("Environment Value:", m_value);
    auto* read = new QPushButton(QStringLiteral("Read"), this);
    auto* write = new QPushButton(QStringLiteral("Write"), this);
    connect(read, &QPushButton::clicked, this, &CDlgEnvSetting::OnRead);
    connect(write, &QPushButton::clicked, this, &CDlgEnvSetting::OnWrite);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(read);
    buttons->addWidget(write);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);
}

void CDlgEnvSetting::OnRead() {
    // An empty name is stopped here, before the programmer is asked.
    if (m_name->text().isEmpty()) {
        UiAsk(MB_OK | MB_ICONWARNING, "Please enter the environment name first");
        return;
    }
    CString value;
    // On failure the value field keeps its former text, since it is filled only after a successful
    // read.
    if (m_env.ReadEnv(C(m_name->text()), value) != 0) {
        UiAsk(MB_OK | MB_ICONERROR, "Read the environment name failed");
        return;
    }
    m_value->setText(Q(value));
    UiAsk(MB_OK, "Read the environment name successfully");
}

void CDlgEnvSetting::OnWrite() {
    if (m_name->text().isEmpty()) {
        UiAsk(MB_OK | MB_ICONWARNING, "Please enter the environment name first");
        return;
    }
    // Only the name is required. An empty value is passed on as an empty string.
    if (m_env.WriteEnv(C(m_name->text()), C(m_value->text())) != 0)
        UiAsk(MB_OK | MB_ICONERROR, "Write the environment name failed");
    else
        UiAsk(MB_OK, "Write the environment name successfully");
}

// ---- 16-socket adapter ----------------------------------------------------------------------

CDlgGang16::CDlgGang16(SiteInfo* site, QWidget* parent) : QDialog(parent), m_site(site) {
    setWindowTitle(QStringLiteral("GANG16 Adapter Active Setting"));
    auto* grid = new QGridLayout;
    for (int i = 0; i < 16; i++) {
        // Box i stands for bit i of the mask but is labelled from 1, in four rows of four: i = 5
        // is SKT6, in row 1 and column 1 counted from 0.
        m_boxes[i] = new QCheckBox(QStringLiteral("SKT%1").arg(i + 1), this);
        grid->addWidget(m_boxes[i], i / 4, i % 4);
        // Without a record all boxes start unchecked.
        if (m_site) m_boxes[i]->setChecked((m_site->Gang16Mask >> i) & 1);
    }
    auto* all = new QPushButton(QStringLiteral("Select All"), this);
    auto* none = new QPushButton(QStringLiteral("Select None"), this);
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(all, &QPushButton::clicked, this, [this] { SelectAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { SelectAll(false); });
    connect(ok, &QPushButton::clicked, this, &CDlgGang16::OnSet);
    // Leaves without calling OnSet, so neither the record nor the programmer sees the changed
    // boxes.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {all, none}) buttons->addWidget(b);
    buttons->addStretch();
    for (QPushButton* b : {ok, cancel}) buttons->addWidget(b);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
}

// Changes the boxes only. Nothing is sent before Ok.
void CDlgGang16::SelectAll(bool on) {
    for (QCheckBox* b : m_boxes) b->setChecked(on);
}

// The reverse of how the constructor sets the boxes: SKT1 and SKT3 checked give 1 + 4 = 5. Only
// bits 0 to 15 can be set.
uint32_t CDlgGang16::Mask() const {
    uint32_t mask = 0;
    for (int i = 0; i < 16; i++)
        if (m_boxes[i]->isChecked()) mask |= 1u << i;
    return mask;
}

void CDlgGang16::OnSet() {
    const uint32_t mask = Mask();
    // The record pointer is passed on unchecked, and the result code tells a missing record from a
    // missing device. These two codes must be tested before the general failure, which would
    // otherwise cover them.
    const int r = SetGang16Mask(m_site, mask);
    if (r == GANG16_NO_SITE) UiAsk(MB_OK | MB_ICONERROR, "Gang16 Setting Error, DevInfo=NULL");
    else if (r == GANG16_NO_DEVICE) UiAsk(MB_OK | MB_ICONERROR, "KestroDev=NULL, Please connect the site first");
    else if (r != 0) UiAsk(MB_OK | MB_ICONERROR, "Set Gang16 adapter active failed");
    else UiAsk(MB_OK, "Set Gang16 adapter active successfully");
    // Also reached after a failure, so the dialog's result says only that Ok was pressed, not that
    // the programmer took the mask.
    accept();
}
