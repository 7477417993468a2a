/*
 * Keeps the installed prompt in one atomic pointer, passes text questions to it and supplies the
 * answers used when there is none.
 */
#include "platform/Prompt.h"

#include <atomic>

static std::atomic<IPrompt*> g_prompt{nullptr};

int SafeAnswer(unsigned style) {
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}

IPrompt* GetPrompt() { return g_prompt.load(); }
void SetPrompt(IPrompt* prompt) { g_prompt.store(prompt); }

int AskTextLine(const std::string& question, bool secret, std::string* answer) {
    answer->clear();
    IPrompt* prompt = g_prompt.load();
    if (!prompt) return IDCANCEL;
    const int r = prompt->AskText(question, secret, answer);
    // A prompt may have written part of a text before it cancelled.
    if (r != IDOK) answer->clear();
    return r == IDOK ? IDOK : IDCANCEL;
}
