// The task some machine types of the S handler need before they run ("SProtocal Task
// Setting"): the pass-lot size and either the adapter, tray and tape data with a start
// position (Command2) or an AutoApp task file with start positions (Command3). Its values
// can be saved to and loaded from handler task files (".htask").
#pragma once
#include <QDialog>
#include <functional>

#include "integration/handlers/SProtocolTask.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CLogMsg;

class CDlgSProtocalTask : public QDialog {
public:
    // log: where OK writes its summary (the device manager's log); may be null.
    explicit CDlgSProtocalTask(CLogMsg* log, QWidget* parent = nullptr);

    // The task text of the selected command (after OK).
    CString GetTaskString() const { return m_task.GetTaskString(); }
    const HandlerTask& Task() const { return m_task; }

    // Chooses a file: (save?, caption, filter in the "Name(*.x)|*.x||" form) -> path, empty
    // on Cancel. Tests replace it; by default the platform's file dialog.
    using FileChooser = std::function<QString(bool save, const QString& filter)>;
    static FileChooser& Chooser();
    // Runs the dialog modally (tests replace it; by default exec()).
    static std::function<int(CDlgSProtocalTask&)>& Runner();

    void SaveTaskFile();
    void LoadTaskFile();
    void accept() override;

private:
    CLogMsg* m_log;
    HandlerTask m_task;
    QComboBox* m_command = nullptr;
    QLineEdit* m_passLot = nullptr;
    QLineEdit* m_adapter = nullptr;
    QLineEdit* m_tray = nullptr;
    QLineEdit* m_tape = nullptr;
    QPushButton* m_adapterPick = nullptr;
    QPushButton* m_trayPick = nullptr;
    QPushButton* m_tapePick = nullptr;
    QCheckBox* m_tapeIn = nullptr;
    QLineEdit* m_x = nullptr;
    QLineEdit* m_y = nullptr;
    QLineEdit* m_tskPath = nullptr;
    QPushButton* m_tskPick = nullptr;
    QCheckBox* m_supplySet = nullptr;
    QCheckBox* m_okSet = nullptr;
    QCheckBox* m_ngSet = nullptr;
    QLineEdit* m_supplyX = nullptr;
    QLineEdit* m_supplyY = nullptr;
    QLineEdit* m_okX = nullptr;
    QLineEdit* m_okY = nullptr;
    QLineEdit* m_ngX = nullptr;
    QLineEdit* m_ngY = nullptr;
    QLineEdit* m_reel = nullptr;
    QLineEdit* m_passLot3 = nullptr;

    void ShowFields();
    void ReadFields();
    void EnableCommandControls();
    void PickDataFile(QLineEdit* edit, const char* filter);
};
