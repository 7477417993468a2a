#include "project/ChipInfo.h"

#include "foundation/LogMsg.h"
#include "foundation/Serial.h"

int ChipInfo::Serialize(CSerial& s) const {
    s.ClearBuffer();
    s << strChipName << strChipType << strPackage << strManufacture << strAdapter << strChipInfo
      << strBuffInfo << nBuffSize << uint32_t(nVersion) << nOpCfgMask << uint32_t(nDevID)
      << uint32_t(nDrvParam) << strAlgoFile << strFPGAFile << strAppFile << strFPGAFileG8
      << uint32_t(nProgType) << uint32_t(nAdapterValue) << nBuffSizeHigh;
    return 1;
}

int ChipInfo::Deserialize(CSerial& s) {
    uint32_t version = 0, devId = 0, drvParam = 0, progType = 0, adapterValue = 0;
    s >> strChipName >> strChipType >> strPackage >> strManufacture >> strAdapter >> strChipInfo
      >> strBuffInfo >> nBuffSize >> version >> nOpCfgMask >> devId >> drvParam >> strAlgoFile
      >> strFPGAFile >> strAppFile >> strFPGAFileG8 >> progType >> adapterValue;
    nVersion = int32_t(version);
    nDevID = int32_t(devId);
    nDrvParam = int32_t(drvParam);
    nProgType = int32_t(progType);
    nAdapterValue = int32_t(adapterValue);
    if (s.GetLength() > 0) s >> nBuffSizeHigh;
    return 1;
}

int ChipInfo::SerializeForServer(CSerial& s, const ChipInfo& info) {
    try {
        s << info.strChipName << info.strAdapter << info.strManufacture << info.strChipType
          << info.strPackage;
    } catch (const CNVException&) {
        return -38;
    }
    return 0;
}

void ChipInfo::LogSelected(const ChipInfo& info, CLogMsg& log) {
    log.Log(LOG_NORMAL, "Selected device : %s %s [%s]", info.strManufacture.GetString(),
            info.strChipName.GetString(), info.strAdapter.GetString());
}
