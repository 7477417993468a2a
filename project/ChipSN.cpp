/*
 * Stores the serial-number settings as a kind word followed by only the fields of that kind. Both
 * directions switch on the kind and must keep the same field order.
 */
#include "project/ChipSN.h"

#include "foundation/Serial.h"

void CChipSN::Reset() {
    *this = CChipSN();
}

int CChipSN::Serialize(CSerial& stream) const {
    // Checked before the buffer is cleared, so an unknown kind leaves the stream as it was.
    if (m_kind > SNCFG_SNC) return 0;
    stream.ClearBuffer();
    stream << m_kind;
    switch (m_kind) {
    case SNCFG_STEP:
        stream << m_stepValue;
        for (uint32_t w : m_stepWords) stream << w;
        stream << m_stepText << m_stepLast;
        break;
    case SNCFG_FILE: stream << m_fileName << m_fileIndex; break;
    case SNCFG_SNC: stream << m_sncPath; break;
    default: break;
    }
    return 1;
}

int CChipSN::Deserialize(CSerial& stream) {
    if (stream.GetLength() < 4) return 0;
    uint32_t kind = 0;
    stream >> kind;
    // Starts from defaults, so settings of the other kinds are reset by a successful read.
    CChipSN read;
    read.m_kind = kind;
    switch (kind) {
    case SNCFG_NONE: break;
    case SNCFG_STEP:
        stream >> read.m_stepValue;
        for (uint32_t& w : read.m_stepWords) stream >> w;
        stream >> read.m_stepText >> read.m_stepLast;
        break;
    case SNCFG_FILE: stream >> read.m_fileName >> read.m_fileIndex; break;
    case SNCFG_SNC:
        if (stream.GetLength() > 0) stream >> read.m_sncPath;
        break;
    default: return 0;
    }
    // Copied field by field once all reads have succeeded; unlike Reset, this does not assign the
    // CLogMsg base.
    m_kind = read.m_kind;
    m_stepValue = read.m_stepValue;
    for (int i = 0; i < 4; ++i) m_stepWords[i] = read.m_stepWords[i];
    m_stepText = read.m_stepText;
    m_stepLast = read.m_stepLast;
    m_fileName = read.m_fileName;
    m_fileIndex = read.m_fileIndex;
    m_sncPath = read.m_sncPath;
    return 1;
}
