/*
 * Converts between UTF-8 and UTF-16 and rejects malformed input instead of replacing it. DecodeOne
 * reads one UTF-8 character and does the checking for IsValidUtf8 and Utf8ToUtf16; Put is its
 * counterpart for writing. The two functions on UTF-16LE bytes wrap the UTF-16 ones and only split
 * or join the units. After a false result out may hold the part converted so far, so callers must
 * not use it.
 */
#include "platform/CodePage.h"

namespace cp {

// Needs i < s.size(). It moves i past the character only on success.
static bool DecodeOne(std::string_view s, size_t& i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) { cp = c; i += 1; return true; }
    int n;
    char32_t min;
    // min is the smallest value that needs this many bytes. It catches overlong forms: C0 80 would
    // decode to 0, which is below 0x80.
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    for (int k = 1; k <= n; ++k) {
        if (i + size_t(k) >= s.size()) return false;
        unsigned char cc = b(i + size_t(k));
        if ((cc & 0xC0) != 0x80) return false;
        // Each further byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(n) + 1;
    return true;
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    char32_t c;
    while (i < s.size())
        if (!DecodeOne(s, i, c)) return false;
    return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    // Enough room at once, as no character takes more UTF-16 units than UTF-8 bytes.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        char32_t c;
        if (!DecodeOne(in, i, c)) return false;
        if (c >= 0x10000) {
            // Splits the 20 bits left into two surrogates: U+1F600 leaves 0xF600, which gives D83D
            // and DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return true;
}

static void Put(std::string& out, char32_t c) {
    if (c < 0x80) out.push_back(char(c));
    else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate must be followed by a low one; at the end of the text it is an
            // error as well.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        Put(out, c);
    }
    return true;
}

bool Utf8ToUtf16LEBytes(std::string_view in, std::string& out) {
    std::u16string w;
    if (!Utf8ToUtf16(in, w)) return false;
    out.resize(w.size() * 2);
    for (size_t i = 0; i < w.size(); ++i) {
        // Low byte first by arithmetic, so the result does not depend on the machine's byte order.
        out[2 * i] = char(w[i] & 0xFF);
        out[2 * i + 1] = char(w[i] >> 8);
    }
    return true;
}

bool Utf16LEBytesToUtf8(std::string_view bytes, std::string& out) {
    std::u16string w(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) |
                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return Utf16ToUtf8(w, out);
}

}  // namespace cp
