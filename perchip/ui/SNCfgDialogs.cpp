/*
 * Builds and runs the windows in which an operator picks a serial-number generator, sets its index
 * range and chip name, and saves, loads, exports or queries the result. The edits are a working
 * copy: ShowValues fills them from the shared provider and remembers what was shown, and
 * CheckIndexes validates them and writes the changed ones back. Choosing a generator binds it in
 * the provider and hosts its window in the scroll view. Leaving by button, Escape or close box
 * goes through OnExit, which commits the values, preloads the generator and writes the production
 * record before the window may close. Calls out of the dialog go through hooks that get default
 * implementations when the caller leaves them empty.
 */
#include "perchip/ui/SNCfgDialogs.h"
#include "foundation/ui/UiText.h"

#include "devices/production/ProductionSetting.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/ui/SNServerDialogs.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/KeptSNConfig.h"
#include "project/ProjInfo.h"

namespace {

// Combo entry that stands for no generator. FillGenerators puts it at index 0, and SelectInCombo
// relies on that position when a name is not found.
constexpr const char* kDisable = "Disable";
// The largest number of eight digits, which matches the edits' limit of 8 characters.
constexpr uint32_t kMaxIndex = 99999999;
constexpr const char* kQueryDevice = "DMQU15050300001(Demo)";

// The reference generators under their own spelling; the library names are lower case.
QString GeneratorName(const std::string& stem) {
    // The combo text is also the name passed to LoadSNGenerator. A stem "snstep" becomes "SNStep";
    // a stem outside this table is returned as it was found.
    static const char* const known[] = {"SNStep", "SNFile", "SNScan", "SNDirFiles"};
    for (const char* k : known)
        if (QString::fromLatin1(k).compare(QString::fromStdString(stem), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(k);
    return QString::fromStdString(stem);
}

QString Text(const CString& s) { return QString::fromUtf8(s.GetString()); }

// u32 of an edit; false when it is not a number of at most 8 digits.
bool ReadU32(QLineEdit* edit, uint32_t& out) {
    // A failed parse leaves 0 in out, so a caller may ignore the result and test for 0 instead.
    // Blanks around the number are accepted: " 42 " gives 42, while "4x" or an empty edit gives 0
    // and false.
    bool ok = false;
    const qulonglong v = edit->text().trimmed().toULongLong(&ok, 10);
    out = ok && v <= 0xFFFFFFFFull ? uint32_t(v) : 0;
    return ok && v <= 0xFFFFFFFFull;
}

QString DefaultOpenFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString DefaultSaveFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

// Adds ext (".snc") when the file name has none.
QString WithExtension(const QString& path, const char* ext) {
    // An empty path means the file dialog was cancelled and must stay empty, because callers test
    // for that. Otherwise "lot1" becomes "lot1.snc", and "lot1.txt" keeps its own extension.
    if (path.isEmpty() || !fsx::Extension(path.toStdString()).empty()) return path;
    return path + QString::fromLatin1(ext);
}

bool ChipAllowsSN() {
    // Tests a flag of the chip in the project data, so the answer means something only for a
    // loaded project; OnLoad checks IsLoaded before asking.
    return (ProjInfo().m_ChipData.m_ChipInfo.nOpCfgMask & CHIPOP_SNALLOWED) != 0;
}

}  // namespace

// --- CSNCfgView ------------------------------------------------------------------------

CSNCfgView::CSNCfgView(QWidget* parent) : QScrollArea(parent), m_host(new QWidget) {
    // The host is created without a parent, and setWidget hands it to the scroll area, which
    // deletes it.
    setObjectName(QStringLiteral("SNCfgView"));
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_host->setObjectName(QStringLiteral("SNCfgHost"));
    m_host->setAutoFillBackground(true);
    QPalette pal = m_host->palette();
    // The host paints its own background in the button colour, so the area around a smaller
    // generator window looks like the dialog.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    m_host->setPalette(pal);
    setWidget(m_host);
    // The scroll area must not stretch the host: its size comes from SetExtent, and the scroll
    // bars appear when that exceeds the visible part.
    setWidgetResizable(false);
    SetExtent(100, 100);
}

// Keeps both sides at 1 or more, whatever size is passed in.
void CSNCfgView::SetExtent(int width, int height) { m_host->resize(std::max(width, 1), std::max(height, 1)); }

// --- CDlgSNCfg -------------------------------------------------------------------------

CDlgSNCfg::CDlgSNCfg(CMultiChipSN& sn, QWidget* parent, SNCfgHooks hooks)
    : QDialog(parent), m_sn(sn), m_hooks(std::move(hooks)) {
    setWindowTitle(UiText("Serial Number Config"));
    setObjectName(QStringLiteral("DlgSNCfg"));
    // Empty hooks are filled here, once, so the commands can call them without checking. The
    // lambdas capture this, which is sound because m_hooks is a member and ends with the dialog.
    if (!m_hooks.AskOpenFile) m_hooks.AskOpenFile = [this](const QString& t, const QString& f) { return DefaultOpenFile(this, t, f); };
    if (!m_hooks.AskSaveFile) m_hooks.AskSaveFile = [this](const QString& t, const QString& f) { return DefaultSaveFile(this, t, f); };
    if (!m_hooks.AskSaveTarget)
        m_hooks.AskSaveTarget = [this](QString* path) {
            // Passes on the dialog's own save hook, so a replaced AskSaveFile also serves the file
            // choice inside this window.
            CDlgSNModeSave dlg(this, m_hooks.AskSaveFile);
            dlg.exec();
            // The three outcomes are: false for cancelled, true with a path for an external file,
            // and true with an empty path for the project. OnSave depends on this distinction.
            if (dlg.Cancelled()) return false;
            *path = dlg.ExternFile() ? dlg.Path() : QString();
            return true;
        };
    if (!m_hooks.RunQuery)
        m_hooks.RunQuery = [this](CMultiChipSN& provider) {
            CDlgSNQuery dlg(provider, this);
            dlg.exec();
        };
    if (!m_hooks.RunSNDB)
        m_hooks.RunSNDB = [this](CMultiChipSN& provider, uint32_t lastIndex) {
            CDlgGenerateSNDB dlg(provider, lastIndex, this);
            dlg.exec();
        };
    if (!m_hooks.OpenTextFile) m_hooks.OpenTextFile = [](const QString& p) { QDesktopServices::openUrl(QUrl::fromLocalFile(p)); };

    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("cbGenerator"));
    m_start = new QLineEdit(this);
    m_total = new QLineEdit(this);
    m_chip = new QLineEdit(this);
    m_program = new QLineEdit(this);
    m_start->setObjectName(QStringLiteral("edStartIndex"));
    m_total->setObjectName(QStringLiteral("edTotalNumber"));
    m_chip->setObjectName(QStringLiteral("edChipName"));
    m_program->setObjectName(QStringLiteral("edIndexToProgram"));
    // 1. At most 8 characters in the three numbers.
    for (QLineEdit* e : {m_start, m_total, m_program}) e->setMaxLength(8);
    m_chip->setMaxLength(95);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(UiText("SN Generator:"), this), 0, 0);
    top->addWidget(m_combo, 0, 1);
    top->addWidget(new QLabel(UiText("Chip Name:"), this), 0, 2);
    top->addWidget(m_chip, 0, 3);
    top->addWidget(new QLabel(UiText("Start Index:"), this), 1, 0);
    top->addWidget(m_start, 1, 1);
    top->addWidget(new QLabel(UiText("Total Number:"), this), 1, 2);
    top->addWidget(m_total, 1, 3);
    top->addWidget(new QLabel(UiText("Index to Program:"), this), 2, 0);
    top->addWidget(m_program, 2, 1);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);

    // 2. The hosted view inside the group "SN Setting".
    auto* group = new QGroupBox(UiText("SN Setting"), this);
    group->setObjectName(QStringLiteral("gbSNSetting"));
    m_view = new CSNCfgView(group);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(m_view);
    m_view->setMinimumSize(420, 260);

    const auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(UiText(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default, so Enter could click one of them. This goes
        // together with keyPressEvent, which swallows Enter.
        b->setAutoDefault(false);
        return b;
    };
    m_save = button("Save", "btnSave");
    m_query = button("Query", "btnQuery");
    m_ser = button("Get SER", "btnGetSER");
    m_load = button("Load", "btnLoad");
    m_sndb = button("SNDB", "btnSNDB");
    m_exit = button("Exit", "btnExit");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_save, m_load, m_query, m_ser, m_sndb}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_exit);

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(group, 1);
    // The button row has to stay the last item of this layout, since ApplyUserMode finds it by
    // that position.
    main->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_query, &QPushButton::clicked, this, [this] { OnQuery(); });
    connect(m_ser, &QPushButton::clicked, this, [this] { OnGetSER(); });
    connect(m_load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(m_sndb, &QPushButton::clicked, this, [this] { OnSNDB(); });
    connect(m_exit, &QPushButton::clicked, this, [this] { OnExit(); });

    // 3. The provider's values; 4. the generators, the provider's selected and hosted.
    ShowValues();
    // Order matters: the list must be filled before the bound generator can be selected. The
    // explicit OnSelectGenerator call then hosts its window, as SelectInCombo sends no signal. If
    // the bound name is not in the list, the combo falls to "Disable" and that call resets the
    // provider.
    FillGenerators();
    SelectInCombo(Text(m_sn.GetGeneratorName()));
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] { OnSelectGenerator(); });
    OnSelectGenerator();
    // 5. User mode: only Load and Confirm.
    m_userMode = GetProfileInt(GlbSetting::CfgPath(), "SNCfg", "SNMode", 0) == 1;
    if (m_userMode) ApplyUserMode();
    // 6.
    ShowValues();
    resize(640, 480);
}

