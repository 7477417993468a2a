// The loaded project wired into the device layer for the program's run: the download and
// device views of the loaded project, its production bookkeeping and the loader's site hook.
#pragma once
#include <memory>

#include "project/ProjServices.h"

class CProjInfo;
class IDeviceProject;
class IDownloadProject;
class IProductionProject;

class CShellProjectLink : public IProjSites {
public:
    explicit CShellProjectLink(CProjInfo& project);
    ~CShellProjectLink() override;
    const IDownloadProject* Download() const { return m_download.get(); }
    void ClearSitesProjectInfo() override;
    void SaveAdapterInfo() override;
    CString GetConnectedDevType() override;

private:
    CProjInfo& m_project;
    std::unique_ptr<IDownloadProject> m_download;
    IDeviceProject* m_device;
    std::unique_ptr<IProductionProject> m_production;
};
