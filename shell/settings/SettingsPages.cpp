/*
 * Builds the small settings pages and moves their values between the controls and the settings
 * record. The constructors only create and wire controls; LoadSetting fills them and SaveSetting
 * writes them back, so a page has to be loaded before it is saved. Where a text can be refused, it
 * is checked before the first assignment to the record. Pages with number fields also remember the
 * last good number, which LoadSetting seeds and SaveSetting falls back on when the field cannot be
 * read. The language page is the exception that also writes to the settings file itself during a
 * save.
 */
#include "shell/settings/SettingsPages.h"
#include "foundation/ui/UiText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "foundation/GlbSetting.h"
#include "platform/Prompt.h"

namespace {

// Both conversions go through UTF-8, the encoding that fromStdString and toStdString use, so
// Chinese paths survive the round trip as long as the CString holds UTF-8.
QString Q(const CString& s) { return QString::fromStdString(s.str()); }
CString C(const QString& s) { return CString(s.toStdString()); }

QCheckBox* Check(const char* key, const QString& text, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(key));
    return c;
}
QLineEdit* Edit(const char* key, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(key));
    return e;
}
// The validator only keeps non-digits out. Whether the number is present and fits an int is
// decided at save time by ReadUnsignedField.
QLineEdit* NumberEdit(const char* key, QWidget* parent) {
    QLineEdit* e = Edit(key, parent);
    MakeNumberField(e);
    e->setMaximumWidth(120);
    return e;
}
QRadioButton* Radio(const char* name, const QString& text, QWidget* parent) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(QString::fromLatin1(name));
    return r;
}
// A field with a unit or note after it.
QWidget* WithNote(QWidget* field, const QString& note) {
    // The wrapper is created without a parent; the form that takes it as a row gives it one and
    // with it an owner. Adding the field to the row layout also moves the field from its first
    // parent into the wrapper.
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field);
    row->addWidget(new QLabel(note));
    row->addStretch();
    return w;
}
QWidget* WithButton(QLineEdit* field, QPushButton* button) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives all spare width to the path field, while the button keeps its natural
    // size.
    row->addWidget(field, 1);
    row->addWidget(button);
    return w;
}
int Checked(const QCheckBox* c) { return c->isChecked() ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------- sites

CDlgDevMngSetting::CDlgDevMngSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("Scan Setting"), this);
    auto* v = new QVBoxLayout(box);
    m_usb = Check("ScanUSB", UiText("Scan the sites which are connected via usb"), box);
    m_net = Check("ScanNET", UiText("Scan the sites which are connected via ethernet"), box);
    m_auto = Check("AutoConnect", UiText("Scan and connect the sites automatically when the applicaiton started"), box);
    m_broadcast = Edit("NetBroadcastAddr", box);
    // The pattern allows at most four groups of up to three digits with dots between them. Groups
    // may be empty, so the field can be typed step by step ("192.", "192.168") and can also be
    // left blank.
    m_broadcast->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}")), m_broadcast));
    m_broadcast->setMaximumWidth(160);
    v->addWidget(m_usb);
    v->addWidget(m_net);
    v->addWidget(m_auto);
    auto* form = new QFormLayout;
    form->addRow(UiText("Broadcast Address:"), WithNote(m_broadcast, UiText("(Only for two network adapters)")));
    // The form has no parent widget while its row is added. Handing it to the box layout here is
    // what places its label and field inside the box.
    v->addLayout(form);
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();
}

int CDlgDevMngSetting::LoadSetting(GlbSetting& r) {
    m_usb->setChecked(r.ScanUSB != 0);
    m_net->setChecked(r.ScanNET != 0);
    m_auto->setChecked(r.AutoConnect != 0);
    m_broadcast->setText(Q(r.NetBroadcastAddr));
    return 1;
}

int CDlgDevMngSetting::SaveSetting(GlbSetting& r) {
    const QString addr = m_broadcast->text().trimmed();
    // The check stands before the first assignment because a page that returns 0 must leave the
    // record untouched. The default rule is MayBeEmpty, so a blank address is accepted and stored.
    if (!CheckSettingText(UiText("Broadcast Address"), addr)) return 0;
    r.ScanUSB = Checked(m_usb);
    r.ScanNET = Checked(m_net);
    r.AutoConnect = Checked(m_auto);
    r.NetBroadcastAddr = C(addr);
    return 1;
}

