// The byte format's readers over any bytes, in each text charset: every read takes bytes or
// throws, so reading items while bytes are unread always ends.
#include "foundation/Serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CSerial s(data[0] % 3);
    if (size > 1) s.SerialInBuff(uint32_t(size - 1), data + 1);
    // The kinds of the items come from the stream itself.
    try {
        while (s.GetLength() > 0) {
            uint8_t kind = 0;
            s >> kind;
            switch (kind % 7) {
            case 0: { CString t; s >> t; break; }
            case 1: { std::string b; s >> b; break; }
            case 2: { uint16_t v; s >> v; break; }
            case 3: { uint32_t v; s >> v; break; }
            case 4: { uint64_t v; s >> v; break; }
            case 5: {
                uint8_t n = 0, buf[255];
                s >> n;
                s.SerialOutBuff(n, buf);
                break;
            }
            default: { CString a, b; s >> a >> b; break; }
            }
        }
    } catch (const CNVException&) {
    }
    return 0;
}