// The child widgets are deleted by the base destructor, after this body. The provider outlives the
// dialog and would otherwise keep a pointer to a destroyed host.
CDlgSNCfg::~CDlgSNCfg() {
    // The generator stays bound for the jobs; its window goes with the view.
    m_sn.Context().hostWindow = nullptr;
}

void CDlgSNCfg::ApplyUserMode() {
    for (QPushButton* b : {m_ser, m_query, m_save, m_sndb}) b->hide();
    // The edits are only disabled, and still hold what ShowValues wrote. CheckIndexes on exit
    // therefore finds nothing changed and takes the provider's current numbers. Disabling the view
    // also disables the widgets hosted in it.
    for (QWidget* w : {static_cast<QWidget*>(m_start), static_cast<QWidget*>(m_total), static_cast<QWidget*>(m_chip),
                       static_cast<QWidget*>(m_program), static_cast<QWidget*>(m_combo), static_cast<QWidget*>(m_view)})
        w->setEnabled(false);
    CString lang;
    GlbSetting::ReadCurLang(lang);
    m_exit->setText(lang.CompareNoCase("English") == 0 ? QStringLiteral("Confirm") : QStringLiteral("确定"));
    // Load left of the centre, Confirm right of it.
    auto* row = static_cast<QHBoxLayout*>(layout()->itemAt(layout()->count() - 1)->layout());
    row->removeWidget(m_load);
    row->removeWidget(m_exit);
    while (QLayoutItem* item = row->takeAt(0)) delete item;
    row->addStretch(1);
    row->addWidget(m_load);
    row->addSpacing(m_load->sizeHint().width());
    row->addWidget(m_exit);
    row->addStretch(1);
    m_exit->setMinimumWidth(m_load->sizeHint().width());
}

