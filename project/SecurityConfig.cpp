/*
 * Fills the security configuration from the system record and the tag payload, and packs it into a
 * fixed-size stream.
 */
#include "project/SecurityConfig.h"

#include <cstring>

#include "foundation/Serial.h"
#include "project/SysCfg.h"

int SecurityConfig::SetSystemStamp(const CSysCfg& sys, SecurityConfig& cfg) {
    cfg.nStamp = sys.m_nStamp;
    std::memcpy(cfg.Digest, sys.m_Digest, sizeof(cfg.Digest));
    return 1;
}

bool SecurityConfig::Serialize(const SecurityConfig& cfg, CSerial& s) {
    try {
        s.ClearBuffer();
        s << uint8_t(cfg.nFlag) << cfg.nSecurityValue << cfg.nStamp;
        s.SerialInBuff(kPasswordDigestLen, cfg.Digest);
    } catch (const CNVException&) {
        return false;
    }
    // 1 + 4 + 8 + 32 = 45; another total reports failure.
    return s.GetLength() == kStreamSize;
}

int SecurityConfig::ReadSecureTag(CSerial& payload) {
    // On a wrong length nSecurityValue keeps its earlier value.
    if (payload.GetLength() != 4) {
        nFlag = 0;
        return -38;
    }
    payload >> nSecurityValue;
    nFlag = 1;
    return 0;
}
