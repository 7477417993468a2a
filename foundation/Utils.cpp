/*
 * Splits paths, deletes folder trees, converts between bytes and hexadecimal text, and fills
 * caller buffers with converted text. The path functions that need a separator share
 * LastSeparator, the hex readers check characters with HexDigit, and the hex writers draw on
 * kUpperHex. The vector forms pass their data on to the buffer forms, so a change to a buffer form
 * changes both. Failures are told through return codes or empty results, and several functions
 * check the whole input before they touch the output.
 */
#include "foundation/Utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/Serial.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace {

// Value 0 to 15 of a hex digit in either case, or -1, so callers can test the sign: 'b' gives 1 +
// 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kUpperHex[] = "0123456789ABCDEF";

// Position of the separator that counts: the last '\' when the path has one, else the
// last '/'; npos when neither.
size_t LastSeparator(const std::string& p, bool* backslash = nullptr) {
    // A backslash wins even when a '/' comes later: in "a\b/c" the result is 1, not 3.
    size_t b = p.rfind('\\');
    if (backslash) *backslash = b != std::string::npos;
    return b != std::string::npos ? b : p.rfind('/');
}

// Works depth first, because rmdir removes only an empty folder. An entry that cannot be removed
// stays, and so do the folders above it.
void DeleteTree(const std::string& dir) {
    // Without write and search permission on the folder its entries cannot go.
    ::chmod(dir.c_str(), S_IRWXU);
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // Without this skip the recursion would enter the folder itself and its parent.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st {};
            // lstat describes a link itself, not its target, so a link to a folder is unlinked
            // below and its target is left alone.
            if (::lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                DeleteTree(p);
            } else {
                ::unlink(p.c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

int CopyWithNul(const char* text, char* out, size_t outSize, size_t* outLen, const std::string& converted) {
    size_t need = converted.size() + 1;
    // Set before the size test, so a caller can pass a null out, get -1 and learn the size to
    // allocate. "abc" needs 4.
    if (outLen) *outLen = need;
    if (!out || outSize < need) return -1;
    std::memcpy(out, converted.data(), converted.size());
    out[converted.size()] = '\0';
    return 1;
}

}  // namespace

// A lone '/' is kept, since stripping it would leave an empty path instead of the root.
CString GetAppDir() {
    std::string dir = fsx::ProgramFolder();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return CString(dir);
}

CString GetPathTitle(const CString& path) {
    const std::string& p = path.str();
    bool backslash = false;
    size_t sep = LastSeparator(p, &backslash);
    size_t dot = p.rfind('.');
    // The two separators differ when there is no '.': "dir\name" comes back whole, "dir/name"
    // gives an empty title.
    if (backslash) {
        if (dot == std::string::npos) return path;
    } else if (sep == std::string::npos || dot == std::string::npos) {
        return CString();
    }
    // The '.' belongs to a folder, as in "a.d/file". Without this test the unsigned length below
    // would wrap to a huge count.
    if (dot < sep) return CString();
    // For "/a/b.txt" sep is 2 and dot is 4, so one character is taken from position 3: "b".
    return CString(p.substr(sep + 1, dot - sep - 1));
}

CString GetPathFileName(const CString& path) {
    const std::string& p = path.str();
    size_t sep = LastSeparator(p);
    // The '.' may stand anywhere in the path: "a.d/file" gives "file", but "a/file" comes back
    // whole.
    if (p.find('.') == std::string::npos) return path;
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    if (name.size() > 256) name.resize(256);
    return CString(name);
}

CString GetPathExt(const CString& path) {
    const std::string& p = path.str();
    size_t dot = p.rfind('.');
    // A path ending in '.' gives an empty extension; substr accepts the end position as its start.
    return dot == std::string::npos ? CString() : CString(p.substr(dot + 1));
}

CString GetPathDir(const CString& path) {
    const std::string& p = path.str();
    size_t sep = LastSeparator(p);
    if (p.find('.') == std::string::npos || sep == std::string::npos) return CString();
    return CString(p.substr(0, sep));
}

void DeleteDirTree(const CString& folder) {
    // Trailing slashes must go before lstat, because "link/" would be resolved to the folder
    // behind the link and pass the check below.
    std::string dir = folder.str();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Refuses the root folder and an empty name before anything is deleted.
    if (dir.empty() || dir == "/") return;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) return;  // a link to a folder is not followed
    DeleteTree(dir);
}

int HexTextToBytes(const char* text, uint8_t* out, size_t outSize) {
    if (!text) return -1;
    size_t digits = std::strlen(text);
    // Rounds up, so an odd digit takes a byte of its own: "ABC" needs 2 bytes.
    size_t count = (digits + 1) / 2;
    // Tested before the first write, so -2 leaves the buffer as it was. Empty text with a null
    // buffer passes and gives 0.
    if (outSize < count || (!out && count > 0)) return -2;
    if (outSize > 0 && out) std::memset(out, 0, outSize);
    // An odd count reads as if a '0' came first.
    size_t i = 0;
    size_t o = 0;
    // "ABC" stores 0x0A here and 0xBC in the loop. The digits left are even in number, so text[i +
    // 1] is still a digit position.
    if (digits % 2) {
        int d = HexDigit(text[0]);
        if (d < 0) return -1;
        out[o++] = uint8_t(d);
        i = 1;
    }
    for (; i < digits; i += 2) {
        int hi = HexDigit(text[i]);
        int lo = HexDigit(text[i + 1]);
        // Bytes decoded before the bad character stay in out: "12G4" leaves 0x12 in front, the
        // rest zero.
        if (hi < 0 || lo < 0) return -1;
        out[o++] = uint8_t(hi << 4 | lo);
    }
    return int(count);
}

char* BytesToHexText(size_t* outLen, const uint8_t* data, size_t length) {
    if (outLen) *outLen = 0;
    if (!outLen || !data || length == 0) return nullptr;
    // With nothrow a failed allocation gives null instead of an exception, and *outLen is still 0
    // from above.
    char* text = new (std::nothrow) char[2 * length + 1];
    if (!text) return nullptr;
    for (size_t i = 0; i < length; ++i) {
        // High half first: 0x3F becomes '3', 'F'.
        text[2 * i] = kUpperHex[data[i] >> 4];
        text[2 * i + 1] = kUpperHex[data[i] & 15];
    }
    text[2 * length] = '\0';
    *outLen = 2 * length + 1;
    return text;
}

int BufToHex(const uint8_t* data, size_t length, CString& out) {
    std::string s;
    s.reserve(2 * length);
    // Null data counts as no bytes whatever the length, which also covers the data() of an empty
    // vector.
    for (size_t i = 0; data && i < length; ++i) {
        s += kUpperHex[data[i] >> 4];
        s += kUpperHex[data[i] & 15];
    }
    out = std::move(s);
    return 1;
}

int ByteVectorToHex(const std::vector<uint8_t>& bytes, CString& out) {
    return BufToHex(bytes.data(), bytes.size(), out);
}

int HexNumberToBytes(const CString& text, int flags, std::vector<uint8_t>& out) {
    // Cleared first, so a failed call leaves no bytes from earlier use.
    out.clear();
    const std::string& t = text.str();
    // All characters are checked up front, so the conversions below never meet a -1.
    for (char c : t) {
        if (HexDigit(c) < 0) return 0;
    }
    if (flags & HEXNUM_BYTESTRING) {
        if (t.size() % 2) return 0;
        // "0102FF" gives FF, 02, 01; HEXNUM_REVERSE restores text order. The i >= 2 test ends the
        // loop before the unsigned index could wrap.
        for (size_t i = t.size(); i >= 2; i -= 2)
            out.push_back(uint8_t(HexDigit(t[i - 2]) << 4 | HexDigit(t[i - 1])));
    } else {
        // value = value * 16 + digit, on bytes least significant first
        out.push_back(0);
        // "1FF" goes from {00} to {01}, then {1F}, then 0x1F * 16 + 15 = 0x1FF, which leaves {FF,
        // 01}.
        for (char c : t) {
            unsigned carry = unsigned(HexDigit(c));
            for (uint8_t& b : out) {
                // At most 255 * 16 + 15 = 4095, so the carry stays below 16 and one extra byte per
                // digit is enough.
                unsigned v = unsigned(b) * 16 + carry;
                b = uint8_t(v & 0xFF);
                carry = v >> 8;
            }
            if (carry) out.push_back(uint8_t(carry));
        }
    }
    if (flags & HEXNUM_REVERSE) std::reverse(out.begin(), out.end());
    return 1;
}

int BufToHexNumber(const uint8_t* data, int msbFirst, size_t length, CString& out) {
    if (!data || length == 0) {
        out = "";
        return 1;
    }
    // Most significant byte first, leading zero bytes dropped.
    std::vector<uint8_t> num(data, data + length);
    // Reverses the local copy; the caller's bytes are not changed.
    if (msbFirst != 1) std::reverse(num.begin(), num.end());
    size_t first = 0;
    while (first < num.size() && num[first] == 0) ++first;
    num.erase(num.begin(), num.begin() + long(first));
    // The division loop would produce no digit for the value 0.
    if (num.empty()) {
        out = "0";
        return 1;
    }
    std::string digits;  // produced least significant first
    // Repeated division by 16, each remainder being the next digit from the right. {01, 2C} is
    // 300: remainder 12 gives 'C' and leaves 18, then '2' and '1', reversed to "12C".
    while (!num.empty()) {
        unsigned rem = 0;
        for (uint8_t& b : num) {
            // rem is at most 15, so v is at most 4095 and the quotient fits in a byte.
            unsigned v = rem << 8 | b;
            b = uint8_t(v / 16);
            rem = v % 16;
        }
        digits += kUpperHex[rem];
        size_t lead = 0;
        while (lead < num.size() && num[lead] == 0) ++lead;
        // Dropping the bytes that became zero is what ends the outer loop.
        num.erase(num.begin(), num.begin() + long(lead));
    }
    out = std::string(digits.rbegin(), digits.rend());
    return 1;
}

int BytesToHexNumber(int msbFirst, const std::vector<uint8_t>& bytes, CString& out) {
    return BufToHexNumber(bytes.data(), msbFirst, bytes.size(), out);
}

int AnsiToUtf8Buf(const char* text, char* out, size_t outSize, size_t* outLen) {
    // Returns before *outLen is set, so the length means something only for 1 and -1.
    if (!text) return 0;
    return CopyWithNul(text, out, outSize, outLen, cp::AnsiToUtf8(text));
}

int Utf8ToOem(const char* text, char* out, size_t outSize, size_t* outLen) {
    if (!text) return 0;
    // The OEM page is the system page here.
    return CopyWithNul(text, out, outSize, outLen, cp::Utf8ToAnsi(text));
}

CString GetChecksumTypeName(int code) {
    static const char* const names[] = {"No Selected", "Byte", "Word", "CRC16", "CRC32", "CRC64"};
    // Keeps the index inside the six names.
    if (code < 0 || code > 5) return CString("Unknown");
    return CString(names[code]);
}

int SerialFromBracedText(const CString& text, CSerial& stream) {
    std::string bytes;
    int depth = 0;
    for (char c : text.str()) {
        // "{a{b}}{c}" yields a{b}, NUL, c, NUL: the outer braces open silently and close as a NUL,
        // the inner ones are copied.
        if (c == '{') {
            ++depth;
            if (depth >= 2) bytes += c;
        } else if (c == '}') {
            bytes += depth == 1 ? '\0' : c;
            --depth;
        } else {
            bytes += c;
        }
    }
    if (depth != 0) return 0;
    // Reached only with a final depth of 0, so a refused text leaves the stream's content alone.
    // Empty text just empties it.
    stream.ClearBuffer();
    if (!bytes.empty()) stream.SerialInBuff(uint32_t(bytes.size()), bytes.data());
    return 1;
}
