// The serial-number configuration windows over the project's provider (CMultiChipSN):
// CDlgSNCfg (generator, range, chip name, the generator's own window hosted in
// CSNCfgView; save, load, query, SER export), CDlgSNModeSave (where to save) and
// CDlgSNQuery (one index's serial number as text). All run on the GUI thread; questions
// and refusals go through the prompt interface (platform/Prompt.h), so a test answers them.
#pragma once
#include <QDialog>
#include <QScrollArea>
#include <functional>

#include "foundation/LogMsg.h"

class CMultiChipSN;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QPlainTextEdit;

// The scroll view that hosts a generator's window: Host() is the widget handed to the
// generator (SNGenContext::hostWindow); its size follows the generator's window.
class CSNCfgView : public QScrollArea, public CLogMsg {
    Q_OBJECT
public:
    explicit CSNCfgView(QWidget* parent = nullptr);
    QWidget* Host() const { return m_host; }
    // The scroll extent: the generator window's size (100 x 100 until one is hosted).
    void SetExtent(int width, int height);

private:
    QWidget* m_host;
};

// What the dialogs ask outside themselves; tests replace these.
struct SNCfgHooks {
    // A file to open (empty: cancelled).
    std::function<QString(const QString& title, const QString& filter)> AskOpenFile;
    // A file to save, overwriting confirmed (empty: cancelled).
    std::function<QString(const QString& title, const QString& filter)> AskSaveFile;
    // Where to save: false when cancelled; *path the external file, or empty for the project.
    std::function<bool(QString* path)> AskSaveTarget;
    // The query window over the provider.
    std::function<void(CMultiChipSN&)> RunQuery;
    // The database generator over the provider, up to the last index.
    std::function<void(CMultiChipSN&, uint32_t lastIndex)> RunSNDB;
    // Shows an exported text file.
    std::function<void(const QString& path)> OpenTextFile;
};

class CDlgSNCfg : public QDialog, public CLogMsg {
    Q_OBJECT
public:
    explicit CDlgSNCfg(CMultiChipSN& sn, QWidget* parent = nullptr, SNCfgHooks hooks = {});
    ~CDlgSNCfg() override;

    // The buttons' commands (tests call them as a click would).
    void OnSave();
    void OnLoad();
    void OnQuery();
    void OnGetSER();
    void OnSNDB();
    void OnExit();
    // The combo's selection step.
    void OnSelectGenerator();
    // The index check of Exit, Save and Get SER: true when the values were stored.
    bool CheckIndexes();
    bool UserMode() const { return m_userMode; }

    QComboBox* GeneratorCombo() const { return m_combo; }
    QLineEdit* StartEdit() const { return m_start; }
    QLineEdit* TotalEdit() const { return m_total; }
    QLineEdit* ProgramEdit() const { return m_program; }
    QLineEdit* ChipEdit() const { return m_chip; }
    CSNCfgView* View() const { return m_view; }

    void reject() override;  // Escape and the close box end in Exit

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void FillGenerators();
    void SelectInCombo(const QString& name);
    void ShowValues();
    // Reads the three numbers (range message for Start Index and Total Number).
    void ReadControls();
    bool BindAndHost(const QString& name);
    void ApplyUserMode();

    CMultiChipSN& m_sn;
    SNCfgHooks m_hooks;
    // The values the window showed (on opening, or after a load): Exit writes back only what
    // the operator changed, so numbers a job took meanwhile are never handed out again.
    uint32_t m_shownStart = 0, m_shownTotal = 0, m_shownProgram = 0;
    QString m_shownChip;
    CSNCfgView* m_view;
    QComboBox* m_combo;
    QLineEdit* m_start;
    QLineEdit* m_total;
    QLineEdit* m_chip;
    QLineEdit* m_program;
    QPushButton* m_save;
    QPushButton* m_query;
    QPushButton* m_ser;
    QPushButton* m_load;
    QPushButton* m_sndb;
    QPushButton* m_exit;
    uint32_t m_startIndex = 1, m_totalNum = 1, m_programIndex = 1;
    bool m_userMode = false;
};

class CDlgSNModeSave : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSNModeSave(QWidget* parent = nullptr,
                            std::function<QString(const QString&, const QString&)> askSaveFile = {});
    bool ExternFile() const;
    QString Path() const;
    bool Cancelled() const { return m_cancelled; }
    void OnExternFile();
    void accept() override;
    void reject() override;

    QRadioButton* ProjectRadio() const { return m_inProject; }
    QRadioButton* FileRadio() const { return m_inFile; }
    QPushButton* ExternButton() const { return m_extern; }
    QLineEdit* PathEdit() const { return m_path; }

private:
    std::function<QString(const QString&, const QString&)> m_askSaveFile;
    QRadioButton* m_inProject;
    QRadioButton* m_inFile;
    QLineEdit* m_path;
    QPushButton* m_extern;
    bool m_cancelled = true;
};

class CDlgSNQuery : public QDialog, public CLogMsg {
    Q_OBJECT
public:
    explicit CDlgSNQuery(CMultiChipSN& sn, QWidget* parent = nullptr);
    void OnQuery();
    QLineEdit* IndexEdit() const { return m_index; }
    QString ResultText() const;

private:
    CMultiChipSN& m_sn;
    QLineEdit* m_index;
    QLineEdit* m_group;
    QPlainTextEdit* m_result;
};

// The result text of a query: the serial-number data (u32 group count; per group u64
// address, u32 size, bytes) as the query window shows it.
QString FormatSNQuery(const uint8_t* data, uint32_t length);

// Opens the configuration over the process's provider (the main frame's command).
void RunSNConfigDialog(QWidget* parent);
