// The small windows of the demo client: the log window, the information window and the
// About box, and the one way its windows show a message box or a long text (tests put
// hooks there; by default they are modal Qt windows).
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "platform/Prompt.h"

class QListWidget;
class QPlainTextEdit;

namespace democlient {

// style: MB_OK or MB_YESNO; the answer IDOK, IDYES or IDNO.
using MessageHook = std::function<int(const QString& text, unsigned style)>;
using InfoHook = std::function<void(const QString& text)>;
void SetMessageHook(MessageHook hook);   // empty: the Qt message box
void SetInfoHook(InfoHook hook);         // empty: the information window
int MessageBox(QWidget* parent, const std::string& text, unsigned style = MB_OK);
void ShowInfo(QWidget* parent, const std::string& text);

// Runs work (a command to a server, its start or stop) on a thread of its own and returns
// its result; meanwhile the window's event loop goes on (it paints, its timers run, the
// servers' callbacks reach it), and hold, when given, is disabled so its buttons cannot
// send another command until this one is answered.
long RunOffWindowThread(QWidget* hold, const std::function<long()>& work);

// The log window: a pop-up list of every line the main window and the site panels log,
// in arrival order. It keeps receiving lines while hidden.
class CDlgLog : public QDialog {
    Q_OBJECT
public:
    explicit CDlgLog(QWidget* parent = nullptr);
    // On the GUI thread: the line with the local time in front is appended by a queued
    // call (the level travels with it but is not shown).
    void PostLog(int level, const std::string& text);
    // The entries as they were logged.
    QStringList Entries() const;
    QListWidget* List() const { return m_list; }

private:
    QListWidget* m_list;
};

// A long text in an editable, scrolling box, shown modally.
class CDlgInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgInfo(const QString& text, QWidget* parent = nullptr);
    QString Text() const;

private:
    QPlainTextEdit* m_edit;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace democlient