// Lists the libraries in the program folder's "sngen" directory, sorted by file name, after the
// "Disable" entry. Signals are blocked so that clearing and filling the combo cannot run the
// selection step.
void CDlgSNCfg::FillGenerators() {
    m_combo->blockSignals(true);
    m_combo->clear();
    m_combo->addItem(QString::fromLatin1(kDisable));
    std::vector<std::string> names = fsx::ListDir(fsx::Join(fsx::ProgramFolder(), "sngen"));
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
        // Takes names of the form lib<stem>.so with a stem of at least one character; "lib.so" has
        // length 6 and is skipped. For "libsnstep.so", length 12, substr(3, 6) gives "snstep",
        // listed as "SNStep".
        if (file.size() <= 6 || file.rfind("lib", 0) != 0 || file.substr(file.size() - 3) != ".so") continue;
        m_combo->addItem(GeneratorName(file.substr(3, file.size() - 6)));
    }
    m_combo->blockSignals(false);
}

// Changes the selection without running OnSelectGenerator, which could reset the provider. Callers
// do their own binding or hosting afterwards. The match ignores case, and an unknown name selects
// entry 0, "Disable".
void CDlgSNCfg::SelectInCombo(const QString& name) {
    m_combo->blockSignals(true);
    int i = m_combo->findText(name, Qt::MatchFixedString);
    m_combo->setCurrentIndex(i < 0 ? 0 : i);
    m_combo->blockSignals(false);
}

