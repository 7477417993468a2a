// The system record of a project (tag SYSTEM): the firmware range of the programmer
// software the project was made with, a creation stamp and a creation-password digest.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/LogMsg.h"
#include "project/ProjPassword.h"

class CSerial;

class CSysCfg : public CLogMsg {
public:
    CString m_strFirmwareMin;
    CString m_strFirmwareMax;
    // Low 32 bits: a pseudo-random number 0..32767; high 32 bits: the creation time in
    // seconds since 1970 (its low 32 bits).
    uint64_t m_nStamp = 0;
    uint8_t m_Digest[kPasswordDigestLen] = {};  // zero without a creation password

    // Stamps the record with the current time and digests the password (when not empty),
    // then reads Firmware_max and Firmware_min of section Version of the file. 1 when both
    // were found (and are stored), else 0.
    int Fill(const std::string& packetCfgPath, const CString& password);
    // Empties the stream and writes the tag payload: firmware minimum, firmware maximum,
    // the 8 stamp bytes, the 32 digest bytes. Returns 1.
    int Serialize(CSerial& stream) const;
    // Reads the payload; 0, or -38 when it is short or malformed (nothing changes then).
    int Deserialize(CSerial& stream);
    void Clear();
};