// ---------------------------------------------------------------- log and buffer

CDlgLogSetting::CDlgLogSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* top = new QVBoxLayout(this);

    auto* logBox = new QGroupBox(UiText("Log Setting"), this);
    auto* logForm = new QFormLayout(logBox);
    m_logPath = Edit("LogPath", logBox);
    auto* logBrowse = new QPushButton(UiText("Browse"), logBox);
    logForm->addRow(UiText("Log path:"), WithButton(m_logPath, logBrowse));
    m_logSize = NumberEdit("LogSize", logBox);
    logForm->addRow(UiText("Max log file size:"), WithNote(m_logSize, UiText("MBytes")));
    m_logDay = NumberEdit("LogDay", logBox);
    logForm->addRow(UiText("Log keep time:"), WithNote(m_logDay, QStringLiteral("days ( 0 means keep forever)")));
    m_newLog = Check("CreateNewLogWhenLoadProj", UiText("Create New Log When Project Load"), logBox);
    logForm->addRow(m_newLog);
    top->addWidget(logBox);

    auto* bufBox = new QGroupBox(UiText("Buffer Setting"), this);
    auto* bufForm = new QFormLayout(bufBox);
    m_buffPath = Edit("BuffPath", bufBox);
    auto* bufBrowse = new QPushButton(UiText("Browse"), bufBox);
    bufForm->addRow(UiText("Buffer path:"), WithButton(m_buffPath, bufBrowse));
    top->addWidget(bufBox);

    auto* repBox = new QGroupBox(UiText("Report Format Setting"), this);
    auto* rep = new QVBoxLayout(repBox);
    m_autoSave = Check("ReportAutoSave", UiText("Save Report Automatically When APP Quit Or Project Changed"), repBox);
    m_alone = Check("ReportSaveAlone", UiText("Save Report In Alone File"), repBox);
    m_adapterInfo = Check("SaveAdapterInfo", UiText("Save Adapter Information Automatically When APP Quit Or Project Changed"), repBox);
    rep->addWidget(m_autoSave);
    rep->addWidget(m_alone);
    rep->addWidget(m_adapterInfo);
    auto* fmt = new QHBoxLayout;
    // Both buttons share repBox as parent, and Qt makes radio buttons with the same parent
    // exclusive. LoadSetting relies on this: it checks one button and the other clears itself.
    m_html = Radio("ReportSaveFormat=0", UiText("Html"), repBox);
    m_json = Radio("ReportSaveFormat=1", QStringLiteral("JsonFile"), repBox);
    fmt->addWidget(m_html);
    fmt->addWidget(m_json);
    fmt->addStretch();
    rep->addLayout(fmt);
    top->addWidget(repBox);
    top->addStretch();

    connect(logBrowse, &QPushButton::clicked, this, [this] {
        // The picker is looked up at each click, not when the page is built, so a replacement
        // installed later still takes effect. An empty result leaves the typed path as it was.
        const QString dir = SettingsFolderPicker()(this, UiText("Please select log path"));
        if (!dir.isEmpty()) m_logPath->setText(dir);
    });
    connect(bufBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = SettingsFolderPicker()(this, UiText("Please select buffer create path"));
        if (!dir.isEmpty()) m_buffPath->setText(dir);
    });
}

int CDlgLogSetting::LoadSetting(GlbSetting& r) {
    m_logPath->setText(Q(r.LogPath));
    // These two copies are the fallback for SaveSetting: if the operator clears the size field,
    // the save reports it and writes back the value remembered here.
    m_logSizeValue = r.LogSize;
    m_logDayValue = r.LogDay;
    // The cast shows a negative number as a large unsigned one: -1 appears as 4294967295. That is
    // above INT_MAX, so an untouched field is refused on save and the remembered -1 stays in
    // force.
    m_logSize->setText(QString::number(unsigned(r.LogSize)));
    m_logDay->setText(QString::number(unsigned(r.LogDay)));
    m_buffPath->setText(Q(r.BuffPath));
    m_autoSave->setChecked(r.ReportAutoSave != 0);
    m_alone->setChecked(r.ReportSaveAlone != 0);
    m_adapterInfo->setChecked(r.SaveAdapterInfo != 0);
    m_newLog->setChecked(r.CreateNewLogWhenLoadProj != 0);
    (r.ReportSaveFormat == 0 ? m_html : m_json)->setChecked(true);
    return 1;
}