// Copies the provider's values into the edits and the working members, and records them as the
// baseline for CheckIndexes. It discards unsaved typing, so it belongs after a load, a reset or a
// completed write-back.
void CDlgSNCfg::ShowValues() {
    m_startIndex = m_sn.GetStartIndex();
    m_totalNum = m_sn.GetTotalNum();
    m_programIndex = m_sn.GetProgramIndex();
    m_start->setText(QString::number(m_startIndex));
    m_total->setText(QString::number(m_totalNum));
    m_program->setText(QString::number(m_programIndex));
    m_chip->setText(QString::fromUtf8(m_sn.Context().chipName));
    m_shownStart = m_startIndex;
    m_shownTotal = m_totalNum;
    m_shownProgram = m_programIndex;
    // Taken back from the edit rather than from the provider, so that the later comparison is
    // against exactly the text the edit holds after its length limit.
    m_shownChip = m_chip->text();
}

void CDlgSNCfg::ReadControls() {
    const bool startOk = ReadU32(m_start, m_startIndex);
    const bool totalOk = ReadU32(m_total, m_totalNum);
    ReadU32(m_program, m_programIndex);
    if (!startOk || m_startIndex < 1 || m_startIndex > kMaxIndex || !totalOk || m_totalNum < 1 || m_totalNum > kMaxIndex)
        MessageBox(MB_OK | MB_ICONWARNING, "Please enter an integer between 1 and %u.", kMaxIndex);
}

// Loads the named generator into the provider and then puts its window into the view. The result
// tells whether the load succeeded; if only the hosting fails, the view keeps its extent and the
// result is still true.
bool CDlgSNCfg::BindAndHost(const QString& name) {
    if (!m_sn.LoadSNGenerator(name.toUtf8().constData())) {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "Load SN generator failed");
        return false;
    }
    // Cleared first so that a previous generator's size cannot be taken for the new one. A side
    // still at 0 becomes 100: a reported 640 x 0 gives an extent of 640 x 100.
    m_sn.Context().windowWidth = m_sn.Context().windowHeight = 0;
    if (m_sn.HostGeneratorWindow(m_view->Host()) == 0)
        m_view->SetExtent(std::max(m_sn.Context().windowWidth, 100), std::max(m_sn.Context().windowHeight, 100));
    return true;
}

void CDlgSNCfg::OnSelectGenerator() {
    // Copied before Reset, so that the chip name survives a change of generator and can be set
    // again.
    const std::string chip = m_sn.Context().chipName;
    const QString name = m_combo->currentText();
    const QString bound = Text(m_sn.GetGeneratorName());
    // A different name means a real change: the provider is reset, the edits are refilled from it,
    // and the new generator is bound unless "Disable" was chosen. The comparison ignores case, so
    // a spelling difference alone does not cause a reset.
    if (name.compare(bound, Qt::CaseInsensitive) != 0) {
        m_sn.Reset();
        m_sn.SetChipName(chip.c_str());
        ShowValues();
        m_view->SetExtent(100, 100);
        if (name != QLatin1String(kDisable)) BindAndHost(name);
    } else if (name != QLatin1String(kDisable)) {
        // The bound generator stays bound (a job may be fetching from it): only its window
        // is hosted here, under the provider's lock.
        m_sn.Context().windowWidth = m_sn.Context().windowHeight = 0;
        if (m_sn.HostGeneratorWindow(m_view->Host()) == 0)
            m_view->SetExtent(std::max(m_sn.Context().windowWidth, 100), std::max(m_sn.Context().windowHeight, 100));
    }
}

// Checks everything before writing anything, so a refusal leaves the provider as it was. Exit,
// Save and Get SER stop their work when this returns false.
bool CDlgSNCfg::CheckIndexes() {
    ReadControls();
    // What the operator did not change is taken from the provider as it is now.
    const bool rangeChanged = m_startIndex != m_shownStart || m_totalNum != m_shownTotal;
    const bool programChanged = m_programIndex != m_shownProgram;
    // Example: the window showed Index to Program 5 and a job has moved the provider to 8. An
    // untouched edit still reads 5, equals the shown value, and is replaced by 8. Start Index and
    // Total Number are treated as one pair: changing either takes both from the edits.
    if (!rangeChanged) {
        m_startIndex = m_sn.GetStartIndex();
        m_totalNum = m_sn.GetTotalNum();
    }
    if (!programChanged) m_programIndex = m_sn.GetProgramIndex();
    // An Index to Program equal to Start Index is accepted.
    if (m_programIndex < m_startIndex) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, The Index to Program must larger than Start Index");
        return false;
    }
    // Added in 64 bits, so the sum of two 32-bit values cannot wrap round and slip under the
    // limit.
    if (uint64_t(m_startIndex) + m_totalNum > kSNIndexLimit) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, The Start Index add the Total Number should less 100000000");
        return false;
    }
    // The second test covers a job that has meanwhile reached the very number the operator typed;
    // the queue then needs no update. UpdateReuseQueue is called before SetProgramIndex, while the
    // provider still has its old index.
    if (programChanged && m_programIndex != m_sn.GetProgramIndex()) {
        Log(LOG_WARNING, "%s", "Program Index is changed manually, Check whether reuse queue need to be modified");
        m_sn.UpdateReuseQueue(m_programIndex);
    }
    if (m_chip->text() != m_shownChip) m_sn.SetChipName(m_chip->text().left(95).toUtf8().constData());
    if (rangeChanged) m_sn.SetRange(m_startIndex, m_totalNum);
    if (programChanged) m_sn.SetProgramIndex(m_programIndex);
    // What was written is what the window shows from now on.
    ShowValues();
    return true;
}

