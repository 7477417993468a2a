// The windows of the Project > Option and Project > Config commands: a dialog of ours
// that hosts the form the option library (libtrelvo.so) or the driver-configuration
// library (libkadrel.so) builds into it (plugins/chipdlg/ChipDlg.h), shown modally.
#pragma once
#include <QDialog>

class CDlgOption;
class CDlgSpc;

// The host: the library's form fills Body(); Close ends the window.
class CChipDlgHost : public QDialog {
    Q_OBJECT
public:
    explicit CChipDlgHost(const QString& title, QWidget* parent = nullptr);
    QWidget* Body() const { return m_body; }
    // True when a library put a form into the body.
    bool HasForm() const;

private:
    QWidget* m_body;
};

// Builds the window of a command into host: the library's result (0 when its form is
// there). The library object must outlive the host (the form's code is the library's).
int BuildOptionWindow(CDlgOption& lib, CChipDlgHost& host);
// The Project > Config preparation: block filled with 0xFF, words at 1040 and 1052 set
// to 1, no owner, the chip and adapter of the loaded project, the callback.
int BuildConfigWindow(CDlgSpc& lib, CChipDlgHost& host);

// The commands: load, build, show modally, unload.
void RunOptionWindow(QWidget* parent);
void RunConfigWindow(QWidget* parent);
