// Core code meets the Qt GUI thread here: a dispatcher that re-posts callables to it, and
// the prompt that asks the operator there, whichever thread asks.
#pragma once
#include <QObject>
#include <QString>
#include <functional>

#include "jobs/Dispatcher.h"
#include "platform/Prompt.h"

// Posts with a queued invocation on a context object of its own, made on the GUI thread
// (make the dispatcher there). It must outlive every poster; what is still queued when it
// goes is dropped.
class CQtDispatcher : public IDispatcher {
public:
    CQtDispatcher();
    ~CQtDispatcher() override;
    bool Post(std::function<void()> fn) override;

private:
    QObject* m_context;
};

// Runs fn on the GUI thread and waits for it (at once when already there); false when it
// did not run within waitMs (or the application is gone).
bool RunOnGuiThread(const std::function<void()>& fn, uint32_t waitMs);

// The operator's message boxes. A worker's question waits, bounded, for the answer on the
// GUI thread; unanswered in time it takes the safe answer.
// The icon of a message box: the one the style names, else the error icon for a text that
// tells of a failure or an error, else information (OK only) or a question.
unsigned PromptIcon(unsigned style, const QString& text);

class CQtPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override;
    // Shows the box and returns the button pressed (GUI thread). Tests answer here.
    std::function<int(unsigned style, const QString& text)> Show;
    uint32_t AnswerWaitMs = 30 * 60 * 1000;
    QString Title = QStringLiteral("Tessaro");

    CQtPrompt();
};
