/*
 * Edits one HandlerTask record, m_task, through a form with a group of fields for each command.
 * ShowFields copies the record to the widgets and ReadFields copies them back; everything that
 * saves, logs or loads works on the record, so ReadFields comes first in each of those paths. The
 * selected command is the exception: it is kept in m_task.Command as the selection changes, and
 * EnableCommandControls derives from it which group can be edited. File dialogs and the modal run
 * go through replaceable functions, and results are reported through the installed prompt.
 */
#include "shell/HandlerTaskDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/LogMsg.h"
#include "platform/Prompt.h"

namespace {

// Both directions go through std::string, which Qt reads and writes as UTF-8, so the CString bytes
// are taken as UTF-8 too.
QString Q(const CString& s) { return QString::fromStdString(s.str()); }
CString C(const QString& s) { return CString(s.toStdString()); }

// With no prompt installed the message is dropped and the caller carries on.
void Tell(const char* text) {
    if (IPrompt* p = GetPrompt()) p->Ask(MB_OK, text);
}

// "Name(*.x)|*.x|All Files(*.*)|*.*||" as a file dialog's filter list.
QString DialogFilter(const QString& filter) {
    // Parts come in pairs, description then pattern, and the empty ones made by the closing "||"
    // are skipped. "Tray Data(*.Try)|*.Try|All Files(*.*)|*.*||" gives four parts, of which 0 and
    // 2 are kept: "Tray Data(*.Try);;All Files(*.*)". Qt takes the pattern from the parentheses,
    // so a description without them would lose its filter. A last part without a partner is left
    // out.
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out.join(QStringLiteral(";;"));
}

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // The validator limits typing to eight digits with an optional sign, but it lets unfinished
    // input such as an empty field or a lone "-" stand; Number turns those into 0.
    e->setValidator(new QIntValidator(-99999999, 99999999, e));
    e->setMinimumWidth(80);
    e->setMaximumWidth(110);
    return e;
}

int Number(const QLineEdit* e) { return e->text().trimmed().toInt(); }

constexpr const char* kNote =
    "注意: 如果自动化软件不支持将坐标数据保存成一个tsk文件,则选择Command2,否则选择Command3.\r\n"
    "如果选择Command3,又需要对初始芯片取放坐标进行设置，请对应设置XY位置";
constexpr const char* kTaskFilter = "HandlerTask(*.htask)|*.htask||";

}  // namespace

// Hands out a reference to one function-local object, so assigning to it replaces the chooser for
// all dialogs of the process, and for those already open too, since they look it up at each click.
CDlgSProtocalTask::FileChooser& CDlgSProtocalTask::Chooser() {
    static FileChooser chooser = [](bool save, const QString& filter) {
        return save ? QFileDialog::getSaveFileName(nullptr, QString(), QString(), DialogFilter(filter))
                    : QFileDialog::getOpenFileName(nullptr, QString(), QString(), DialogFilter(filter));
    };
    return chooser;
}

// Shared by the whole process like Chooser; whoever opens the dialog calls this function instead
// of exec() so that a replacement takes effect.
std::function<int(CDlgSProtocalTask&)>& CDlgSProtocalTask::Runner() {
    static std::function<int(CDlgSProtocalTask&)> run = [](CDlgSProtocalTask& d) { return d.exec(); };
    return run;
}

