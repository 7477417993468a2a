// The server mode's fronts of the operator program: "tessaro /Server Port=<n> [Demo=]
// [CharCode=]" headless, or with the main window when [OCX] WindowEn=1. Both run over the
// services the program started (run/RunServices.h).
#pragma once
#include <string>

class CRunServices;
class CTessaroApp;

// The headless server mode, until the quit message: 0 when it ran and ended well, else 1
// (also for options that cannot be read, after saying why on standard error).
int RunHeadlessServer(const std::string& commandLine, CRunServices& services);
// The server mode with the main window shown (CTessaroApp's server entry): the window's
// event loop is the server mode's loop; the quit message (SIGTERM, SIGINT, PostServerQuit)
// closes the window, closing the window ends the mode. Remote jobs drive the operation
// window the frame shows for them. 0 or 1 as above.
int RunWindowServer(const std::string& commandLine, CTessaroApp& tessaro);
