/*
 * Carries work to the Qt GUI thread, either posted without waiting or posted and waited for with a
 * time limit. The waiting form shares its completion state with the queued callable through shared
 * pointers, so that state stays valid whichever side finishes first. The prompt builds on it: Ask
 * sends the question across, Show builds the box there and turns the pressed button into a dialog
 * id, and SafeAnswer stands in when no answer comes in time.
 */
#include "shell/QtBridge.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

CQtDispatcher::CQtDispatcher() : m_context(new QObject) {}
CQtDispatcher::~CQtDispatcher() { delete m_context; }

bool CQtDispatcher::Post(std::function<void()> fn) {
    if (!QCoreApplication::instance()) return false;
    // Queued even when the caller is already on the context's thread, so fn runs after Post has
    // returned. True means fn was queued, not that it has run.
    return QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

bool RunOnGuiThread(const std::function<void()>& fn, uint32_t waitMs) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // Queuing and waiting here would block the very thread that has to run fn, until the limit ran
    // out.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    // The callable is copied into the posted one: it stays valid when the wait gives up.
    auto task = std::make_shared<std::function<void()>>(fn);
    // Set when the wait gives up: a callable still in the queue then does nothing when its turn
    // comes.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    if (!QMetaObject::invokeMethod(
            app,
            [done, task, abandoned] {
                if (!abandoned->load()) (*task)();
                std::lock_guard<std::mutex> lk(done->lock);
                done->done = true;
                done->cv.notify_all();
            },
            Qt::QueuedConnection))
        return false;
    std::unique_lock<std::mutex> lk(done->lock);
    // The predicate covers a callable that finished before the wait began, and spurious wakeups.
    if (done->cv.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return done->done; })) return true;
    abandoned->store(true);
    return false;
}

unsigned PromptIcon(unsigned style, const QString& text) {
    // These bits hold the style's icon, which wins over the text. Without one, "Load failed" with
    // MB_OK gives the error icon and "Continue?" with MB_YESNO the question icon.
    const unsigned icon = style & 0xF0;
    if (icon != 0) return icon;
    // A box that names no icon: a message about a failure or an error is shown as one.
    static const char* const kFailureWords[] = {"fail", "error", "can't", "cannot", "失败", "错误"};
    const QString lower = text.toLower();
    for (const char* w : kFailureWords)
        if (lower.contains(QString::fromUtf8(w))) return MB_ICONERROR;
    return (style & MB_TYPEMASK) == MB_OK ? MB_ICONINFORMATION : MB_ICONQUESTION;
}

CQtPrompt::CQtPrompt() {
    Show = [this](unsigned style, const QString& text) {
        QMessageBox box;
        box.setWindowTitle(Title);
        box.setText(text);
        const unsigned icon = PromptIcon(style, text);
        box.setIcon(icon == MB_ICONERROR ? QMessageBox::Critical : icon == MB_ICONQUESTION ? QMessageBox::Question
                    : icon == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::Information);
        struct B { QMessageBox::StandardButton Button; int Id; };
        std::vector<B> buttons;
        switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
        default: buttons = {{QMessageBox::Ok, IDOK}}; break;
        }
        QMessageBox::StandardButtons all;
        for (const B& b : buttons) all |= b.Button;
        box.setStandardButtons(all);
        const auto pressed = QMessageBox::StandardButton(box.exec());
        for (const B& b : buttons)
            if (b.Button == pressed) return b.Id;
        return SafeAnswer(style);
    };
}

int CQtPrompt::Ask(unsigned style, const std::string& text) {
    int answer = SafeAnswer(style);
    const QString qtext = QString::fromStdString(text);
    auto show = Show;
    // Shared with the queued callable, because the box may still be open when the wait ends.
    auto result = std::make_shared<std::atomic<int>>(answer);
    if (!RunOnGuiThread([show, style, qtext, result] { result->store(show(style, qtext)); }, AnswerWaitMs))
        return SafeAnswer(style);
    return result->load();
}