// Each early return keeps the window open with its values, so the operator can correct them and
// try again. With no generator bound there is nothing to commit and the window closes at once.
void CDlgSNCfg::OnExit() {
    if (m_sn.IsGeneratorBound()) {
        // The steps build on each other: the indexes are stored first, then the values of the
        // generator's own controls, and only then is the generator preloaded.
        if (!CheckIndexes()) return;
        if (!m_sn.SaveSNGerCtrlsValue()) return;
        if (m_sn.CallPreLoad() != 0) {
            MessageBox(MB_OK | MB_ICONERROR, "%s", "Preloading SN module failed, Please Check!");
            return;
        }
        CProjInfo& proj = ProjInfo();
        if (ChipAllowsSN())
            Log(LOG_NORMAL, "SN Generator [%s] is enabled, Start Index=%d, Total Number=%d, Idx to Program=%d",
                m_sn.GetGeneratorName().GetString(), int(m_startIndex), int(m_totalNum), int(m_programIndex));
        else
            Log(LOG_WARNING, "%s", "SN program is not support on this chip");
        // The production record of the committed configuration (needs the SN server).
        CSerial first;
        // Stays empty when no project is loaded or the query yields no data; the record is created
        // in either case.
        std::vector<uint8_t> sample;
        if (proj.IsLoaded() && m_sn.QuerySN(m_sn.GetProgramIndex(), first) > 0)
            sample.assign(first.GetBuffer(), first.GetBuffer() + first.GetLength());
        // "UIDEn" of the record: whether the server's records carry the chips' UIDs.
        sndata::CreateSNDataFile(sndata::ProductionRecord(), proj.IsLoaded(), m_sn.GetGeneratorName(),
                                 proj.m_ChipData.m_ChipInfo.strChipName, proj.m_ChipData.m_ChipInfo.strAdapter,
                                 sndata::ChecksumText(proj.m_ChipOption.m_bufferChecksum, ""), sample,
                                 ProductionSetting().SNEnableUid == 1);
    }
    QDialog::accept();
}

// QDialog calls reject for both Escape and the close box. If OnExit refuses, the dialog remains
// visible and the close is ignored. A successful exit ends through accept, so this way out also
// reports Accepted.
void CDlgSNCfg::reject() { OnExit(); }

void CDlgSNCfg::keyPressEvent(QKeyEvent* e) {
    // Enter does nothing here; Escape ends in Exit (reject).
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e);
}

void CDlgSNCfg::OnSave() {
    if (m_combo->currentText() == QLatin1String(kDisable)) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, Please select a sn generator first");
        return;
    }
    if (m_startIndex == 0) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, the Start Index must >=1");
        return;
    }
    if (m_totalNum == 0) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, the Total Number must >=1");
        return;
    }
    QString file;
    // A true result with an empty file means the operator chose the project, not that the choice
    // was cancelled.
    if (!m_hooks.AskSaveTarget(&file)) return;
    // Kept with the loaded project: a file of the project's own that also records the
    // progress, bound again when the project is loaded (after a restart too). Without a
    // project the configuration lives in memory only, and the operator is told so.
    CProjInfo& proj = ProjInfo();
    const bool withProject = file.isEmpty() && proj.IsLoaded();
    // Three targets: the external file as given, the project's kept file, or the plain name
    // "Project" when the project was chosen but none is loaded.
    std::string path = file.isEmpty() ? std::string("Project") : file.toStdString();
    if (withProject) {
        path = KeptSNCPath(proj.m_strProjName);
        // Creates the folder for the kept file before SaveSNCFile writes into it.
        fsx::MakeDirs(fsx::DirName(path));
    }
    // The short-circuit fixes the order: nothing is saved with refused indexes, and the break
    // point is stored only after the configuration itself. A refusal in CheckIndexes also leads to
    // the failure message below.
    const bool ok = CheckIndexes() && m_sn.SaveSNCFile(path.c_str()) && m_sn.SaveBreakPoint();
    if (ok && withProject) Log(LOG_NORMAL, "SN config of project %s saved in %s", proj.m_strProjName.GetString(), path.c_str());
    if (ok && file.isEmpty() && !withProject) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s",
                   tr("Save SN config successfully\nNo project is loaded: this configuration lasts only until the program "
                      "ends. Load the project first, or save it in an extern file, to keep it.")
                       .toStdString()
                       .c_str());
        return;
    }
    MessageBox(MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR), "%s",
               ok ? "Save SN config successfully" : "Save SN config failed");
}

