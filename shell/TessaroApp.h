// CTessaroApp: brings the program up (settings, the edition's branding, the log, then the
// interactive main window with the chosen customer MES, or the server mode) and keeps what
// lives for the whole run.
#pragma once
#include <memory>
#include <string>

#include "shell/Lifecycle.h"
#include "shell/MainFrame.h"
#include "shell/QtBridge.h"

class CRunServices;
class IShellBranding;

class CTessaroApp {
public:
    // services: the run's services, started by the program before the mode is chosen and
    // ended by it after ExitInstance; without, the app makes its own (started in
    // InitInstance, ended in ExitInstance).
    explicit CTessaroApp(CRunServices* services = nullptr);
    ~CTessaroApp();

    // The server branch's entry; without one the server mode is not available.
    ServerEntry Server;
    // Hooks handed to the main window.
    FrameHooks Hooks;

    // The start-up. false ends the program (ExitCode says how); true: the interactive main
    // window is up and the event loop should run (or, in server mode, the service ran and
    // ExitCode is its result).
    bool InitInstance(const std::string& commandLine);
    int ExitCode() const { return m_exitCode; }
    bool ServerModeRan() const { return m_serverRan; }
    CMainFrame* MainFrame() const { return m_frame.get(); }
    const StartPlan& Plan() const { return m_plan; }
    // [Language] CurLang "Chinese": the Chinese texts for every window of the run. 0 when
    // their file cannot be loaded (the operator is told; the start goes on in English).
    int LoadLanguage();
    // The main window and its log (CTessaroView's initial update), then the customer MES
    // the settings choose.
    void CreateMainFrame();
    // The run's MES objects (with [MES] "Veltra" chosen: the Veltra MES object, kept by the
    // device manager and the loaded project until the services end; none when it cannot
    // start, the log says why), once the log is open.
    void CreateVeltraMes();
    CRunServices& Services() { return *m_services; }
    // Ends the run's objects (the frame first).
    void ExitInstance();

    static constexpr const char* kServerUnavailable =
        "Server mode is not available in this build: the remote-control service is not linked in";

private:
    StartPlan m_plan;
    std::unique_ptr<CRunServices> m_ownServices;
    CRunServices* m_services;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<IShellBranding> m_branding;   // over the edition's branding object
    int m_exitCode = 0;
    bool m_serverRan = false;
};
