// What the settings pages share: the base of a page, the operator messages, the checks a
// text must pass before the settings file can hold it, number fields, combo look-ups and
// the one place where the pages' small dialogs are run (tests replace it).
#pragma once
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>

class GlbSetting;
class QComboBox;
class QLineEdit;

// One tab of the settings dialog: copies its part of the record into its controls and back.
class CSettingsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // 1 (a page always loads).
    virtual int LoadSetting(GlbSetting& record) = 0;
    // 1 when the page's values went into the record, 0 when the page refuses them (it has
    // told the operator why; the record is left as the page found it).
    virtual int SaveSetting(GlbSetting& record) = 0;
};

// Asks the installed prompt (safe answer without one); the answer (IDOK, IDYES, ...).
int SettingsMessage(unsigned style, const QString& text);

// The settings file keeps a text only when it holds no line break or NUL and, apart from
// the site map, is at most 259 characters long (a longer text would be cut when it is read
// back). False after telling the operator which field is refused.
// A text the file reader takes as missing when empty (log path, buffer path) is refused
// empty too, or the next start-up would stop loading the file there.
enum class TextRule { MayBeEmpty, NotEmpty, AnyLength };
bool CheckSettingText(const QString& label, const QString& text, TextRule rule = TextRule::MayBeEmpty);

// An unsigned decimal field: true with the value; false after the message "Please enter an
// integer." (value left alone) when the text is empty or too large.
bool ReadUnsignedField(const QLineEdit* edit, int& value);
// A field that takes digits only.
void MakeNumberField(QLineEdit* edit);

// The first item that begins with text, ignoring case; -1 when none does.
int FindPrefixItem(const QComboBox* combo, const QString& text);
// The first item equal to text, ignoring case; -1 when none is.
int FindExactItem(const QComboBox* combo, const QString& text);

// Runs a page's small dialog modally; QDialog::Accepted or Rejected. Tests replace it.
using DialogRunner = std::function<int(QDialog&)>;
DialogRunner& SettingsDialogRunner();
// Picks a folder or a file (empty: cancelled). Tests replace them.
std::function<QString(QWidget* parent, const QString& title)>& SettingsFolderPicker();
std::function<QString(QWidget* parent, const QString& filter)>& SettingsFilePicker();
