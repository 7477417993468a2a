// What the security flows share: a reader that never runs past a request's bytes, the
// item-list reply block, and the hex and decimal text helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace security {

// Every reply block is at most this many bytes.
constexpr size_t kMaxReplyBlock = 1024;
// The largest reply the programmer may ask for; a larger reply size is refused before
// anything is allocated.
constexpr uint32_t kMaxReplySize = 1u << 20;

// Little-endian fields out of a request's data bytes. A read past the end fails and
// leaves the reader failed; spans point into the request (nothing is allocated).
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t length) : m_p(data), m_left(data ? length : 0) {}
    bool U8(uint8_t& v);
    bool U16(uint16_t& v);
    bool U32(uint32_t& v);
    bool Span(size_t n, const uint8_t*& p);
    bool Failed() const { return m_failed; }
    size_t Left() const { return m_left; }

private:
    const uint8_t* m_p;
    size_t m_left;
    bool m_failed = false;
};

// Little-endian writer of reply blocks.
class ByteWriter {
public:
    void U8(uint8_t v) { m_b.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void Bytes(const void* p, size_t n);
    size_t Size() const { return m_b.size(); }
    std::vector<uint8_t>& Data() { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// size (N + 1), count, then the N bytes of the items.
std::vector<uint8_t> ItemListBlock(uint8_t count, const std::vector<uint8_t>& items);

// Hex text to bytes into a zeroed 2048-byte buffer: the byte count, -1 for a character
// that is not a hex digit, -2 for a text of more than 2048 bytes. Odd length reads as if
// a '0' stood first.
constexpr size_t kHexStrBuffer = 2048;
int HexStrToBytes(const std::string& text, uint8_t* out /* kHexStrBuffer bytes */);
// The text up to its first character that is not a hex digit.
std::string FilterHexChars(const std::string& text);
// Upper-case hex, two digits per byte.
std::string HexText(const uint8_t* p, size_t n);

// A decimal text plus one, as text of any length ("0999" -> "1000", "99" -> "100"). A
// text that is not all digits counts from the number its leading digits give (none: 0).
std::string IncrementDecimal(const std::string& text);

}  // namespace security
