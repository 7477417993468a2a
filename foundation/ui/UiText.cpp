/*
 * Switches the interface language by keeping at most one translator installed in the application.
 * Only "Chinese" needs a file; other languages succeed without one and show the source texts.
 */
#include "foundation/ui/UiText.h"

#include <QTranslator>
#include <memory>

#include "platform/Files.h"

namespace {
class CTextTranslator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char* disambiguation, int n) const override {
        // The caller's context is ignored and one fixed context used, so the same source text
        // translates alike in each class.
        return QTranslator::translate("Tessaro", source, disambiguation, n);
    }
};

std::unique_ptr<CTextTranslator>& Installed() {
    static std::unique_ptr<CTextTranslator> t;
    return t;
}
}  // namespace

std::string LanguageFile(const std::string& curLang) {
    if (curLang != "Chinese") return {};
    return fsx::Join(fsx::ProgramFolder(), "data/tessaro_zh_CN.qm");
}

bool InstallLanguage(const std::string& curLang, const std::string& file) {
    // Runs first, so a failed load leaves no translator installed.
    RemoveLanguage();
    if (curLang != "Chinese") return true;
    const std::string path = file.empty() ? LanguageFile(curLang) : file;
    auto t = std::make_unique<CTextTranslator>();
    if (!t->load(QString::fromStdString(path)) || t->isEmpty()) return false;
    QCoreApplication::installTranslator(t.get());
    // The application does not own the translator, so it must be kept alive here.
    Installed() = std::move(t);
    return true;
}

bool LanguageReads(const std::string& curLang, const std::string& file) {
    if (curLang != "Chinese") return true;
    CTextTranslator t;
    return t.load(QString::fromStdString(file.empty() ? LanguageFile(curLang) : file)) && !t.isEmpty();
}

void RemoveLanguage() {
    if (!Installed()) return;
    // Unregistered before it is destroyed, so the application holds no dangling pointer.
    QCoreApplication::removeTranslator(Installed().get());
    Installed().reset();
}
