// The "Veltra" customer MES's own settings window, opened by the MES page's Setting button:
// whether the product information is shown after a scan, after how many failures in a row
// a failed result is reported without asking, the station's default programming type and
// the FTP server of the project files. OK puts the values into the MES object and writes
// mes/veltra.ini (the password goes to mes/veltra.pwd, never into the ini in the clear);
// Cancel changes nothing.
#pragma once
#include <QDialog>

class CMESVeltraImpl;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CDlgVeltraSetting : public QDialog {
public:
    // Shows the object's values; the object outlives the dialog.
    explicit CDlgVeltraSetting(CMESVeltraImpl& mes, QWidget* parent = nullptr);
    // Checks every field (a refused one is told and the dialog stays open), then copies the
    // values into the object and saves them; a failed save is told and changes nothing.
    void accept() override;

private:
    CMESVeltraImpl& m_mes;
    QCheckBox* m_showProduct;
    QLineEdit* m_loopReport;
    QComboBox* m_curType;
    QLineEdit* m_server;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_port;
    QLineEdit* m_subDir;
};

// The Setting button's Veltra window: over the program's MES object when one was made at
// start-up, else over the values of the settings file (the window then writes the file for
// the next start). Runs through SettingsDialogRunner().
void RunVeltraSetting(QWidget* parent);
