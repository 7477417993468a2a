/*
 * Turns a menu command id into a modal dialog: each one lives on the stack of its case and exec()
 * blocks until it is closed, so true says that the window was run, not what the user did in it.
 */
#include "shell/SiteMenus.h"

#include "devices/ui/SiteManager.h"
#include "devices/ui/SitePanels.h"
#include "jobs/reports/Reporter.h"
#include "jobs/reports/ui/ProductionWindows.h"
#include "shell/JobCmdTable.h"

bool RunSiteWindow(uint32_t id, QWidget* parent) {
    switch (id) {
    case ID_SITE_MANAGER: {
        CDlgDevMng dlg(parent);
        dlg.exec();
        return true;
    }
    case ID_FIRMWARE_UPDATE: {
        CDlgFWUpdate dlg(parent);
        dlg.exec();
        return true;
    }
    case ID_SDCARD_TEST: {
        CDlgSDTestCtrl dlg(parent);
        dlg.exec();
        return true;
    }
    case ID_REPORTER: {
        // From the main menu the statistic may be cleared.
        CDlgReporter dlg(CReporter::Instance(), 1, parent);
        dlg.exec();
        return true;
    }
    case ID_ADAPTER_INFO: {
        CDlgAdpInfo dlg(parent);
        dlg.exec();
        return true;
    }
    case ID_ADAPTER_COUNTER: {
        CDlgAdpInfoSimple dlg(parent);
        dlg.exec();
        return true;
    }
    // Nothing has been opened at this point, so the caller can still handle the id itself.
    default:
        return false;
    }
}
