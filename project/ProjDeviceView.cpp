// The loaded project as a running device command reaches it (devices/DeviceProject.h).
#include <cstring>

#include "devices/DeviceProject.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"

namespace {

class CProjDeviceView : public IDeviceProject {
public:
    explicit CProjDeviceView(CProjInfo& project) : m_proj(project) {}
    IDataBuffer* DataBuffer() override { return m_proj.IsLoaded() ? &m_proj.m_Buffer : nullptr; }
    void ExpandVariables(CString& text) override { m_proj.ExpandVariables(text); }
    void SetDriverConfig(const uint8_t* block) override {
        m_proj.m_SpcBuff.Store(block);
    }
    // The security-solution service of the project while a project is loaded.
    ISecuritySolution* Security() override { return m_proj.IsLoaded() ? m_proj.m_Services.pSecurity : nullptr; }

private:
    CProjInfo& m_proj;
};

}  // namespace

IDeviceProject* NewProjDeviceView(CProjInfo& project) { return new CProjDeviceView(project); }
void DeleteProjDeviceView(IDeviceProject* view) { delete view; }
void InstallProjDeviceView(IDeviceProject* view) { SetDeviceProject(view); }
