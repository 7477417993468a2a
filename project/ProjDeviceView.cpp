// The loaded project as a running device command reaches it (devices/DeviceProject.h).
#include <cstring>
#include <memory>
#include <shared_mutex>

#include "devices/DeviceProject.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"

namespace {

// The chip data buffer as the programmers' requests reach it. A load (or a clear) frees
// and rebuilds the storage under the exclusive side of the project's data lock, so every
// access from the device side holds the shared side for its whole length, and finds no
// project once a load has cleared it. A wait for the lock is bounded by the project's
// m_nLockWaitMs; an access that gives up reads or writes nothing.
class CLockedBuffer : public IDataBuffer {
public:
    explicit CLockedBuffer(CProjInfo& project) : m_proj(project) {}

    int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) override {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) return 0;
        return m_proj.m_Buffer.Read(address, dest, length);
    }
    int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) override {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) return 0;
        return m_proj.m_Buffer.Write(address, src, length);
    }
    int Init(uint64_t size) override {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) return -1;
        return m_proj.m_Buffer.Init(size);
    }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t blockLength, int* result) override {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) {
            if (result) *result = ALV_NO_MEMORY;
            return nullptr;
        }
        return m_proj.m_Buffer.BuildALV(blockLength, result);
    }
    // A slice stays out while its reply is sent: the shared side of the lock goes with it
    // (in `hold`), so a load waits for the reply (bounded: the send is) before it frees the
    // storage. Without a hold nothing is lent.
    const uint8_t* LendHeld(uint64_t address, uint64_t length, std::shared_ptr<void>& hold) override {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) return nullptr;
        const uint8_t* bytes = m_proj.m_Buffer.Lend(address, length);
        if (bytes) hold = std::make_shared<std::shared_lock<std::shared_timed_mutex>>(std::move(lock));
        return bytes;
    }
    uint64_t GetSize() override {
        auto lock = m_proj.ReadLock();
        return lock.owns_lock() && m_proj.IsLoaded() ? m_proj.m_Buffer.GetSize() : 0;
    }
    int GetRegions(std::vector<BufferRegionInfoExt>& list) override {
        auto lock = m_proj.ReadLock();
        return lock.owns_lock() && m_proj.IsLoaded() ? m_proj.m_Buffer.GetRegions(list) : 0;
    }

private:
    CProjInfo& m_proj;
};

class CProjDeviceView : public IDeviceProject {
public:
    explicit CProjDeviceView(CProjInfo& project) : m_proj(project), m_buffer(project) {}
    IDataBuffer* DataBuffer() override { return Loaded() ? &m_buffer : nullptr; }
    void ExpandVariables(CString& text) override { m_proj.ExpandVariables(text); }
    void SetDriverConfig(const uint8_t* block) override {
        m_proj.m_SpcBuff.Store(block);
    }
    // The security-solution service of the project while a project is loaded.
    ISecuritySolution* Security() override { return Loaded() ? m_proj.m_Services.pSecurity : nullptr; }

private:
    // The project name is written by a load: read under the shared side of the data lock.
    bool Loaded() {
        auto lock = m_proj.ReadLock();
        return lock.owns_lock() && m_proj.IsLoaded();
    }

    CProjInfo& m_proj;
    CLockedBuffer m_buffer;
};

}  // namespace

IDeviceProject* NewProjDeviceView(CProjInfo& project) { return new CProjDeviceView(project); }
void DeleteProjDeviceView(IDeviceProject* view) { delete view; }
void InstallProjDeviceView(IDeviceProject* view) { SetDeviceProject(view); }
