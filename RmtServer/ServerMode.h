// Server mode: the program started with "/Server Port=<n> [Demo=<0|1>] [CharCode=<0|1|2>]"
// serves the remote-control interface on 127.0.0.1 until it is told to quit (SIGTERM,
// SIGINT, or PostServerQuit). The controlling client creates the named semaphore
// "/NVSvc<port>" with a count of 0 and waits on it; the server posts it once its adapter
// is active.
#pragma once
#include <functional>
#include <string>

#include "platform/CString.h"

class CJobSerialNumbers;
class CReporter;
class IDownloadProject;
class IServerWindow;

struct ServerModeParam {
    int Port = 0;
    int DemoEn = 0;
    int CharCode = 0;
    void* MainWnd = nullptr;  // the main window ([OCX] WindowEn 1), else none
    // Called once the run's log is open, before the service starts (the program makes the
    // services that report through the log there, its MES objects).
    std::function<void()> OnLogOpen;
    // The program's loaded project as site downloads see it (it outlives the service);
    // null: the service makes one of its own.
    const IDownloadProject* Project = nullptr;
    // The main window's side of remote jobs (with a main window), else null.
    IServerWindow* Window = nullptr;
    // From the program's run services (they outlive every remote job): where remote jobs
    // take their serial numbers (null: jobs run without them) and the report they give
    // each site's bottom board (null: none).
    CJobSerialNumbers* SerialNumbers = nullptr;
    CReporter* Report = nullptr;
};

// The thread message that starts the Ice server on the server worker.
constexpr unsigned WM_RUN_SERVER = 0x700;

// 1 parsed, 0 failed (a missing, empty, non-numeric or out-of-range Port=): why, when
// given, says what was wrong.
int ParseServerCmdLine(ServerModeParam& param, const char* cmdLine, CString* why = nullptr);
// Runs the server until the quit message; 0, or -38 when the server worker did not start.
// StartServerMode + WaitServerQuit + EndServerMode.
int RunServerMode(ServerModeParam& param);
// The start of the server mode (the log of the run unless a main window keeps its own, the
// demo sites, the server worker) over the settings the program read at its start; 0, or
// -38 when the server worker did not start. param must live until EndServerMode.
int StartServerMode(ServerModeParam& param);
// The loop of the server mode without a window: until the quit message.
void WaitServerQuit();
// The end: Ice shut down and destroyed, the server worker stopped, then the long command a
// client started (a project load, site preparation, project creation) waited for, at most
// [RemoteServer] EndWaitSec of TessaroCfg.ini (default 60 s). 0, or -38 when the server
// worker or the long command did not end in time (ServerWorkStillRuns() then says so).
int EndServerMode();
// True after an EndServerMode that gave up on a command still running: it uses the loaded
// project and the sites, so the program must not end its services (it ends without freeing
// them, CRunServices::EndProcessKeepingServices).
bool ServerWorkStillRuns();
// The quit message of the server mode (safe from a signal handler's callback thread).
void PostServerQuit();
// With a window, the quit message ends the window's loop instead: hook is called (from any
// thread) for every quit message; none restores the windowless loop.
void SetServerQuitHook(std::function<void()> hook);
// Closes the log of the run that StartServerMode opened (after the services that log to
// it have ended).
void CloseServerLog();
// The Ice server on the calling thread: 0 after an orderly end, else a negative code.
int RunServer(int port);
// Posts the readiness semaphore of the port: 0, or -1 when it cannot be released.
int SignalServerReady(int port);
// The main log of the run.
int OpenServerLog();
// The semaphore name of a port ("/NVSvc<port>").
std::string ServerReadyName(int port);
