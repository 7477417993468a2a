// The security configuration of the loaded project: built from tag SECURE and the system
// record, sent to every site (45-byte stream) when the project carries tag SECURE.
#pragma once
#include <cstdint>

#include "project/ProjPassword.h"

class CSerial;
class CSysCfg;

struct SecurityConfig {
    static constexpr uint32_t kStreamSize = 45;

    uint32_t nFlag = 0;           // 1: the project carries a valid SECURE tag
    uint32_t nSecurityValue = 1;  // the tag's value; 1 without one
    uint64_t nStamp = 0;          // copy of the system record's stamp
    uint8_t Digest[kPasswordDigestLen] = {};  // copy of the system record's digest

    // Copies the stamp and the digest of the system record. Returns 1.
    static int SetSystemStamp(const CSysCfg& sys, SecurityConfig& cfg);
    // Empties the stream and writes byte flag (low 8 bits), u32 value, 8 stamp bytes and
    // 32 digest bytes; true when the stream then holds exactly 45 bytes.
    static bool Serialize(const SecurityConfig& cfg, CSerial& stream);
    // The SECURE tag payload: exactly 4 bytes set flag 1 and the value (0); any other
    // length sets flag 0 (-38).
    int ReadSecureTag(CSerial& payload);
    void Clear() { *this = SecurityConfig(); }
};
