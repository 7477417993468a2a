#include <cstring>

#include "devices/DeviceProject.h"
#include "project/ProjDeviceParts.h"

namespace {

class CProjDeviceView : public IDeviceProject {
public:
    explicit CProjDeviceView(const ProjDeviceParts& parts) : m_parts(parts) {}
    IDataBuffer* DataBuffer() override { return m_parts.Buffer(); }
    void ExpandVariables(CString& text) override { m_parts.Expand(text); }
    void SetDriverConfig(const uint8_t* block) override {
        if (block) memcpy(m_parts.ConfigBlock, block, 1024);
        *m_parts.ConfigPresent = 1;
    }
    ISecuritySolution* Security() override { return nullptr; }

private:
    ProjDeviceParts m_parts;
};

}  // namespace

IDeviceProject* NewDeviceView(const ProjDeviceParts& parts) { return new CProjDeviceView(parts); }
void DeleteProjDeviceView(IDeviceProject* view) { delete view; }
void InstallProjDeviceView(IDeviceProject* view) { SetDeviceProject(view); }
