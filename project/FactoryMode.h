// Factory mode: a project may be locked to one operation until the operator enters the
// factory-mode password (tag FACTORYMODE: u32 operation flags, 32-byte password digest).
#pragma once
#include <cstdint>

#include "foundation/LogMsg.h"
#include "project/ProjPassword.h"

class CSerial;

class CFactoryMode : public CLogMsg {
public:
    // Operation flags: bits of the chip record's operation mask (0x2 Program, 0x20 Verify,
    // 0x40 Erase, 0x80 Blank check, 0x100 Secure); all ones allows none.
    uint32_t m_nOpFlags = 0;
    uint8_t m_Digest[kPasswordDigestLen] = {};
    int32_t m_bConfigured = 0;  // the project carries a factory-mode record
    int32_t m_bActive = 0;      // the factory mode applies now

    // Whether the password's digest equals the record's digest.
    static bool CheckPassword(const CString& password, const CFactoryMode& mode);

    // The job command the factory mode allows: -2 when not active or the flags are all
    // ones; else the first of Program 66, Verify 67, Blank check 53, Erase 65, Secure 63
    // whose bit is set; -1 when none is.
    int GetCmd() const;

    // Tag payload. Serialize empties the stream first; returns 0. Deserialize reads the
    // payload, marks the mode configured and active and logs so through `log` (the
    // loaded project's logger; null: this object's own); 0, or -38 when the payload is
    // short.
    int Serialize(CSerial& stream) const;
    int Deserialize(CSerial& stream, CLogMsg* log = nullptr);
    void Clear();
};
