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
