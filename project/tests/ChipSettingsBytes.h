// Builds expected byte streams by hand for the golden-stream tests of the chip settings.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/Serial.h"

namespace chipbytes {

// Takes the explicit length, so zero bytes inside the stream are kept.
inline std::string Bytes(const CSerial& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

// Little-endian stream builder; each call appends and returns the object for chaining.
// u32(0x01020304) gives 04 03 02 01, str adds a closing zero, raw does not.
struct Le {
    std::string b;
    Le& u8(uint8_t v) { b.push_back(char(v)); return *this; }
    Le& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Le& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Le& str(const std::string& s) { b += s; b.push_back('\0'); return *this; }
    Le& raw(const std::string& s) { b += s; return *this; }
};

// Clears first, so the stream holds exactly these bytes.
inline void Load(CSerial& s, const std::string& bytes) {
    s.ClearBuffer();
    s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
}

}  // namespace chipbytes
