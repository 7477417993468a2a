/*
 * Picks the start-up plan from the command line and the settings, and drives the shutdown in a
 * fixed order that puts both questions ahead of unloading, releasing and clearing, so that a
 * refusal keeps the project and sites.
 */
#include "shell/Lifecycle.h"

#include "foundation/GlbSetting.h"
#include "platform/Prompt.h"

StartPlan PlanStartup(const std::string& commandLine, const GlbSetting& setting) {
    StartPlan plan;
    if (commandLine.find("/Server") != std::string::npos) {
        plan.Mode = StartMode::Server;
        plan.ServerWindow = setting.WindowEn != 0;
        return plan;
    }
    // One setting alone does not return here: AutoEn 1 with AutoScanAndConnect 0 still goes by
    // AutoConnect.
    if (setting.AutoEn == 1 && setting.AutoScanAndConnect == 1) return plan;
    plan.Sites = setting.AutoConnect == 1 ? SiteStart::ScanAndConnect : SiteStart::SiteManager;
    return plan;
}

bool RunShutdown(IShutdownSteps& s) {
    s.DetachLogView();
    s.FreeServerOperationWindow();
    if (s.ServerRunning()) {
        if (s.AdapterNotifyEnabled()) s.ReleaseAdapterNotify();
    } else {
        // Asked only while the countdown is unfinished; an answer other than IDYES, not just IDNO,
        // abandons the close.
        if (!s.CountdownCompleted() && s.Ask(MB_YESNO | MB_ICONQUESTION, kAskCountdownQuit) != IDYES) {
            s.AttachLogView();
            return false;
        }
        if (s.SNJobUnfinished() && s.Ask(MB_YESNO | MB_ICONQUESTION, kAskSNQuit) != IDYES) {
            s.AttachLogView();
            return false;
        }
    }
    s.UnloadSNGenerator();
    if (s.MESEnabled()) s.QuitExcel();
    s.SaveReportOnClose();
    s.KillTimers();
    if (s.AutomaticEnabled()) s.CloseAutomatic();
    s.ReleaseConnected();
    s.ReleaseScanned();
    s.ClearProject();
    s.RestorePowerTimeouts();
    if (s.RestartRequested()) s.Relaunch();
    return true;
}
