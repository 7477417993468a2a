// The language of the windows. UiText: an operator-facing text of a window in the language
// of the run; every window text goes through it. The translation installed at start
// ([Language] CurLang "Chinese": "<program folder>/data/tessaro_zh_CN.qm", compiled from
// the project's Qt Linguist sources) looks texts up by their English wording alone, so a
// text reads the same in every window that shows it; any other CurLang keeps English.
#pragma once
#include <QCoreApplication>
#include <QString>
#include <string>

inline QString UiText(const char* english) { return QCoreApplication::translate("Tessaro", english); }

inline constexpr const char* kLoadLanguageFailed = "Load Language Resource Dll Failed";

// The translation file of a language ("" for English, which needs none).
std::string LanguageFile(const std::string& curLang);
// Installs the translation of curLang on the running application (a QCoreApplication must
// exist), replacing an earlier one; file: another translation file than the program
// folder's. true: installed, or English asked for; false: the file is missing or
// unreadable and the texts stay English.
bool InstallLanguage(const std::string& curLang, const std::string& file = {});
// Back to English.
void RemoveLanguage();
// Whether the translation of curLang reads (English needs none), without installing it: a
// start without an application object checks its language this way.
bool LanguageReads(const std::string& curLang, const std::string& file = {});