int CDlgLogSetting::SaveSetting(GlbSetting& r) {
    // Both paths are checked before anything is stored, so a bad buffer path cannot leave a new
    // log path behind in the record. The checks stop at the first refusal, which gives the
    // operator one message at a time.
    const QString logPath = m_logPath->text().trimmed(), buffPath = m_buffPath->text().trimmed();
    if (!CheckSettingText(UiText("Log path"), logPath, TextRule::NotEmpty) ||
        !CheckSettingText(UiText("Buffer path"), buffPath, TextRule::NotEmpty))
        return 0;
    // A number that does not parse keeps the value the page held; the save goes on.
    ReadUnsignedField(m_logSize, m_logSizeValue);
    ReadUnsignedField(m_logDay, m_logDayValue);
    r.LogPath = C(logPath);
    r.LogSize = m_logSizeValue;
    r.LogDay = m_logDayValue;
    r.BuffPath = C(buffPath);
    r.ReportAutoSave = Checked(m_autoSave);
    r.ReportSaveAlone = Checked(m_alone);
    r.SaveAdapterInfo = Checked(m_adapterInfo);
    r.CreateNewLogWhenLoadProj = Checked(m_newLog);
    // LoadSetting shows every format other than 0 as JsonFile, so a record that held 2 is written
    // back as 1 even if the operator changes nothing.
    r.ReportSaveFormat = m_json->isChecked() ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------- serial numbers

CDlgSNCfgSetting::CDlgSNCfgSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* top = new QVBoxLayout(this);
    m_breakPoint = Check("BreakPoint", UiText("Enable break-point file "), this);
    top->addWidget(m_breakPoint);
    auto* form = new QFormLayout;
    // Keeps the combo at its natural width instead of letting it stretch across the page.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_saveIn = new QComboBox(this);
    m_saveIn->setObjectName(QStringLiteral("SaveSNCfg"));
    m_saveIn->addItems({UiText("Project"), UiText("File")});
    form->addRow(UiText("SN mode information save in:"), m_saveIn);
    top->addLayout(form);

    auto* handle = new QGroupBox(UiText("How to do when the project contains SN config"), this);
    auto* hv = new QVBoxLayout(handle);
    // The position in these arrays is the value stored in SNCfgInProjectHandle, because load and
    // save both use the loop index. Reordering the entries would change the meaning of existing
    // settings files.
    const char* names[3] = {"SNCfgInProjectHandle=0", "SNCfgInProjectHandle=1", "SNCfgInProjectHandle=2"};
    const QString texts[3] = {UiText("Don't allow to load the project"), UiText("Use SN config in the project"),
                              UiText("Transfer the SN config in the project to a SNC file,  And load it")};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; i++) {
        m_handle[i] = Radio(names[i], texts[i], handle);
        group->addButton(m_handle[i]);
        hv->addWidget(m_handle[i]);
    }
    top->addWidget(handle);

    auto* mode = new QGroupBox(UiText("SN Mode"), this);
    auto* mh = new QHBoxLayout(mode);
    // These two buttons have a parent box of their own, so choosing an SN mode does not disturb
    // the choice among the three handling buttons above.
    m_creator = Radio("SNMode=0", QStringLiteral("CreatorMode"), mode);
    m_user = Radio("SNMode=1", QStringLiteral("UserMode"), mode);
    mh->addWidget(m_creator);
    mh->addWidget(m_user);
    mh->addStretch();
    top->addWidget(mode);
    top->addStretch();
}

