/*
 * Gives the settings pages and their dialogs one way to question the operator, check input, search
 * combos and open pickers. The two input checks report a refusal themselves through
 * SettingsMessage, so a caller only has to stop, or keep its old value, when one returns false.
 * The runner and picker functions return references to function-local statics, so an assignment
 * through the reference changes what every later caller runs.
 */
#include "shell/settings/SettingsCommon.h"
#include "foundation/ui/UiText.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <climits>

#include "platform/Ini.h"
#include "platform/Prompt.h"

int SettingsMessage(unsigned style, const QString& text) {
    IPrompt* p = GetPrompt();
    return p ? p->Ask(style, text.toStdString()) : SafeAnswer(style);
}

// The length is counted in UTF-8 bytes, not in characters: with a limit of 259, a text of 87
// Chinese characters at three bytes each makes 261 and is refused.
bool CheckSettingText(const QString& label, const QString& text, TextRule rule) {
    QString why;
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
        why = QStringLiteral("it must be one line");
    else if (rule != TextRule::AnyLength && size_t(text.toUtf8().size()) > kProfileTextMax)
        why = QStringLiteral("it is longer than %1 characters").arg(kProfileTextMax);
    else if (rule == TextRule::NotEmpty && text.trimmed().isEmpty())
        why = QStringLiteral("it must not be empty");
    if (why.isEmpty()) return true;
    SettingsMessage(MB_OK | MB_ICONERROR, QStringLiteral("\"%1\" cannot be saved: %2").arg(label, why));
    return false;
}

// The digits-only fields let ten digits through, so 9999999999 can be typed. The INT_MAX test has
// to come before the narrowing to int.
bool ReadUnsignedField(const QLineEdit* edit, int& value) {
    bool ok = false;
    const qulonglong v = edit->text().trimmed().toULongLong(&ok);
    if (!ok || v > qulonglong(INT_MAX)) {
        SettingsMessage(MB_OK | MB_ICONWARNING, UiText("Please enter an integer."));
        return false;
    }
    value = int(v);
    return true;
}

void MakeNumberField(QLineEdit* edit) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
}

// Item order decides when several items share the prefix.
int FindPrefixItem(const QComboBox* combo, const QString& text) {
    for (int i = 0; i < combo->count(); i++)
        if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) return i;
    return -1;
}

int FindExactItem(const QComboBox* combo, const QString& text) {
    for (int i = 0; i < combo->count(); i++)
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

DialogRunner& SettingsDialogRunner() {
    static DialogRunner runner = [](QDialog& d) { return d.exec(); };
    return runner;
}

std::function<QString(QWidget*, const QString&)>& SettingsFolderPicker() {
    static std::function<QString(QWidget*, const QString&)> pick = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title);
    };
    return pick;
}

std::function<QString(QWidget*, const QString&)>& SettingsFilePicker() {
    static std::function<QString(QWidget*, const QString&)> pick = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    return pick;
}
