/*
 * Turns request bytes into fields and fields into little-endian reply blocks, and converts hex and
 * decimal text. ByteReader's fixed-size reads all go through Span, so a single bounds check serves
 * them and one failure makes every later read fail too. ByteWriter only appends, and ItemListBlock
 * uses it to put the size and count in front of finished items.
 */
#include "perchip/security/SecurityCodec.h"

#include <cstring>

#include "foundation/Utils.h"

namespace security {

// Compares n with the bytes left before moving the pointer, so a huge n cannot wrap it. A refused
// read consumes nothing, but m_failed stays set.
bool ByteReader::Span(size_t n, const uint8_t*& p) {
    if (m_failed || n > m_left) {
        m_failed = true;
        p = nullptr;
        return false;
    }
    p = m_p;
    m_p += n;
    m_left -= n;
    return true;
}

bool ByteReader::U8(uint8_t& v) {
    const uint8_t* p;
    if (!Span(1, p)) return false;
    v = p[0];
    return true;
}

bool ByteReader::U16(uint16_t& v) {
    const uint8_t* p;
    if (!Span(2, p)) return false;
    v = uint16_t(p[0] | p[1] << 8);
    return true;
}

bool ByteReader::U32(uint32_t& v) {
    const uint8_t* p;
    if (!Span(4, p)) return false;
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

void ByteWriter::U16(uint16_t v) {
    m_b.push_back(uint8_t(v));
    m_b.push_back(uint8_t(v >> 8));
}

void ByteWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_b.push_back(uint8_t(v >> (8 * i)));
}

void ByteWriter::Bytes(const void* p, size_t n) {
    if (n) m_b.insert(m_b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

std::vector<uint8_t> ItemListBlock(uint8_t count, const std::vector<uint8_t>& items) {
    ByteWriter w;
    w.U32(uint32_t(items.size() + 1));
    w.U8(count);
    w.Bytes(items.data(), items.size());
    return std::move(w.Data());
}

int HexStrToBytes(const std::string& text, uint8_t* out) {
    std::memset(out, 0, kHexStrBuffer);
    // Rounds up for odd lengths: five digits need (5 + 1) / 2 = 3 bytes.
    const size_t count = (text.size() + 1) / 2;
    if (count > kHexStrBuffer) return -2;
    const int r = HexTextToBytes(text.c_str(), out, kHexStrBuffer);
    return r < 0 ? r : int(count);
}

static bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string FilterHexChars(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && IsHexDigit(text[n])) ++n;
    return text.substr(0, n);
}

std::string HexText(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

std::string IncrementDecimal(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string s = digits ? text.substr(0, digits) : "0";
    // Carries from the right: "199" becomes "190", then "100", then the 1 is raised to give "200".
    // Only a text of all nines leaves the loop and gains a leading 1.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != '9') {
            ++s[i];
            return s;
        }
        s[i] = '0';
    }
    return "1" + s;
}

}  // namespace security