int CDlgSNCfgSetting::LoadSetting(GlbSetting& r) {
    m_breakPoint->setChecked(r.BreakPoint != 0);
    // MatchFixedString ignores case, so a stored text that differs from an item only in case still
    // selects it. Without a match the index is -1, which clears the combo and makes SaveSetting
    // keep the record's text.
    const int at = m_saveIn->findText(Q(r.SaveSNCfg), Qt::MatchFixedString);
    m_saveIn->setCurrentIndex(at);
    // In an exclusive group setChecked(false) does not clear the checked button; the previous
    // choice goes away when the matching button is checked. A stored value outside 0 to 2 matches
    // no button, so on a freshly built page none is selected.
    for (int i = 0; i < 3; i++) m_handle[i]->setChecked(r.SNCfgInProjectHandle == i);
    (r.SNMode == 1 ? m_user : m_creator)->setChecked(true);
    return 1;
}

int CDlgSNCfgSetting::SaveSetting(GlbSetting& r) {
    r.BreakPoint = Checked(m_breakPoint);
    // No choice (a value the list does not know) keeps the record's text.
    if (m_saveIn->currentIndex() >= 0) r.SaveSNCfg = C(m_saveIn->currentText());
    // With no button selected the loop assigns nothing, and a value this page does not know stays
    // in the record.
    for (int i = 0; i < 3; i++)
        if (m_handle[i]->isChecked()) r.SNCfgInProjectHandle = i;
    // Any SNMode other than 1 is shown as CreatorMode when loading and therefore comes back as 0.
    r.SNMode = m_user->isChecked() ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------- sound

CDlgSoundSetting::CDlgSoundSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("Sound Setting"), this);
    auto* form = new QFormLayout(box);
    m_enable = Check("SoundEn", UiText("Sound Enable"), box);
    form->addRow(m_enable);
    m_err = Edit("SoundErr", box);
    m_errBrowse = new QPushButton(QStringLiteral("..."), box);
    form->addRow(UiText("Error sound file:"), WithButton(m_err, m_errBrowse));
    m_pass = Edit("SoundPass", box);
    m_passBrowse = new QPushButton(QStringLiteral("..."), box);
    form->addRow(UiText("Pass sound file:"), WithButton(m_pass, m_passBrowse));
    m_loop = Check("LoopUntilClear", UiText("Loop until error is clear"), box);
    form->addRow(m_loop);
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();

    // The clicked signal comes from the operator's clicks and not from setChecked. That is why
    // LoadSetting has to call OnSoundEnable itself after filling the box.
    connect(m_enable, &QCheckBox::clicked, this, [this] { OnSoundEnable(); });
    // The lambda is copied into both connections below because they outlive this constructor; a
    // capture by reference would dangle once it returns.
    auto browse = [this](QLineEdit* into) {
        const QString file = SettingsFilePicker()(this, UiText("Wav File(*.wav)"));
        if (!file.isEmpty()) into->setText(file);
    };
    connect(m_errBrowse, &QPushButton::clicked, this, [browse, this] { browse(m_err); });
    connect(m_passBrowse, &QPushButton::clicked, this, [browse, this] { browse(m_pass); });
}

// Only the browse buttons and the loop box follow the enable box. The two path fields stay
// editable, and their texts are checked and saved whether sound is on or off.
void CDlgSoundSetting::OnSoundEnable() {
    const bool on = m_enable->isChecked();
    m_errBrowse->setEnabled(on);
    m_passBrowse->setEnabled(on);
    m_loop->setEnabled(on);
}

int CDlgSoundSetting::LoadSetting(GlbSetting& r) {
    m_enable->setChecked(r.SoundEn != 0);
    m_loop->setChecked(r.LoopUntilClear != 0);
    m_err->setText(Q(r.SoundErr));
    m_pass->setText(Q(r.SoundPass));
    OnSoundEnable();
    return 1;
}

int CDlgSoundSetting::SaveSetting(GlbSetting& r) {
    const QString err = m_err->text().trimmed(), pass = m_pass->text().trimmed();
    // Both file names may be empty, but a line break or an overlong text in either one stops the
    // save before the record is changed, even while sound is disabled.
    if (!CheckSettingText(UiText("Error sound file"), err) ||
        !CheckSettingText(UiText("Pass sound file"), pass))
        return 0;
    r.SoundEn = Checked(m_enable);
    r.LoopUntilClear = Checked(m_loop);
    r.SoundErr = C(err);
    r.SoundPass = C(pass);
    return 1;
}

// ---------------------------------------------------------------- notify

