// The demo client's byte stream: the byte format of the main program's streams (values
// little-endian, texts as their bytes and one zero byte, no prefixes), read from the
// front. Texts are the raw bytes of the system code page in both directions (no charset
// setting). Every failure (too few unread bytes, a text without its zero byte) throws
// CDemoSerialError and shows nothing: the callers decide what the operator sees.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class CDemoSerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CDemoSerial {
public:
    static constexpr size_t kPage = 4096;

    CDemoSerial() = default;
    CDemoSerial(const void* data, size_t n) { SerialInBuff(data, n); }

    // The unread bytes.
    const uint8_t* Data() const { return m_buf.data() + m_readPos; }
    size_t GetLength() const { return m_buf.size() - m_readPos; }
    std::vector<uint8_t> Bytes() const { return {Data(), Data() + GetLength()}; }
    void Clear();

    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    CDemoSerial& operator<<(T v) {
        return SerialInBuff(&v, sizeof v);
    }
    // A text with its terminating zero byte.
    CDemoSerial& operator<<(const std::string& text);
    CDemoSerial& operator<<(const char* text) { return *this << std::string(text); }
    CDemoSerial& SerialInBuff(const void* data, size_t n);

    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    CDemoSerial& operator>>(T& v) {
        return SerialOutBuff(&v, sizeof v);
    }
    // A text up to the first zero byte among the unread bytes; it consumes the text and
    // its zero byte. No zero byte: fails and consumes nothing.
    CDemoSerial& operator>>(std::string& text);
    CDemoSerial& SerialOutBuff(void* dest, size_t n);

private:
    void Consume(size_t n);

    std::vector<uint8_t> m_buf;
    size_t m_readPos = 0;
};
