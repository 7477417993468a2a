// The one way core code asks an operator something (the message boxes of the system).
// The GUI installs a prompt that answers on its own thread; without one (headless, server
// mode, tests) the question is answered with the safe choice: Cancel, No, or OK when OK is
// the only button.
#pragma once
#include <string>

enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class IPrompt {
public:
    virtual ~IPrompt() = default;
    virtual int Ask(unsigned style, const std::string& text) = 0;
    // A question answered with a line of text (secret: the input is masked). IDOK with
    // the text in *answer, or IDCANCEL; a prompt that cannot ask for text cancels.
    virtual int AskText(const std::string& /*question*/, bool /*secret*/, std::string* /*answer*/) {
        return IDCANCEL;
    }
};

// The answer a prompt without an operator gives for a style.
int SafeAnswer(unsigned style);
// nullptr: no operator is there (SafeAnswer applies)
IPrompt* GetPrompt();
void SetPrompt(IPrompt* prompt);
// Asks the installed prompt for a line of text; IDCANCEL (and an empty answer) when no
// operator is there.
int AskTextLine(const std::string& question, bool secret, std::string* answer);
