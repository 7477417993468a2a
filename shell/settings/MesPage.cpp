/*
 * Runs the MES settings page and the dialogs behind its Setting button. LoadSetting fills the page
 * and remembers the record, SaveSetting writes the fields back and starts or quits Excel to suit
 * the choice, and OnSetting opens the dialog of the manufacturer now shown. The Ambrel and Excel
 * dialogs share one base class and store into the remembered record, while the Standard MES dialog
 * loads and saves a configuration of its own. In these dialogs accept checks the input and copies
 * it into members, and the store methods run only after the dialog was accepted.
 */
#include "shell/settings/MesPage.h"
#include "foundation/ui/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "devices/sites/DevMng.h"
#include "devices/sites/ModelTable.h"
#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "shell/settings/VeltraSetting.h"
#ifdef TESSARO_WITH_MES
#include "integration/mes/Workbook.h"
#endif

namespace {

// Both helpers treat CString bytes as UTF-8, which is what fromStdString and toStdString use, so
// non-ASCII paths survive the trip to a field and back.
QString Q(const CString& s) { return QString::fromStdString(s.str()); }
CString C(const QString& s) { return CString(s.toStdString()); }

// QDialog::accept is virtual, so OK runs the override of the dialog passed in. An override that
// returns early therefore keeps its dialog open.
QDialogButtonBox* OkCancel(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

// The row widget starts without a parent. Its layout takes over the field and the button, and the
// form takes over the row when it is added.
QWidget* WithButton(QLineEdit* field, QPushButton* button) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field, 1);
    row->addWidget(button);
    return w;
}

// Lets FillDevTypeCombo, which knows only IStringSink, fill a Qt combo box. AddString returns the
// index of the new item, so the first text added to an empty box gives 0.
class ComboSink : public IStringSink {
public:
    explicit ComboSink(QComboBox* c) : m_combo(c) {}
    int AddString(const char* text) override {
        m_combo->addItem(QString::fromUtf8(text));
        return m_combo->count() - 1;
    }

private:
    QComboBox* m_combo;
};

}  // namespace

// One shared object, built on the first call, so the running flag outlives any single settings
// page. Without TESSARO_WITH_MES both callbacks stay empty, which is why SaveSetting tests them
// before calling.
ExcelAutomation& SettingsExcelAutomation() {
    static ExcelAutomation excel = [] {
        ExcelAutomation e;
#ifdef TESSARO_WITH_MES
        e.start = [] { StartExcelApp(); };
        e.quit = [] { QuitExcelApp(); };
#endif
        return e;
    }();
    return excel;
}

// Without TESSARO_WITH_MES the function is empty, and OnSetting then shows a message instead. The
// returned reference lets a caller put in another function.
std::function<void(QWidget*)>& SettingsVeltraDialog() {
#ifdef TESSARO_WITH_MES
    static std::function<void(QWidget*)> run = RunVeltraSetting;
#else
    static std::function<void(QWidget*)> run;
#endif
    return run;
}

