// The serial-number configuration a project carries (tag SNCFG, host command 24): which
// generator makes the project's serial numbers and its settings. This record only stores
// and transports the settings; the serial-number generators give them meaning.
#pragma once
#include <cstdint>

#include "foundation/LogMsg.h"
#include "platform/CString.h"

class CSerial;

enum : uint32_t {
    SNCFG_NONE = 0,  // the project generates no serial numbers
    SNCFG_STEP = 1,  // step generator
    SNCFG_FILE = 2,  // file generator
    SNCFG_SNC = 3,   // SNC mode: the serial numbers come from an SNC file on the PC
};

class CChipSN : public CLogMsg {
public:
    uint32_t m_kind = SNCFG_NONE;
    // Step generator (kind 1), in stream order.
    uint64_t m_stepValue = 0;
    uint32_t m_stepWords[4] = {};
    CString m_stepText;
    uint32_t m_stepLast = 0;
    // File generator (kind 2): the file and the program index in decimal.
    CString m_fileName;
    CString m_fileIndex;
    // SNC mode (kind 3): the SNC file; the project names it in its SNC information.
    CString m_sncPath;

    void Reset();
    // Empties the stream and writes u32 kind, then for kind 1: u64, 4 x u32, text, u32;
    // kind 2: text, text; kind 3: text (the SNC path); kind 0: nothing more. 1, or 0 for
    // an unknown kind.
    int Serialize(CSerial& stream) const;
    // 0 without reading when fewer than 4 bytes remain. Kinds 0 to 3 read their settings
    // and return 1 (the SNC path of kind 3 may be absent); any other kind returns 0 with
    // the record unchanged. A stream that ends inside the settings throws CNVException.
    int Deserialize(CSerial& stream);
    // Whether the programmer is sent this configuration (host command 24): only the step
    // and file generators run on the programmer. In SNC mode the PC serves the numbers,
    // so a download skips the command instead of switching the programmer to a mode it
    // does not have.
    bool IsForProgrammer() const { return m_kind == SNCFG_STEP || m_kind == SNCFG_FILE; }
};
