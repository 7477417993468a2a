// The site windows' message boxes: the installed operator prompt (platform/Prompt.h), or
// the safe answer without one. Text, not a format.
#pragma once
#include <string>

#include "platform/Prompt.h"

inline int UiAsk(unsigned style, const std::string& text) {
    if (IPrompt* p = GetPrompt()) return p->Ask(style, text);
    return SafeAnswer(style);
}