CDlgAdpNotify::CDlgAdpNotify(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("Notify Setting"), this);
    auto* form = new QFormLayout(box);
    m_enable = Check("NotifyEn", UiText("Notify Enable When the Current Count is larger than the Setting"), box);
    m_abs = Check("AbsEn", UiText("Use Absolute Value"), box);
    m_absValue = NumberEdit("AbsValue", box);
    m_percent = NumberEdit("PercentValue", box);
    form->addRow(m_enable);
    form->addRow(m_abs);
    form->addRow(UiText("Absolute Value:"), m_absValue);
    form->addRow(UiText("Percent Value:"), WithNote(m_percent, QStringLiteral("%")));
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();
    // As on the sound page, these handlers run on clicks only, so LoadSetting sets the enabled
    // states by calling OnNotifyEnable.
    connect(m_enable, &QCheckBox::clicked, this, [this] { OnNotifyEnable(); });
    connect(m_abs, &QCheckBox::clicked, this, [this] { OnUseAbsolute(); });
}

// All three controls are switched together first, then OnUseAbsolute narrows the two number fields
// down to the one in use. It must not run while notification is off, because it would enable one
// of the fields again.
void CDlgAdpNotify::OnNotifyEnable() {
    const bool on = m_enable->isChecked();
    m_abs->setEnabled(on);
    m_absValue->setEnabled(on);
    m_percent->setEnabled(on);
    if (on) OnUseAbsolute();
}

// Exactly one of the two number fields is enabled afterwards: the absolute value when the box is
// checked, otherwise the percentage.
void CDlgAdpNotify::OnUseAbsolute() {
    m_absValue->setEnabled(m_abs->isChecked());
    m_percent->setEnabled(!m_abs->isChecked());
}

int CDlgAdpNotify::LoadSetting(GlbSetting& r) {
    m_enable->setChecked(r.NotifyEn != 0);
    m_abs->setChecked(r.AbsEn != 0);
    // Remembered so that a field that cannot be read on save falls back to the loaded number
    // instead of to 0.
    m_absNumber = r.AbsValue;
    m_percentNumber = r.PercentValue;
    m_absValue->setText(QString::number(unsigned(r.AbsValue)));
    m_percent->setText(QString::number(unsigned(r.PercentValue)));
    OnNotifyEnable();
    return 1;
}

int CDlgAdpNotify::SaveSetting(GlbSetting& r) {
    // Both numbers are read, including the one whose field is disabled, so an empty unused field
    // also brings up the integer message and keeps its remembered value.
    ReadUnsignedField(m_absValue, m_absNumber);
    // The range is looked at only after a successful read, so an empty percent field brings up the
    // integer message alone and not the range message as well.
    if (ReadUnsignedField(m_percent, m_percentNumber) && m_percentNumber > 100)
        SettingsMessage(MB_OK | MB_ICONWARNING, UiText("Please enter an integer between 0 and 100."));
    r.NotifyEn = Checked(m_enable);
    r.AbsEn = Checked(m_abs);
    r.AbsValue = m_absNumber;
    r.PercentValue = m_percentNumber;
    return 1;
}

// ---------------------------------------------------------------- language

CDlgLangSetting::CDlgLangSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("Language"), this);
    auto* v = new QVBoxLayout(box);
    m_english = Radio("CurLang=English", UiText("English"), box);
    // This label is a literal that does not go through UiText, so it reads the same in whatever
    // language the rest of the page is shown.
    m_chinese = Radio("CurLang=Chinese", QString::fromUtf8("简体中文"), box);
    v->addWidget(m_english);
    v->addWidget(m_chinese);
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();
}

int CDlgLangSetting::LoadSetting(GlbSetting& r) {
    // Any value other than exactly "Chinese" counts as English, including an empty one.
    m_loaded = r.CurLang == "Chinese" ? 1 : 0;
    // A new load forgets what was written before, so the next changed choice is written and asked
    // about again.
    m_written = -1;
    (m_loaded == 1 ? m_chinese : m_english)->setChecked(true);
    return 1;
}