CDlgMESSetting::CDlgMESSetting(QWidget* parent) : CSettingsPage(parent) {
    auto* box = new QGroupBox(UiText("Basic Setting"), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_enable = new QCheckBox(UiText("MES Enable"), box);
    m_enable->setObjectName(QStringLiteral("MESEn"));
    form->addRow(m_enable);
    m_first = new QComboBox(box);
    m_first->setObjectName(QStringLiteral("MESFirstBoot"));
    m_first->addItems({UiText("Program"), UiText("Verify"), UiText("Erase")});
    form->addRow(UiText("MES first execute:"), m_first);
    m_manu = new QComboBox(box);
    m_manu->setObjectName(QStringLiteral("MESManu"));
    // The item text is also the value stored in the record. SaveSetting and OnSetting compare it
    // with the same literals, so a renamed item must be changed there too.
    m_manu->addItems({UiText("Standard MES"), UiText("Ambrel"), UiText("Veltra"), UiText("Excel MES")});
    m_setting = new QPushButton(UiText("Setting"), box);
    m_setting->setObjectName(QStringLiteral("MesSetting"));
    auto* manuRow = new QWidget(box);
    auto* mh = new QHBoxLayout(manuRow);
    mh->setContentsMargins(0, 0, 0, 0);
    mh->addWidget(m_manu);
    mh->addWidget(m_setting);
    mh->addStretch();
    form->addRow(UiText("Manufacturer:"), manuRow);
    m_backup = new QCheckBox(UiText("Enable saving breakpoint"), box);
    m_backup->setObjectName(QStringLiteral("MESBkEn"));
    form->addRow(m_backup);
    auto* top = new QVBoxLayout(this);
    top->addWidget(box);
    top->addStretch();
    // The clicked signal comes from the operator's action and not from setChecked, so LoadSetting
    // has to call OnMESEnable itself.
    connect(m_enable, &QCheckBox::clicked, this, [this] { OnMESEnable(); });
    connect(m_setting, &QPushButton::clicked, this, [this] { OnSetting(); });
}

int CDlgMESSetting::LoadSetting(GlbSetting& r) {
    // OnSetting writes through this pointer later, so the record must stay alive as long as the
    // page can be used.
    m_record = &r;
    m_enable->setChecked(r.MESEn != 0);
    m_backup->setChecked(r.MESBkEn != 0);
    // A negative index leaves the box without a choice; SaveSetting then keeps the record's own
    // text.
    m_first->setCurrentIndex(FindPrefixItem(m_first, Q(r.MESFirstBoot)));
    m_manu->setCurrentIndex(FindPrefixItem(m_manu, Q(r.MESManu)));
    OnMESEnable();
    return 1;
}

void CDlgMESSetting::OnMESEnable() {
    const bool on = m_enable->isChecked();
    m_first->setEnabled(on);
    m_manu->setEnabled(on);
    m_setting->setEnabled(on);
    m_backup->setEnabled(on);
}

// This page accepts whatever it shows and returns 1 in every case, so it cannot stop the dialog's
// save.
int CDlgMESSetting::SaveSetting(GlbSetting& r) {
    r.MESEn = m_enable->isChecked() ? 1 : 0;
    r.MESBkEn = m_backup->isChecked() ? 1 : 0;
    // Without a choice the record keeps its text: the file reader stops at an empty one.
    if (m_first->currentIndex() >= 0) r.MESFirstBoot = C(m_first->currentText());
    if (m_manu->currentIndex() >= 0) r.MESManu = C(m_manu->currentText());
    ExcelAutomation& excel = SettingsExcelAutomation();
    // Excel is told to quit only if the running flag says an earlier save started it. With MES on
    // and Standard MES or Veltra chosen, neither branch runs and the flag keeps its value.
    if (r.MESEn == 0) {
        if (excel.running) {
            if (excel.quit) excel.quit();
            excel.running = false;
        }
    } else if (m_manu->currentIndex() >= 0 && (r.MESManu == "Ambrel" || r.MESManu == "Excel MES")) {
        if (excel.start) excel.start();
        excel.running = true;
    }
    return 1;
}

// Goes by the manufacturer shown in the box, not the one in the record, so a new choice can be set
// up before it is saved.
void CDlgMESSetting::OnSetting() {
    if (!m_record) return;
    GlbSetting& r = *m_record;
    const QString manu = m_manu->currentIndex() >= 0 ? m_manu->currentText() : QString();
    if (manu == QLatin1String("Standard MES")) {
        CDlgStdMesSetting d(this);
        d.LoadSettings();
        // This writes the Standard MES configuration at once. Cancelling the settings dialog
        // afterwards does not take it back, unlike the Ambrel and Excel values, which go only into
        // the record.
        if (SettingsDialogRunner()(d) == QDialog::Accepted) d.StoreAndSave();
    } else if (manu == QLatin1String("Ambrel")) {
        CDlgAmbrelSetting d(this);
        d.LoadFrom(r);
        if (SettingsDialogRunner()(d) == QDialog::Accepted) d.StoreTo(r);
    } else if (manu == QLatin1String("Veltra")) {
        if (SettingsVeltraDialog()) SettingsVeltraDialog()(this);
        else SettingsMessage(MB_OK, UiText("The Veltra settings window is not available in this version"));
    } else if (manu == QLatin1String("Excel MES")) {
        CDlgExcelMesSetting d(this);
        d.LoadFrom(r);
        if (SettingsDialogRunner()(d) == QDialog::Accepted) d.StoreTo(r);
    } else {
        SettingsMessage(MB_OK, UiText("No other settings needed"));
    }
}

// ---------------------------------------------------------------- table MES dialogs

CDlgMesTablesSetting::CDlgMesTablesSetting(bool excel, QWidget* parent) : QDialog(parent) {
    setWindowTitle(excel ? UiText("Excel MES Setting") : UiText("Ambrel Setting"));
    setMinimumWidth(760);   // room for table paths beside the long labels
    auto* form = new QFormLayout(this);
    auto field = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_barEdit = field("BarCode");
    m_softEdit = field("SoftCode");
    m_projEdit = field("ProjPath");
    m_triesEdit = field("TryWhenFailed");
    m_delayEdit = field("Delay");
    MakeNumberField(m_triesEdit);
    MakeNumberField(m_delayEdit);
    auto* barBrowse = new QPushButton(QStringLiteral("..."), this);
    auto* softBrowse = new QPushButton(QStringLiteral("..."), this);
    auto* projBrowse = new QPushButton(QStringLiteral("..."), this);
    if (excel) {
        form->addRow(QString::fromUtf8("条形码信息表:"), WithButton(m_barEdit, barBrowse));
        form->addRow(QString::fromUtf8("软件编码信息表:"), WithButton(m_softEdit, softBrowse));
        form->addRow(QString::fromUtf8("工程文件根目录:"), WithButton(m_projEdit, projBrowse));
        form->addRow(QString::fromUtf8("命令执行失败时的尝试次数:"), m_triesEdit);
        form->addRow(QString::fromUtf8("再次尝试的延迟时间:"), m_delayEdit);
    } else {
        form->addRow(QString::fromUtf8("Bar Code Database："), WithButton(m_barEdit, barBrowse));
        form->addRow(QString::fromUtf8("Software Code Database："), WithButton(m_softEdit, softBrowse));
        form->addRow(QString::fromUtf8("Project Path："), WithButton(m_projEdit, projBrowse));
        form->addRow(UiText("Counter of retry when the command do failed:"), m_triesEdit);
        form->addRow(UiText("Delay before retry:"), m_delayEdit);
    }
    form->addRow(OkCancel(this));
    // The lambdas below capture the filter by value because this local is gone by the time a
    // button is clicked.
    const QString filter = UiText("Excel File(*.xlsx);;All Files(*)");
    connect(barBrowse, &QPushButton::clicked, this, [this, filter] {
        const QString f = SettingsFilePicker()(this, filter);
        // An empty result means nothing was picked, so the path already in the field stays.
        if (!f.isEmpty()) m_barEdit->setText(f);
    });
    connect(softBrowse, &QPushButton::clicked, this, [this, filter] {
        const QString f = SettingsFilePicker()(this, filter);
        if (!f.isEmpty()) m_softEdit->setText(f);
    });
    connect(projBrowse, &QPushButton::clicked, this, [this] {
        const QString d = SettingsFolderPicker()(this, UiText("Please select project path"));
        if (!d.isEmpty()) m_projEdit->setText(d);
    });
}

// Sets the members as well as the fields, so accept has valid starting values. Numbers are shown
// as unsigned: with a 32-bit int, a stored -1 appears as 4294967295.
void CDlgMesTablesSetting::Show(const QString& bar, const QString& soft, const QString& proj, int tries, int delay) {
    m_bar = bar;
    m_soft = soft;
    m_proj = proj;
    m_tries = tries;
    m_delay = delay;
    m_barEdit->setText(bar);
    m_softEdit->setText(soft);
    m_projEdit->setText(proj);
    m_triesEdit->setText(QString::number(unsigned(tries)));
    m_delayEdit->setText(QString::number(unsigned(delay)));
}

// Takes all five values or none. Every check comes before the first assignment, so a refused field
// leaves the members as they were and the dialog open.
void CDlgMesTablesSetting::accept() {
    const QString bar = m_barEdit->text().trimmed(), soft = m_softEdit->text().trimmed(), proj = m_projEdit->text().trimmed();
    if (!CheckSettingText(UiText("Bar code table"), bar) || !CheckSettingText(UiText("Software code table"), soft) ||
        !CheckSettingText(UiText("Project path"), proj))
        return;
    // Locals keep a valid retry count from reaching m_tries when the delay after it is refused.
    int tries = m_tries, delay = m_delay;
    if (!ReadUnsignedField(m_triesEdit, tries) || !ReadUnsignedField(m_delayEdit, delay)) return;
    m_bar = bar;
    m_soft = soft;
    m_proj = proj;
    m_tries = tries;
    m_delay = delay;
    QDialog::accept();
}

void CDlgAmbrelSetting::LoadFrom(const GlbSetting& r) {
    Show(Q(r.AmbrelBarCode), Q(r.AmbrelSoftCode), Q(r.AmbrelProjPath), r.AmbrelTryWhenFailed, r.AmbrelDelay);
}

// Reads the members that accept filled, not the edit fields, so call it only after the dialog was
// accepted.
void CDlgAmbrelSetting::StoreTo(GlbSetting& r) const {
    r.AmbrelBarCode = C(m_bar);
    r.AmbrelSoftCode = C(m_soft);
    r.AmbrelProjPath = C(m_proj);
    r.AmbrelTryWhenFailed = m_tries;
    r.AmbrelDelay = m_delay;
}

CDlgExcelMesSetting::CDlgExcelMesSetting(QWidget* parent) : CDlgMesTablesSetting(true, parent) {
    auto* clear = new QPushButton(QString::fromUtf8("强制清除未完成的任务令"), this);
    clear->setObjectName(QStringLiteral("ClearBackup"));
    // The base class adds five field rows, 0 to 4, and then the OK/Cancel row at 5. Inserting at 5
    // puts this button between them; a row added to the base class means changing this number.
    static_cast<QFormLayout*>(layout())->insertRow(5, clear);
    connect(clear, &QPushButton::clicked, this, [this] { OnClearBackup(); });
}

// The Excel values have their own record fields, apart from the Ambrel ones, so switching
// manufacturer does not overwrite the other's tables.
void CDlgExcelMesSetting::LoadFrom(const GlbSetting& r) {
    Show(Q(r.BarCodeTable), Q(r.SoftCodeTable), Q(r.ProjRootPath), r.TryWhenFailed, r.Delay);
}

void CDlgExcelMesSetting::StoreTo(GlbSetting& r) const {
    r.BarCodeTable = C(m_bar);
    r.SoftCodeTable = C(m_soft);
    r.ProjRootPath = C(m_proj);
    r.TryWhenFailed = m_tries;
    r.Delay = m_delay;
}

// Acts on the disk as soon as the operator answers Yes, whether or not the dialog is later
// accepted.
void CDlgExcelMesSetting::OnClearBackup() {
    if (SettingsMessage(MB_YESNO | MB_ICONQUESTION, QString::fromUtf8("确定要清除未完成的任务令么?")) != IDYES) return;
    std::error_code ec;
    // With the error_code argument, remove reports trouble through ec instead of throwing. A file
    // that does not exist is not an error.
    std::filesystem::remove(fsx::Join(fsx::ProgramFolder(), "stamp/MESBK.abk"), ec);
    SettingsMessage(MB_OK, QString::fromUtf8("清除成功!"));
}

// ---------------------------------------------------------------- Standard MES

CDlgStdMesSetting::CDlgStdMesSetting(QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiText("Standard MES Setting"));
    setMinimumWidth(520);
    auto* form = new QFormLayout(this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("KestroPath"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    form->addRow(UiText("KestroPath:"), WithButton(m_path, browse));
    m_devType = new QComboBox(this);
    m_devType->setObjectName(QStringLiteral("DevType"));
    form->addRow(UiText("DevType:"), m_devType);
    m_demo = new QCheckBox(UiText("Demo Enable"), this);
    m_demo->setObjectName(QStringLiteral("DemoEn"));
    m_auto = new QCheckBox(UiText("Automatic Enable"), this);
    m_auto->setObjectName(QStringLiteral("AutomaticEn"));
    m_electric = new QCheckBox(UiText("Electric Inspection For Remains"), this);
    m_electric->setObjectName(QStringLiteral("ElectricInsertionCheck"));
    form->addRow(m_demo);
    form->addRow(m_auto);
    form->addRow(m_electric);
    form->addRow(OkCancel(this));
    connect(m_auto, &QCheckBox::clicked, this, [this] { OnAutomaticEnable(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString d = SettingsFolderPicker()(this, UiText("Please select Prog path"));
        if (!d.isEmpty()) m_path->setText(d);
    });
}

// Load returns 0 on success. After a failure the path field and check boxes keep their present
// state, but the device list is still filled, so the dialog stays usable.
void CDlgStdMesSetting::LoadSettings() {
    if (m_cfg.Load() != 0) {
        SettingsMessage(MB_OK | MB_ICONERROR, UiText("Load Mes Settings Failed"));
    } else {
        m_path->setText(Q(m_cfg.strKestroPath));
        m_demo->setChecked(m_cfg.nDemoEn != 0);
        m_auto->setChecked(m_cfg.nAutomaticEn != 0);
        m_electric->setChecked(m_cfg.nElectricInsertionCheck != 0);
    }
    OnAutomaticEnable();
    // Emptied first, so that loading again does not list the device types twice.
    m_devType->clear();
    ComboSink sink(m_devType);
    FillDevTypeCombo(GetDevMng().m_pOEM, sink);
    // The search needs the filled list. A stored type that is not found falls back to the first
    // item.
    const int at = FindPrefixItem(m_devType, Q(m_cfg.strDevType));
    m_devType->setCurrentIndex(at < 0 ? 0 : at);
}

// Only greys the box out; its check mark stays, and StoreAndSave still stores it while it is
// disabled.
void CDlgStdMesSetting::OnAutomaticEnable() { m_electric->setEnabled(m_auto->isChecked()); }

// Keeps the checked path and the type for StoreAndSave. The check boxes need no copy, as they are
// read from the dialog object, which still exists after it closes.
void CDlgStdMesSetting::accept() {
    const QString folder = m_path->text().trimmed();
    if (!CheckSettingText(QStringLiteral("KestroPath"), folder)) return;
    m_folder = folder;
    m_type = m_devType->currentText();
    QDialog::accept();
}

// Call it after accept, which sets m_folder and m_type. It returns 1 on success and 0 on failure,
// the opposite sense to m_cfg.Save, where 0 means success.
int CDlgStdMesSetting::StoreAndSave() {
    m_cfg.strKestroPath = C(m_folder);
    m_cfg.strDevType = C(m_type);
    m_cfg.nDemoEn = m_demo->isChecked() ? 1 : 0;
    m_cfg.nAutomaticEn = m_auto->isChecked() ? 1 : 0;
    m_cfg.nElectricInsertionCheck = m_electric->isChecked() ? 1 : 0;
    // A fresh program folder has no mes/ folder yet.
    fsx::MakeDirs(fsx::DirName(StdMesCfg::FilePath()));
    if (m_cfg.Save() == 0) return 1;
    SettingsMessage(MB_OK | MB_ICONERROR, UiText("Save Mes Settings Failed"));
    return 0;
}