void CDlgSNCfg::OnQuery() {
    if (!m_sn.IsGeneratorBound()) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Please select a sn generator first");
        return;
    }
    // Preloads before each opening of the query window, as OnExit does before committing; a
    // non-zero result means failure.
    if (m_sn.CallPreLoad() != 0) {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "SN Module PreLoad Failed");
        return;
    }
    m_hooks.RunQuery(m_sn);
}

void CDlgSNCfg::OnGetSER() {
    const QString path =
        WithExtension(m_hooks.AskSaveFile(UiText("Get SER"), UiText("SN Configure File (*.ser)")), ".ser");
    if (path.isEmpty()) return;
    // The provider's values and break point are brought up to date first, so that the export works
    // from what the edits show. If one of these steps fails, no SER file is written.
    if (!CheckIndexes() || !m_sn.SaveSNCFile("") || !m_sn.SaveBreakPoint()) return;
    if (m_sn.ExportSERFile(path.toUtf8().constData())) {
        m_hooks.OpenTextFile(path);
        MessageBox(MB_OK | MB_ICONINFORMATION, "%s", "Save SER file successfully");
    } else {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "Sorry, Save SER file failed");
    }
}

void CDlgSNCfg::OnLoad() {
    const QString path = m_hooks.AskOpenFile(UiText("Load"), UiText("SN Config File (*.snc)"));
    if (path.isEmpty()) return;
    // 1. A failed load may have reset or replaced the provider's generator.
    if (!m_sn.LoadSNCFile(path.toUtf8().constData())) {
        // When the combo and the provider no longer agree, OnSelectGenerator takes its reset
        // branch and binds the combo's choice again. If they still agree, nothing is touched.
        if (m_combo->currentText().compare(Text(m_sn.GetGeneratorName()), Qt::CaseInsensitive) != 0) OnSelectGenerator();
        return;
    }
    // 2. The file's values and generator.
    ShowValues();
    const QString gen = Text(m_sn.GetGeneratorName());
    SelectInCombo(gen);
    if (!BindAndHost(gen)) return;
    // 3. The loaded project's chip must take serial numbers, and be the file's chip.
    CProjInfo& proj = ProjInfo();
    // Without a loaded project there is no chip to compare with, and the loaded configuration is
    // kept.
    if (!proj.IsLoaded()) return;
    bool keep = true;
    if (!ChipAllowsSN()) {
        Log(LOG_ERROR, "%s", "SN program is not support on this chip");
        keep = MessageBox(MB_YESNO | MB_ICONWARNING, "%s",
                          "工程中的驱动不支持序列号的烧录，不能进行序列号的烧录,是否继续?") == IDYES;
    }
    const CString fileChip(m_sn.Context().chipName);
    // Asked only if the first question was not refused, so one refusal is enough.
    if (keep && fileChip != proj.m_ChipData.m_ChipInfo.strChipName)
        keep = MessageBox(MB_YESNO | MB_ICONWARNING,
                          "The SNC belong to %s is not match with the project opened , Do you want to continue?",
                          fileChip.GetString()) == IDYES;
    // Refusal undoes the load: the provider is reset, and the edits, combo and view go back to the
    // state without a generator. What was configured before the load is not restored.
    if (!keep) {
        m_sn.Reset();
        ShowValues();
        SelectInCombo(QString::fromLatin1(kDisable));
        m_view->SetExtent(100, 100);
    }
}

void CDlgSNCfg::OnSNDB() {
    if (m_combo->currentText() == QLatin1String(kDisable)) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, Please select a sn generator first");
        return;
    }
    ReadControls();
    // The count is placed in the shared client manager before the window opens, and is also passed
    // to it as the last index.
    CSNClientMng::GetInstance().TotalCount = m_totalNum;
    m_hooks.RunSNDB(m_sn, m_totalNum);
}