int CDlgLangSetting::SaveSetting(GlbSetting& r) {
    // With English loaded (0) and Chinese chosen, the first save has now = 1: it updates the
    // record, writes the file and asks. A second save with the same choice updates the record
    // again but finds m_written = 1 and returns before the file and the question.
    const int now = m_chinese->isChecked() && !m_english->isChecked() ? 1 : 0;
    if (now == m_loaded) return 1;
    r.CurLang = now == 1 ? "Chinese" : "English";
    // Written and asked once per choice, also when a later page stops this save and the
    // operator saves again.
    if (now == m_written) return 1;
    // Set before the question, so an operator who answers Cancel is not asked again for the same
    // choice; the new language is in the record and has been handed to WriteCurLang either way.
    m_written = now;
    GlbSetting::WriteCurLang(r.CurLang);
    // The hook is optional. It is tested before the call because calling an empty std::function
    // throws.
    if (SettingsMessage(MB_OKCANCEL | MB_ICONQUESTION,
                        UiText("Language had been changed, The software should be restarted.")) == IDOK &&
        RequestRestart)
        RequestRestart();
    return 1;
}

// ---------------------------------------------------------------- UID log

CDlgUIDLogSetting::CDlgUIDLogSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("UID Log Setting"), this);
    auto* form = new QFormLayout(box);
    m_enable = Check("UIDEn", UiText("Print Enable"), box);
    form->addRow(m_enable);
    // The extra widget puts both mode buttons into one form row and, as their common parent, makes
    // them exclusive.
    auto* modes = new QWidget(box);
    auto* mh = new QHBoxLayout(modes);
    mh->setContentsMargins(0, 0, 0, 0);
    m_modeOne = Radio("UIDMODE=1", UiText("Mode One(No Program)"), modes);
    m_modeTwo = Radio("UIDMODE=2", UiText("Mode Two(Program)"), modes);
    mh->addWidget(m_modeOne);
    mh->addWidget(m_modeTwo);
    mh->addStretch();
    form->addRow(modes);
    m_noSwap = Check("EndType", UiText("No Swap"), box);
    form->addRow(m_noSwap);
    m_swapUnit = NumberEdit("SwapUnit", box);
    form->addRow(UiText("Swap Byte:"), m_swapUnit);
    auto* note = new QLabel(UiText("Notice: After Modify Any Of These Option ,Please Reload Project Manually"), box);
    note->setWordWrap(true);
    form->addRow(note);
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();
    connect(m_enable, &QCheckBox::clicked, this, [this] { UpdateEnables(); });
    connect(m_noSwap, &QCheckBox::clicked, this, [this] { UpdateEnables(); });
}

// The swap byte field follows the No Swap box alone, while the mode buttons and the No Swap box
// itself follow the print enable box. LoadSetting calls this too, since setChecked does not emit
// clicked.
void CDlgUIDLogSetting::UpdateEnables() {
    const bool on = m_enable->isChecked();
    m_modeOne->setEnabled(on);
    m_modeTwo->setEnabled(on);
    m_noSwap->setEnabled(on);
    m_swapUnit->setEnabled(!m_noSwap->isChecked());
}

int CDlgUIDLogSetting::LoadSetting(GlbSetting& r) {
    m_enable->setChecked(r.UIDEn != 0);
    (r.UIDMODE == 1 ? m_modeOne : m_modeTwo)->setChecked(true);
    // Only an EndType of 1 ticks the box. Any other value is shown as swapping and is saved as 0.
    m_noSwap->setChecked(r.EndType == 1);
    m_swapValue = r.SwapUnit;
    m_swapUnit->setText(QString::number(unsigned(r.SwapUnit)));
    UpdateEnables();
    return 1;
}

int CDlgUIDLogSetting::SaveSetting(GlbSetting& r) {
    // The field is read even when No Swap has disabled it, so the number is kept for the time
    // swapping is turned on again.
    ReadUnsignedField(m_swapUnit, m_swapValue);
    r.UIDEn = Checked(m_enable);
    // Any mode other than 1 was loaded as Mode Two, so a record holding 0 leaves this page with 2.
    r.UIDMODE = m_modeOne->isChecked() ? 1 : 2;
    r.EndType = m_noSwap->isChecked() ? 1 : 0;
    r.SwapUnit = m_swapValue;
    return 1;
}
