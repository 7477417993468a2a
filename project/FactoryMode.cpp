/*
 * Picks the one job command that a project's operation flags allow, and moves those flags with the
 * password digest to and from a tag payload, where a successful read switches the mode on.
 */
#include "project/FactoryMode.h"

#include <cstring>

#include "foundation/Serial.h"
#include "project/ChipInfo.h"

bool CFactoryMode::CheckPassword(const CString& password, const CFactoryMode& mode) {
    return PasswordMatches(password, mode.m_Digest);
}

int CFactoryMode::GetCmd() const {
    // All ones has to be caught here, since in the loop below it would match the first bit and
    // allow 66.
    if (!m_bActive || m_nOpFlags == 0xFFFFFFFFu) return -2;
    // Job command codes of the programmer, in order of priority.
    static const struct { uint32_t bit; int cmd; } kOrder[] = {
        {CHIPOP_PROGRAM, 66}, {CHIPOP_VERIFY, 67}, {CHIPOP_BLANKCHECK, 53},
        {CHIPOP_ERASE, 65}, {CHIPOP_SECURE, 63},
    };
    // With the program and erase bits both set the answer is 66, as the table's order decides.
    for (const auto& o : kOrder)
        if (m_nOpFlags & o.bit) return o.cmd;
    return -1;
}

int CFactoryMode::Serialize(CSerial& s) const {
    s.ClearBuffer();
    s << m_nOpFlags;
    s.SerialInBuff(kPasswordDigestLen, m_Digest);
    return 0;
}

int CFactoryMode::Deserialize(CSerial& s, CLogMsg* log) {
    if (s.GetLength() < 4 + kPasswordDigestLen) return -38;
    s >> m_nOpFlags;
    s.SerialOutBuff(kPasswordDigestLen, m_Digest);
    m_bConfigured = 1;
    m_bActive = 1;
    (log ? *log : *this).Log(LOG_NORMAL, "This Is A Project With Factory Mode Function Configured");
    return 0;
}

void CFactoryMode::Clear() {
    m_nOpFlags = 0;
    std::memset(m_Digest, 0, sizeof(m_Digest));
    m_bConfigured = 0;
    m_bActive = 0;
}