// --- CDlgSNModeSave --------------------------------------------------------------------

CDlgSNModeSave::CDlgSNModeSave(QWidget* parent, std::function<QString(const QString&, const QString&)> askSaveFile)
    : QDialog(parent), m_askSaveFile(std::move(askSaveFile)) {
    setWindowTitle(UiText("SN Config Save"));
    if (!m_askSaveFile) m_askSaveFile = [this](const QString& t, const QString& f) { return DefaultSaveFile(this, t, f); };
    m_inProject = new QRadioButton(UiText("Save in current project"), this);
    m_inFile = new QRadioButton(UiText("Save in extern file"), this);
    m_path = new QLineEdit(this);
    m_path->setMinimumWidth(320);
    m_extern = new QPushButton(UiText("Extern File"), this);
    auto* ok = new QPushButton(UiText("Ok"), this);
    auto* cancel = new QPushButton(UiText("Cancel"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_inProject, 0, 0, 1, 2);
    grid->addWidget(m_inFile, 1, 0, 1, 2);
    grid->addWidget(m_path, 2, 0);
    grid->addWidget(m_extern, 2, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    grid->addLayout(row, 3, 0, 1, 2);
    // Any stored value other than "Project" preselects the external file; a missing entry counts
    // as "Project".
    const bool inProject = CString(GetProfileString(GlbSetting::CfgPath(), "SNCfg", "SaveSNCfg", "Project")) == "Project";
    (inProject ? m_inProject : m_inFile)->setChecked(true);
    // Set by hand because the radio buttons are connected only after the initial choice was made.
    // Later changes are followed by the toggled handlers.
    m_extern->setEnabled(!inProject);
    for (QRadioButton* r : {m_inProject, m_inFile})
        connect(r, &QRadioButton::toggled, this, [this] { m_extern->setEnabled(m_inFile->isChecked()); });
    connect(m_extern, &QPushButton::clicked, this, [this] { OnExternFile(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool CDlgSNModeSave::ExternFile() const { return m_inFile->isChecked(); }
QString CDlgSNModeSave::Path() const { return m_path->text(); }

void CDlgSNModeSave::OnExternFile() {
    // A cancelled file dialog returns an empty name and so clears the edit; accept then refuses
    // until a path is chosen or typed.
    m_path->setText(WithExtension(m_askSaveFile(UiText("Extern File"), UiText("SN Config File (*.snc)")), ".snc"));
}

void CDlgSNModeSave::accept() {
    // Refuses to close without a path, so an external choice cannot reach OnSave as an empty
    // string, which there means the project. The temporary CLogMsg is needed because this class,
    // unlike the other dialogs, does not derive from it.
    if (ExternFile() && Path().isEmpty()) {
        CLogMsg().MessageBox(MB_OK | MB_ICONWARNING, "%s", "Please select a file to save the configure");
        return;
    }
    // The flag starts as true and is cleared only here, so closing the window in any other way
    // counts as cancelled.
    m_cancelled = false;
    QDialog::accept();
}

void CDlgSNModeSave::reject() {
    m_cancelled = true;
    QDialog::reject();
}

// --- CDlgSNQuery -----------------------------------------------------------------------

CDlgSNQuery::CDlgSNQuery(CMultiChipSN& sn, QWidget* parent) : QDialog(parent), m_sn(sn) {
    setWindowTitle(UiText("SN Query"));
    m_index = new QLineEdit(QStringLiteral("1"), this);
    m_index->setObjectName(QStringLiteral("edSNIndex"));
    m_group = new QLineEdit(this);
    m_group->setReadOnly(true);
    auto* box = new QGroupBox(UiText("SN Queried"), this);
    m_result = new QPlainTextEdit(box);
    m_result->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    m_result->setFont(mono);
    m_result->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* bl = new QVBoxLayout(box);
    bl->addWidget(m_result);
    auto* query = new QPushButton(UiText("Query"), this);
    auto* exit = new QPushButton(UiText("Exit"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(UiText("SN Index:"), this), 0, 0);
    grid->addWidget(m_index, 0, 1);
    grid->addWidget(new QLabel(UiText("SN Group:"), this), 0, 2);
    grid->addWidget(m_group, 0, 3);
    grid->addWidget(box, 1, 0, 1, 4);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(query);
    row->addWidget(exit);
    grid->addLayout(row, 2, 0, 1, 4);
    connect(query, &QPushButton::clicked, this, [this] { OnQuery(); });
    connect(exit, &QPushButton::clicked, this, [this] { accept(); });
    resize(560, 420);
}

// The text edit returns its lines separated by a plain line feed, not by the CR LF pairs that
// FormatSNQuery writes.
QString CDlgSNQuery::ResultText() const { return m_result->toPlainText(); }

// Walks the buffer with a single position and checks the remaining length before each read, so
// truncated data ends the listing early instead of being read past its end. The heading shows the
// declared group count even if fewer groups follow.
QString FormatSNQuery(const uint8_t* data, uint32_t length) {
    QStringList lines;
    const auto add = [&lines](const QString& line) {
        // A line longer than 2046 characters is left out whole, not shortened.
        if (line.size() <= 2046) lines << line;
    };
    uint32_t pos = 0;
    // The position moves only over bytes already checked, so it never passes length and the
    // unsigned subtraction cannot wrap.
    const auto left = [&](uint32_t n) { return length - pos >= n; };
    const auto u32 = [&] {
        uint32_t v = 0;
        // Least significant byte first: the bytes 01 02 00 00 give 0x0201, which is 513. The
        // caller must have checked that 4 bytes are left.
        for (int i = 0; i < 4; ++i) v |= uint32_t(data[pos + i]) << (8 * i);
        pos += 4;
        return v;
    };
    // Fewer than 4 bytes count as zero groups, so an empty buffer is not read and gives just the
    // heading and closing lines.
    const uint32_t groups = left(4) ? u32() : 0;
    add(QStringLiteral("===================SN Total Group:%1==================").arg(groups));
    // 12 bytes are a group's fixed header, the 8-byte address and the 4-byte size. If the data is
    // shorter than that size, the group is dropped without a line of its own.
    for (uint32_t g = 0; g < groups && left(12); ++g) {
        const uint64_t address = uint64_t(u32()) | (uint64_t(u32()) << 32);
        const uint32_t size = u32();
        if (!left(size)) break;
        add(QStringLiteral("<---Group%1: StartAddress=0x%2,Size=0x%3---->")
                .arg(g + 1)
                .arg(QString::number(qulonglong(address), 16).toUpper())
                .arg(QString::number(size, 16).toUpper()));
        // Up to 255 bytes are listed in rows of 16. A size of 20 gives one row of 16 and one of 4;
        // with 32 the second row is completed inside the loop and no empty line follows.
        if (size < 256) {
            QString line;
            for (uint32_t i = 0; i < size; ++i) {
                line += QStringLiteral("%1 ").arg(data[pos + i], 2, 16, QLatin1Char('0')).toUpper();
                if (i % 16 == 15) {
                    add(line);
                    line.clear();
                }
            }
            if (!line.isEmpty()) add(line);
        } else {
            // Larger groups are reduced to a 32-bit byte sum in 8 hex digits: 256 bytes of 01 show
            // as 00000100.
            uint32_t sum = 0;
            for (uint32_t i = 0; i < size; ++i) sum += data[pos + i];
            add(QStringLiteral("DataSize>256Bytes, Only Show ByteSum=0x%1").arg(QStringLiteral("%1").arg(sum, 8, 16, QLatin1Char('0')).toUpper()));
        }
        pos += size;
    }
    add(QStringLiteral("====================================================="));
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void CDlgSNQuery::OnQuery() {
    uint32_t index = 0;
    ReadU32(m_index, index);
    // Also catches text that is not a number, since ReadU32 delivers 0 for it.
    if (index == 0) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, SN Index must >=1");
        return;
    }
    // The serial number is fetched for the fixed demo device name, and the same name is then put
    // into the context, with socket 0, before the query runs.
    if (m_sn.FetchScannedSN(kQueryDevice, 0) != 0) {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "Fetch SN failed");
        return;
    }
    SNGenContext& ctx = m_sn.Context();
    std::snprintf(ctx.devText, sizeof ctx.devText, "%s", kQueryDevice);
    ctx.socket = 0;
    // Cleared before the query, so a failure does not leave the previous index's result on
    // display.
    m_result->clear();
    CSerial data;
    if (m_sn.QuerySN(index, data) < 0) {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "Query SN failed");
        return;
    }
    m_result->setPlainText(FormatSNQuery(data.GetBuffer(), data.GetLength()));
}

void RunSNConfigDialog(QWidget* parent) {
    // The dialog lives on the stack for the length of the modal loop, while the provider it refers
    // to is the process's own and keeps the committed configuration afterwards.
    CDlgSNCfg dlg(TheSNProvider(), parent);
    dlg.exec();
}
