#include "RmtServer/ProjectLink.h"

#include <memory>
#include <mutex>

#include "devices/ProductionProject.h"
#include "devices/sites/DevMng.h"
#include "jobs/reports/Reporter.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/ProjProduction.h"
#include "project/ProjServices.h"

namespace {

class ServerProjectLink : public IProjSites {
public:
    explicit ServerProjectLink(CProjInfo& project)
        : m_production(new CProjProduction(project)), m_device(NewProjDeviceView(project)) {
        project.m_Services.pSites = this;
        InstallProjDeviceView(m_device);
        SetProductionProject(m_production.get());
    }
    void ClearSitesProjectInfo() override { GetDevMng().ClearSitesProjectInfo(); }
    void SaveAdapterInfo() override { GetDevMng().SaveAdapterInfo(); }
    CString GetConnectedDevType() override { return GetDevMng().GetConnectedDevType(); }

private:
    std::unique_ptr<CProjProduction> m_production;
    IDeviceProject* m_device;
};

}  // namespace

void InstallServerProjectLink() {
    static std::once_flag once;
    // Never freed: site threads may still use it while the process exits.
    std::call_once(once, [] {
        new ServerProjectLink(ProjInfo());
        // The report registers itself with the device layer and the loader when made.
        CReporter::Instance();
    });
}
