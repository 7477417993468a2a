// CSerial: the one byte-stream format of the system (command messages, project tags,
// serial-number files, remote payloads). A stream is a queue of bytes: typed items are
// appended little-endian at the end and consumed from the front, with no prefixes or
// padding; the reader must know the layout. Failures are logged and thrown as
// CNVException; callers catch it at their command boundary.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/LogMsg.h"

class CNVException : public CLogMsg {
public:
    CNVException() { EnableLog(1); }
};

// Text charsets of a stream.
enum : int { SERIAL_CHARSET_ANSI = 0, SERIAL_CHARSET_UTF8 = 1, SERIAL_CHARSET_UTF16LE = 2 };

class CSerial : public CLogMsg {
public:
    static constexpr uint32_t kPage = 4096;

    CSerial() = default;
    explicit CSerial(int charset) : m_charset(charset) {}
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;
    CSerial(CSerial&& o) noexcept;
    CSerial& operator=(CSerial&& o) noexcept;
    ~CSerial() override;

    int GetCharset() const { return m_charset; }
    void SetCharset(int charset) { m_charset = charset; }

    // The unread bytes, usable in place.
    uint8_t* GetBuffer() const { return m_buf ? m_buf + m_readPos : nullptr; }
    uint32_t GetLength() const { return m_residue; }
    uint32_t GetReadPosition() const { return m_readPos; }
    uint32_t GetCapacity() const { return m_capacity; }

    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    CSerial& operator<<(T v) {
        AppendValue(&v, sizeof(T), "SerialIn Error");
        return *this;
    }
    CSerial& operator<<(const CString& text);
    CSerial& operator<<(const std::string& bytes);
    CSerial& SerialInBuff(uint32_t n, const void* data);

    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    CSerial& operator>>(T& v) {
        ReadValue(&v, sizeof(T));
        return *this;
    }
    // Texts end with their terminator: a text whose terminator is not among the unread
    // bytes, or that is not valid in the stream's charset, throws and consumes nothing.
    // With nothing unread the text is left empty (charset 0) or unchanged (1, 2).
    CSerial& operator>>(CString& text);
    // A NUL-terminated byte string, whatever the charset.
    CSerial& operator>>(std::string& bytes);
    CSerial& SerialOutBuff(uint32_t n, void* dest);

    int IncreaseBuffer(uint32_t n);
    int DeleteBuffer(uint32_t n);
    int ClearBuffer();

private:
    void AppendValue(const void* p, uint32_t n, const char* exceptionText);
    void ReadValue(void* p, uint32_t n);
    bool AppendRaw(const void* p, uint32_t n);  // false when no room could be made
    [[noreturn]] static void Throw(const char* text);
    [[noreturn]] void MissingTerminator();
    void ReadTextAnsi(CString& text);
    void ReadTextUtf8(CString& text);
    void ReadTextUtf16(CString& text);

    int m_charset = 0;
    uint8_t* m_buf = nullptr;
    uint32_t m_readPos = 0;
    uint32_t m_residue = 0;
    uint32_t m_capacity = 0;
};
