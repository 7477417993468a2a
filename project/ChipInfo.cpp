/*
 * Converts the chip record to and from its byte stream, and also writes a short five-text form and
 * a log line for the selected chip. Serialize and Deserialize have to list the same fields in the
 * same order, because the stream holds no tags to tell them apart. ReadText guards each text read,
 * so a truncated text throws before any extraction is tried.
 */
#include "project/ChipInfo.h"

#include <cstring>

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

namespace {

// Whether a text terminator lies among the unread bytes (a NUL; two in the UTF-16 form).
bool HasTerminator(const CSerial& s) {
    const uint8_t* p = s.GetBuffer();
    const uint32_t n = s.GetLength();
    if (!p) return false;
    if (s.GetCharset() != SERIAL_CHARSET_UTF16LE) return std::memchr(p, 0, n) != nullptr;
    // Steps by whole code units, so zero bytes of two neighbouring characters are not taken for a
    // terminator: 41 00 00 01 compares 41 00, then 00 01, and finds none.
    for (uint32_t i = 0; i + 1 < n; i += 2)
        if (p[i] == 0 && p[i + 1] == 0) return true;
    return false;
}

// One text item; a text without its terminator is a stream that ended inside the text.
void ReadText(CSerial& s, CString& text) {
    if (!HasTerminator(s)) {
        CNVException e;
        e.Log(LOG_ERROR, "SerialOut CString Error: No Terminator Within %u Bytes", s.GetLength());
        throw e;
    }
    s >> text;
}

}  // namespace

int ChipInfo::Deserialize(CSerial& s) {
    // Read into a copy: a stream that fails leaves the record as it was.
    ChipInfo r = *this;
    // The signed fields travel as uint32_t, so they are read into unsigned locals and cast back
    // below.
    uint32_t version = 0, devId = 0, drvParam = 0, progType = 0, adapterValue = 0;
    for (CString* t : {&r.strChipName, &r.strChipType, &r.strPackage, &r.strManufacture, &r.strAdapter,
                       &r.strChipInfo, &r.strBuffInfo})
        ReadText(s, *t);
    s >> r.nBuffSize >> version >> r.nOpCfgMask >> devId >> drvParam;
    for (CString* t : {&r.strAlgoFile, &r.strFPGAFile, &r.strAppFile, &r.strFPGAFileG8}) ReadText(s, *t);
    s >> progType >> adapterValue;
    r.nVersion = int32_t(version);
    r.nDevID = int32_t(devId);
    r.nDrvParam = int32_t(drvParam);
    r.nProgType = int32_t(progType);
    r.nAdapterValue = int32_t(adapterValue);
    // Has to stay the last item: the bytes left over are the only sign that the stream carries it.
    if (s.GetLength() > 0) s >> r.nBuffSizeHigh;
    *this = r;
    return 1;
}

int ChipInfo::SerializeForServer(CSerial& s, const ChipInfo& info) {
    try {
        // The stream is not cleared first, so the texts follow whatever the caller has already
        // written.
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
