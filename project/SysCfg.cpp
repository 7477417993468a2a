/*
 * Fills, streams and clears the system record. Serialize and Deserialize share one payload order
 * (minimum, maximum, stamp, digest), so a change to one must be matched in the other. Fill leaves
 * a new stamp and digest behind even when it returns 0.
 */
#include "project/SysCfg.h"

#include <cstring>
#include <ctime>
#include <random>

#include "foundation/Serial.h"
#include "platform/Ini.h"

int CSysCfg::Fill(const std::string& path, const CString& password) {
    uint32_t now = uint32_t(std::time(nullptr));
    std::minstd_rand gen(now);
    // The widening cast must come before the shift, as 32 bits cannot hold the result: time
    // 0x65000000 and random 5 give 0x6500000000000005.
    m_nStamp = (uint64_t(now) << 32) | (gen() % 32768u);

    std::memset(m_Digest, 0, sizeof(m_Digest));
    if (!password.IsEmpty()) PasswordDigest(password, m_Digest);

    CString max = GetProfileString(path, "Version", "Firmware_max", "", 127);
    if (max.IsEmpty()) return 0;
    CString min = GetProfileString(path, "Version", "Firmware_min", "", 127);
    if (min.IsEmpty()) return 0;
    m_strFirmwareMax = max;
    m_strFirmwareMin = min;
    return 1;
}

int CSysCfg::Serialize(CSerial& s) const {
    s.ClearBuffer();
    s << m_strFirmwareMin << m_strFirmwareMax << m_nStamp;
    s.SerialInBuff(kPasswordDigestLen, m_Digest);
    return 1;
}

int CSysCfg::Deserialize(CSerial& s) {
    CString min, max;
    uint64_t stamp = 0;
    uint8_t digest[kPasswordDigestLen];
    try {
        uint32_t before = s.GetLength();
        s >> min;
        uint32_t mid = s.GetLength();
        s >> max;
        // A text read that consumes nothing found no terminated text.
        if (mid >= before || s.GetLength() >= mid) return -38;
        s >> stamp;
        s.SerialOutBuff(kPasswordDigestLen, digest);
    } catch (const CNVException&) {
        return -38;
    }
    // The members are assigned after the last read that can throw, which keeps the old record
    // whole on a bad payload.
    m_strFirmwareMin = min;
    m_strFirmwareMax = max;
    m_nStamp = stamp;
    std::memcpy(m_Digest, digest, sizeof(m_Digest));
    return 0;
}

void CSysCfg::Clear() {
    m_strFirmwareMin.Empty();
    m_strFirmwareMax.Empty();
    m_nStamp = 0;
    std::memset(m_Digest, 0, sizeof(m_Digest));
}
