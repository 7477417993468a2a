// Server mode: the program started with "/Server Port=<n> [Demo=<0|1>] [CharCode=<0|1|2>]"
// serves the remote-control interface on 127.0.0.1 until it is told to quit (SIGTERM,
// SIGINT, or PostServerQuit). The controlling client creates the named semaphore
// "/NVSvc<port>" with a count of 0 and waits on it; the server posts it once its adapter
// is active.
#pragma once
#include <string>

#include "platform/CString.h"

struct ServerModeParam {
    int Port = 0;
    int DemoEn = 0;
    int CharCode = 0;
    void* MainWnd = nullptr;  // no main window in the headless program
};

// The thread message that starts the Ice server on the server worker.
constexpr unsigned WM_RUN_SERVER = 0x700;

// 1 parsed, 0 failed (a missing, empty, non-numeric or out-of-range Port=): why, when
// given, says what was wrong.
int ParseServerCmdLine(ServerModeParam& param, const char* cmdLine, CString* why = nullptr);
// Runs the server until the quit message; 0, or -38 when the server worker did not start.
int RunServerMode(ServerModeParam& param);
// The quit message of the server mode (safe from a signal handler's callback thread).
void PostServerQuit();
// The Ice server on the calling thread: 0 after an orderly end, else a negative code.
int RunServer(int port);
// Posts the readiness semaphore of the port: 0, or -1 when it cannot be released.
int SignalServerReady(int port);
// The main log of the run.
int OpenServerLog();
// The semaphore name of a port ("/NVSvc<port>").
std::string ServerReadyName(int port);