// Builds the widgets, connects them, and only then loads the stored settings and shows them. The
// log pointer is kept, not owned, and is used at OK.
CDlgSProtocalTask::CDlgSProtocalTask(CLogMsg* log, QWidget* parent) : QDialog(parent), m_log(log) {
    setWindowTitle(QStringLiteral("SProtocal Task Setting"));
    auto* top = new QVBoxLayout(this);

    auto* c2 = new QGroupBox(QStringLiteral("Command2"), this);
    auto* g2 = new QGridLayout(c2);
    // Makes one row with a text field and its pick button, and stores both through the reference
    // parameters into the members. The button's object name is the field's plus "Pick", for
    // example "TrayData" and "TrayDataPick"; widgets can be found by these names.
    auto dataRow = [this, c2, g2](int row, const QString& label, const char* name, QLineEdit*& edit,
                                  QPushButton*& pick) {
        g2->addWidget(new QLabel(label, c2), row, 0);
        edit = new QLineEdit(c2);
        edit->setObjectName(QString::fromLatin1(name));
        g2->addWidget(edit, row, 1, 1, 3);
        pick = new QPushButton(QStringLiteral("..."), c2);
        pick->setObjectName(QString::fromLatin1(name) + QStringLiteral("Pick"));
        pick->setMaximumWidth(36);
        g2->addWidget(pick, row, 4);
    };
    g2->addWidget(new QLabel(QStringLiteral("Pass Lot:"), c2), 0, 0);
    m_passLot = NumberEdit(c2, "PassLot");
    g2->addWidget(m_passLot, 0, 1);
    m_tapeIn = new QCheckBox(QStringLiteral("Tape In"), c2);
    m_tapeIn->setObjectName(QStringLiteral("TapeIn"));
    g2->addWidget(m_tapeIn, 0, 3);
    dataRow(1, QStringLiteral("Adapter Data:"), "AdapterData", m_adapter, m_adapterPick);
    dataRow(2, QStringLiteral("Tray Data:"), "TrayData", m_tray, m_trayPick);
    dataRow(3, QStringLiteral("Tape Data:"), "TapeData", m_tape, m_tapePick);
    g2->addWidget(new QLabel(QStringLiteral("X Position:"), c2), 4, 0);
    m_x = NumberEdit(c2, "XPos");
    g2->addWidget(m_x, 4, 1);
    g2->addWidget(new QLabel(QStringLiteral("Y Position:"), c2), 4, 2);
    m_y = NumberEdit(c2, "YPos");
    g2->addWidget(m_y, 4, 3);
    top->addWidget(c2);

    auto* selectRow = new QHBoxLayout;
    selectRow->addWidget(new QLabel(QStringLiteral("Select Command To Send The Task Data:"), this));
    m_command = new QComboBox(this);
    m_command->setObjectName(QStringLiteral("CommandSelect"));
    m_command->addItems({QStringLiteral("Command2"), QStringLiteral("Command3")});
    selectRow->addWidget(m_command);
    selectRow->addStretch();
    top->addLayout(selectRow);
    auto* note = new QLabel(this);
    note->setObjectName(QStringLiteral("Note"));
    note->setWordWrap(true);
    // The label needs plain line feeds, so the carriage returns of the text are taken out here.
    note->setText(QString::fromUtf8(kNote).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    top->addWidget(note);

    auto* c3 = new QGroupBox(QStringLiteral("Command3"), this);
    auto* g3 = new QGridLayout(c3);
    g3->addWidget(new QLabel(QStringLiteral("Tsk Path:"), c3), 0, 0);
    m_tskPath = new QLineEdit(c3);
    m_tskPath->setObjectName(QStringLiteral("TskPath"));
    g3->addWidget(m_tskPath, 0, 1, 1, 4);
    m_tskPick = new QPushButton(QStringLiteral("..."), c3);
    m_tskPick->setObjectName(QStringLiteral("TskPathPick"));
    m_tskPick->setMaximumWidth(36);
    g3->addWidget(m_tskPick, 0, 5);
    // Makes one start-position row: a check box and the X and Y fields it switches. The members
    // are filled through the references, so each row must be made before EnableCommandControls or
    // ShowFields runs.
    auto setRow = [c3, g3](int row, const QString& box, const char* name, const QString& xl, const QString& yl,
                           QCheckBox*& check, QLineEdit*& x, QLineEdit*& y, const char* xn, const char* yn) {
        check = new QCheckBox(box, c3);
        check->setObjectName(QString::fromLatin1(name));
        g3->addWidget(check, row, 0, 1, 2);
        g3->addWidget(new QLabel(xl, c3), row, 2);
        x = NumberEdit(c3, xn);
        g3->addWidget(x, row, 3);
        g3->addWidget(new QLabel(yl, c3), row, 4);
        y = NumberEdit(c3, yn);
        g3->addWidget(y, row, 5);
    };
    setRow(1, QStringLiteral("Supply Start Position Set"), "SupplySet", QStringLiteral("Supply X Position:"),
           QStringLiteral("Supply Y Position:"), m_supplySet, m_supplyX, m_supplyY, "SupplyX", "SupplyY");
    setRow(2, QStringLiteral("OK Start Position Set"), "OKSet", QStringLiteral("OK X Position:"),
           QStringLiteral("OK Y Position:"), m_okSet, m_okX, m_okY, "OKX", "OKY");
    setRow(3, QStringLiteral("NG Start Position Set"), "NGSet", QStringLiteral("NG X Position:"),
           QStringLiteral("NG Y Position:"), m_ngSet, m_ngX, m_ngY, "NGX", "NGY");
    g3->addWidget(new QLabel(QStringLiteral("Reel Start Position:"), c3), 4, 0, 1, 2);
    m_reel = NumberEdit(c3, "ReelStartPos");
    g3->addWidget(m_reel, 4, 3);
    g3->addWidget(new QLabel(QStringLiteral("Pass Lot:"), c3), 5, 0, 1, 2);
    m_passLot3 = NumberEdit(c3, "PassLotCmd3");
    g3->addWidget(m_passLot3, 5, 3);
    top->addWidget(c3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("Save"));
    auto* load = new QPushButton(QStringLiteral("Load"), this);
    load->setObjectName(QStringLiteral("Load"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(save);
    buttons->addWidget(load);
    buttons->addWidget(ok);
    top->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, [this] { SaveTaskFile(); });
    connect(load, &QPushButton::clicked, this, [this] { LoadTaskFile(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    // The signal activated comes only from a choice by the user, not from setCurrentIndex, so
    // ShowFields does not run this. Item 0 is command 2 and item 1 is command 3; the order of the
    // items in the box must keep to that.
    connect(m_command, qOverload<int>(&QComboBox::activated), this, [this](int item) {
        ReadFields();
        m_task.Command = item + 2;
        EnableCommandControls();
    });
    // Likewise clicked is not sent by setChecked; ShowFields therefore calls EnableCommandControls
    // itself after setting the boxes.
    for (QCheckBox* box : {m_supplySet, m_okSet, m_ngSet})
        connect(box, &QCheckBox::clicked, this, [this] { EnableCommandControls(); });
    connect(m_adapterPick, &QPushButton::clicked, this,
            [this] { PickDataFile(m_adapter, "Adapter Data(*.Adp)|*.Adp|All Files(*.*)|*.*||"); });
    connect(m_trayPick, &QPushButton::clicked, this,
            [this] { PickDataFile(m_tray, "Tray Data(*.Try)|*.Try|All Files(*.*)|*.*||"); });
    connect(m_tapePick, &QPushButton::clicked, this,
            [this] { PickDataFile(m_tape, "Tape Data(*.Rel)|*.Rel|All Files(*.*)|*.*||"); });
    // The filter is built at the click, from the extension the record holds at that moment.
    connect(m_tskPick, &QPushButton::clicked, this, [this] {
        // The full path, empty on Cancel.
        m_tskPath->setText(Chooser()(false, Q(TaskFileFilter(m_task.TaskFileExt))));
    });

    // Has to stay last: ShowFields writes to every field and needs them all made.
    m_task.LoadTaskCfg();
    ShowFields();
}

void CDlgSProtocalTask::PickDataFile(QLineEdit* edit, const char* filter) {
    // The file's title: its name without folder or extension; empty on Cancel.
    const QString path = Chooser()(false, QString::fromLatin1(filter));
    edit->setText(path.isEmpty() ? QString() : Q(DataFileTitle(path.toStdString())));
}

// Overwrites whatever is typed in the form, so a caller that wants to keep typed values runs
// ReadFields first.
void CDlgSProtocalTask::ShowFields() {
    const HandlerTask& t = m_task;
    m_passLot->setText(QString::number(t.PassLot));
    m_adapter->setText(Q(t.AdapterData));
    m_tray->setText(Q(t.TrayData));
    m_tape->setText(Q(t.TapeData));
    m_tapeIn->setChecked(t.TapeIn != 0);
    m_x->setText(QString::number(t.XPos));
    m_y->setText(QString::number(t.YPos));
    m_tskPath->setText(Q(t.TskPath));
    m_supplySet->setChecked(t.SupplySet != 0);
    m_okSet->setChecked(t.OKSet != 0);
    m_ngSet->setChecked(t.NGSet != 0);
    m_supplyX->setText(QString::number(t.SupplyX));
    m_supplyY->setText(QString::number(t.SupplyY));
    m_okX->setText(QString::number(t.OKX));
    m_okY->setText(QString::number(t.OKY));
    m_ngX->setText(QString::number(t.NGX));
    m_ngY->setText(QString::number(t.NGY));
    m_reel->setText(QString::number(t.ReelStartPos));
    m_passLot3->setText(QString::number(t.PassLotCmd3));
    // Select the command's item and read the selection back: no item gives command 1.
    m_command->setCurrentIndex(t.Command - 2 >= 0 && t.Command - 2 < m_command->count() ? t.Command - 2 : -1);
    // Command 3 selects index 1 and reads back as 3. A stored 7 would be index 5, past the two
    // items, so nothing is selected (-1) and the record's command becomes 1.
    m_task.Command = m_command->currentIndex() + 2;
    EnableCommandControls();
}

// Reads the fields of both groups, disabled ones included, so the values entered for one command
// survive a switch to the other. Texts are trimmed, and a number that does not parse becomes 0.
// Command is not read here; the combo box handler and ShowFields keep it.
void CDlgSProtocalTask::ReadFields() {
    HandlerTask& t = m_task;
    t.PassLot = Number(m_passLot);
    t.AdapterData = C(m_adapter->text().trimmed());
    t.TrayData = C(m_tray->text().trimmed());
    t.TapeData = C(m_tape->text().trimmed());
    t.TapeIn = m_tapeIn->isChecked() ? 1 : 0;
    t.XPos = Number(m_x);
    t.YPos = Number(m_y);
    t.TskPath = C(m_tskPath->text().trimmed());
    t.SupplySet = m_supplySet->isChecked() ? 1 : 0;
    t.OKSet = m_okSet->isChecked() ? 1 : 0;
    t.NGSet = m_ngSet->isChecked() ? 1 : 0;
    t.SupplyX = Number(m_supplyX);
    t.SupplyY = Number(m_supplyY);
    t.OKX = Number(m_okX);
    t.OKY = Number(m_okY);
    t.NGX = Number(m_ngX);
    t.NGY = Number(m_ngY);
    t.ReelStartPos = Number(m_reel);
    t.PassLotCmd3 = Number(m_passLot3);
}

// Works from m_task.Command and not from the combo box, so the record must be updated before this
// is called.
void CDlgSProtocalTask::EnableCommandControls() {
    // Any command other than 2 opens the Command3 group, including the 1 that stands for no
    // selection.
    const bool two = m_task.Command == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{m_passLot, m_tapeIn, m_adapter, m_tray, m_tape, m_adapterPick,
                                                      m_trayPick, m_tapePick, m_x, m_y})
        w->setEnabled(two);
    for (QWidget* w : std::initializer_list<QWidget*>{m_tskPath, m_tskPick, m_supplySet, m_okSet, m_ngSet, m_passLot3,
                                                      m_reel})
        w->setEnabled(!two);
    // A start position can be edited only while the Command3 group is open and its own box is
    // ticked; disabled fields keep their text.
    m_supplyX->setEnabled(!two && m_supplySet->isChecked());
    m_supplyY->setEnabled(!two && m_supplySet->isChecked());
    m_okX->setEnabled(!two && m_okSet->isChecked());
    m_okY->setEnabled(!two && m_okSet->isChecked());
    m_ngX->setEnabled(!two && m_ngSet->isChecked());
    m_ngY->setEnabled(!two && m_ngSet->isChecked());
}

// The record takes the typed values before the file is chosen, so it holds them even when the
// choice is cancelled. An empty result from SaveHandlerTaskFile means the save failed.
void CDlgSProtocalTask::SaveTaskFile() {
    ReadFields();
    const QString path = Chooser()(true, QString::fromLatin1(kTaskFilter));
    if (path.isEmpty()) return;
    Tell(SaveHandlerTaskFile(m_task, path.toStdString()).empty() ? "Save File Fail" : "Save File Pass");
}

void CDlgSProtocalTask::LoadTaskFile() {
    const QString path = Chooser()(false, QString::fromLatin1(kTaskFilter));
    if (path.isEmpty()) return;
    // The typed values go into the record before the load, so whatever the load leaves alone shows
    // again unchanged in ShowFields.
    ReadFields();
    // On failure the form is not refreshed: the fields stay as the user left them and the dialog
    // stays open.
    if (!LoadHandlerTaskFile(path.toStdString(), m_task)) {
        Tell("Load Task Setting Fail");
        return;
    }
    ShowFields();
    Tell("Load Task Setting Pass");
}

// Reached by the OK button, which is also the default for Enter. The fields are read first, so the
// log summary, the stored settings and the later GetTaskString all see the same values. Leaving by
// Escape or the close box goes through reject instead, and neither logs nor stores the settings.
void CDlgSProtocalTask::accept() {
    ReadFields();
    if (m_log) m_task.LogSummary(*m_log);
    m_task.SaveTaskCfg();
    QDialog::accept();
}
