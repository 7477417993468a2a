/*
 * Gives the device layer's download a read-only view of the loaded project. Each getter reads the
 * matching part of the project directly, so the answer is the state at the time of the call and
 * nothing is cached here. The serializers hand the stream to that part and report success as a
 * bool.
 */
#include "project/ProjDownload.h"

#include <cstring>

#include "foundation/Serial.h"
#include "project/BlockMap.h"
#include "project/ProjInfo.h"

static_assert(kDrvConfigBlockSize == CChipSpcBuff::kSize);
// GetChipFilePath passes its kind on as a plain number, so both enumerations have to agree value
// by value.
static_assert(int(DLFILE_APP) == int(CHIPFILE_APP) && int(DLFILE_FPGA) == int(CHIPFILE_FPGA) &&
              int(DLFILE_FPGA_GANG8) == int(CHIPFILE_FPGA_G8) && int(DLFILE_DRIVER) == int(CHIPFILE_DRIVER));

CString CProjDownload::GetProjName() const { return m_proj.m_strProjName; }
CString CProjDownload::GetProjDevType() const { return m_proj.GetProjDevType(); }

CString CProjDownload::GetChipFilePath(int kind) const {
    // A kind outside the range gives an empty path and never reaches GetFile.
    return kind >= DLFILE_APP && kind <= DLFILE_DRIVER ? m_proj.m_ChipFiles.GetFile(kind) : CString();
}

bool CProjDownload::SerializeChipData(CSerial& stream) const { return m_proj.m_ChipData.Serialize(stream) == 1; }

void CProjDownload::GetAlvData(CSerial& stream) const {
    uint32_t sector = uint32_t(m_proj.m_ChipData.m_ChipInfo.nSectorSize);
    m_proj.m_Buffer.GetAlvData(stream, AlvBlockLength(sector));
}

void CProjDownload::GetConfigBlock(uint8_t block[kDrvConfigBlockSize]) const {
    m_proj.m_SpcBuff.CopyTo(block);
}

bool CProjDownload::SerializeChipOption(CSerial& stream, uint32_t adapterMask) const {
    return m_proj.m_ChipOption.Serialize(stream, adapterMask) == 1;
}

uint32_t CProjDownload::GetAdapterMask() const { return m_proj.m_ChipOption.m_adapterMask; }
bool CProjDownload::HasDrvVoltage() const { return m_proj.m_DrvVoltage.m_bPresent != 0; }
bool CProjDownload::SerializeDrvVoltage(CSerial& stream) const { return m_proj.m_DrvVoltage.Serialize(stream) == 1; }
bool CProjDownload::HasDrvTime() const { return m_proj.m_DrvTime.m_bPresent != 0; }
bool CProjDownload::SerializeDrvTime(CSerial& stream) const { return m_proj.m_DrvTime.Serialize(stream) == 1; }
uint32_t CProjDownload::GetSNConfigKind() const { return m_proj.m_ChipSN.m_kind; }
bool CProjDownload::SerializeSNConfig(CSerial& stream) const { return m_proj.m_ChipSN.Serialize(stream) == 1; }
// Only the value 1 counts as present; another nonzero flag does not.
bool CProjDownload::HasSecurityConfig() const { return m_proj.m_SecurityCfg.nFlag == 1; }

bool CProjDownload::SerializeSecurityConfig(CSerial& stream) const {
    return SecurityConfig::Serialize(m_proj.m_SecurityCfg, stream);
}

uint64_t CProjDownload::GetBufferChecksum() const { return m_proj.m_ChipOption.m_bufferChecksum; }
bool CProjDownload::GetChecksumExtText(CString& text) const { return m_proj.m_ChecksumExt.Format(text) == 1; }
bool CProjDownload::IsUIDSupported() const { return m_proj.m_DrvFeatures.IsUIDSupported() == 1; }

int CProjDownload::GetUIDSettings(DownloadUIDSettings& settings) const {
    UidSettings s;
    // The caller's settings go in as the starting values and are written back only when the
    // project answers 1; with another result they stay untouched.
    s.nUIDEn = settings.Enable;
    s.nUIDMode = settings.Mode;
    s.nEndType = settings.EndType;
    s.nSwapUnit = settings.SwapUnit;
    int r = m_proj.GetUIDSettings(s);
    if (r == 1) {
        settings.Enable = s.nUIDEn;
        settings.Mode = s.nUIDMode;
        settings.EndType = s.nEndType;
        settings.SwapUnit = s.nSwapUnit;
    }
    return r;
}

// Read atomically, so a store from another thread is seen whole.
uint32_t CProjDownload::GetOperationCmd() const { return m_proj.m_nOperationCmd.load(); }

// Null until the flag is set, even if the object already exists; the project keeps ownership.
IEMMCDownload* CProjDownload::GetEMMC() const { return m_proj.m_bEMMC ? m_proj.m_pEMMC.get() : nullptr; }
