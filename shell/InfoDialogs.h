// The shell's small modal windows: About, Device Information, the file-import text and
// the 6-character password prompt (also the project's password source while it loads).
#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <functional>

#include "project/ProjPassword.h"

class CHyperLink;
class CMyEdit;
class CProjInfo;

class CDlgAbout : public QDialog {
    Q_OBJECT
public:
    // appTitle: the main window's title (shown in the maker's edition).
    CDlgAbout(const QString& appTitle, QWidget* parent = nullptr);
    static constexpr int kRevision = 1268;
    QLabel* ProductLine() const { return m_product; }
    QLabel* AddressBlock() const { return m_address; }
    CHyperLink* WebLink() const { return m_web; }
    CHyperLink* MailLink() const { return m_mail; }
    QLabel* Picture() const { return m_picture; }

private:
    QLabel* m_product;
    QLabel* m_address;
    CHyperLink* m_web;
    CHyperLink* m_mail;
    QLabel* m_picture;
};

// The chip record of the loaded project (empty fields without one).
class CDlgChipInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgChipInfo(CProjInfo& project, QWidget* parent = nullptr);
    // The value shown for a label ("Name:", "Algo IC:", ...).
    QString Field(const QString& label) const;
    bool WordAddress() const { return m_word->isChecked(); }
    bool BigEndian() const { return m_big->isChecked(); }

private:
    std::vector<std::pair<QString, QLineEdit*>> m_fields;
    QCheckBox* m_word;
    QCheckBox* m_big;
};

class CDlgFileImportsInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgFileImportsInfo(const QString& text, QWidget* parent = nullptr);
    CMyEdit* Edit() const { return m_edit; }

private:
    CMyEdit* m_edit;
};

class CDlgPasswdCheck : public QDialog, public CPasswdInputer {
    Q_OBJECT
public:
    CDlgPasswdCheck(const QString& caption, QWidget* parent = nullptr);
    // The entered password after OK.
    QString Password() const { return m_password; }
    QLineEdit* Edit() const { return m_edit; }
    // CPasswdInputer, any thread: runs the dialog modally on the GUI thread; the password
    // on OK, "" otherwise.
    CString GetPasswd() override;
    // Runs the prompt (tests replace it; default exec()).
    std::function<int(CDlgPasswdCheck&)> Run;
    // Tells the operator that the password is not 6 characters (default: message box).
    std::function<void(const QString&)> Tell;

    static constexpr const char* kLengthMessage = "Sorry, The Password Must Contain 6 Characters";

public slots:
    void accept() override;

private:
    QLineEdit* m_edit;
    QString m_caption;
    QString m_password;
};
