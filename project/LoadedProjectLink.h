// The loaded project wired into the device layer for a run: the download and device views
// of the loaded project, its production bookkeeping and the loader's site hook, installed
// while the object lives. The operator program, the server mode and the demo bench each
// make one for the process's loaded project.
#pragma once
#include <memory>

#include "project/ProjServices.h"

class CProjInfo;
class IDeviceProject;
class IDownloadProject;
class IProductionProject;

class CLoadedProjectLink : public IProjSites {
public:
    explicit CLoadedProjectLink(CProjInfo& project);
    ~CLoadedProjectLink() override;
    CLoadedProjectLink(const CLoadedProjectLink&) = delete;
    CLoadedProjectLink& operator=(const CLoadedProjectLink&) = delete;

    const IDownloadProject* Download() const { return m_download.get(); }
    IProductionProject* Production() const { return m_production.get(); }
    // IProjSites: the device manager's connected sites.
    void ClearSitesProjectInfo() override;
    void SaveAdapterInfo() override;
    CString GetConnectedDevType() override;

private:
    CProjInfo& m_project;
    std::unique_ptr<IDownloadProject> m_download;
    IDeviceProject* m_device;
    std::unique_ptr<IProductionProject> m_production;
};
