#include "RmtServer/ProjectLink.h"

#include <memory>
#include <mutex>

#include "jobs/reports/Reporter.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjInfo.h"
#include "project/create/EMMCCreate.h"


namespace {
// Never freed: site threads may still use it while the process exits (held here, so it
// stays reachable to the end).
CLoadedProjectLink* volatile g_serverLink = nullptr;
}  // namespace

void InstallServerProjectLink() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_serverLink = new CLoadedProjectLink(ProjInfo());
        // The report registers itself with the device layer and the loader when made.
        CReporter::Instance();
        // Master-card runs of remote eMMC creations build their projects in the loaded project.
        InstallMCardCreation();
    });
}
