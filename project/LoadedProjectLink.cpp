/*
 * Hooks the loaded project into the device layer in the constructor and unhooks it in the
 * destructor, while the site calls go straight to the device manager.
 */
#include "project/LoadedProjectLink.h"

#include "devices/ProductionProject.h"
#include "devices/sites/DevMng.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/ProjProduction.h"

CLoadedProjectLink::CLoadedProjectLink(CProjInfo& project)
    : m_project(project),
      m_download(new CProjDownload(project)),
      m_device(NewProjDeviceView(project)),
      m_production(new CProjProduction(project)) {
    m_project.m_Services.pSites = this;
    InstallProjDeviceView(m_device);
    SetProductionProject(m_production.get());
}

CLoadedProjectLink::~CLoadedProjectLink() {
    // Cleared only while it is still this object's, so a production object installed later by
    // someone else stays in place.
    if (ProductionProject() == m_production.get()) SetProductionProject(nullptr);
    // Uninstalled before the view is deleted.
    InstallProjDeviceView(nullptr);
    DeleteProjDeviceView(m_device);
    if (m_project.m_Services.pSites == this) m_project.m_Services.pSites = nullptr;
}

void CLoadedProjectLink::ClearSitesProjectInfo() { GetDevMng().ClearSitesProjectInfo(); }
void CLoadedProjectLink::SaveAdapterInfo() { GetDevMng().SaveAdapterInfo(); }
CString CLoadedProjectLink::GetConnectedDevType() { return GetDevMng().GetConnectedDevType(); }
