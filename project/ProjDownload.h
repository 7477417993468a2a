// The loaded project as the device layer's download reads it (devices/IDownloadProject.h):
// a view over a CProjInfo that reads its members and never changes them.
#pragma once
#include "devices/IDownloadProject.h"

class CProjInfo;

class CProjDownload : public IDownloadProject {
public:
    explicit CProjDownload(CProjInfo& project) : m_proj(project) {}

    CString GetProjName() const override;
    CString GetProjDevType() const override;
    CString GetChipFilePath(int kind) const override;
    bool SerializeChipData(CSerial& stream) const override;
    // The buffer's map with blocks of the chip's sector size (64 KiB when it has none).
    void GetAlvData(CSerial& stream) const override;
    void GetConfigBlock(uint8_t block[kDrvConfigBlockSize]) const override;
    bool SerializeChipOption(CSerial& stream, uint32_t adapterMask) const override;
    uint32_t GetAdapterMask() const override;
    bool HasDrvVoltage() const override;
    bool SerializeDrvVoltage(CSerial& stream) const override;
    bool HasDrvTime() const override;
    bool SerializeDrvTime(CSerial& stream) const override;
    uint32_t GetSNConfigKind() const override;
    bool SerializeSNConfig(CSerial& stream) const override;
    // Present when the project carries a valid security record.
    bool HasSecurityConfig() const override;
    bool SerializeSecurityConfig(CSerial& stream) const override;
    uint64_t GetBufferChecksum() const override;
    bool GetChecksumExtText(CString& text) const override;
    bool IsUIDSupported() const override;
    int GetUIDSettings(DownloadUIDSettings& settings) const override;
    uint32_t GetOperationCmd() const override;
    // The eMMC options once tag EMMCOPTION was read.
    IEMMCDownload* GetEMMC() const override;

private:
    CProjInfo& m_proj;
};

class IDeviceProject;
// What a programmer's requests reach while a command runs (devices/DeviceProject.h): the
// chip data buffer and the security-solution service while a project is loaded, the
// variables, the driver configuration block. Each access of its buffer holds the shared
// side of the project's data lock for its whole length (a load holds it exclusively).
// Made in ProjDeviceView.cpp; the caller owns the object.
IDeviceProject* NewProjDeviceView(CProjInfo& project);
void DeleteProjDeviceView(IDeviceProject* view);
// Makes the view the device layer's loaded project (null: none).
void InstallProjDeviceView(IDeviceProject* view);
