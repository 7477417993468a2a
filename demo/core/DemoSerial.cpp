/*
 * Appends bytes at the back of one vector and reads them from the front, with m_readPos dividing
 * consumed from unread. Reads check the length first, copy out, then call Consume, which may free
 * or replace the storage. A pointer from Data() therefore holds only until the next read or write.
 */
#include "demo/core/DemoSerial.h"

#include <cstring>

void CDemoSerial::Clear() {
    m_buf.clear();
    m_buf.shrink_to_fit();
    m_readPos = 0;
}

CDemoSerial& CDemoSerial::SerialInBuff(const void* data, size_t n) {
    if (n == 0) return *this;
    if (!data) throw CDemoSerialError("SerialIn Error: no data");
    // Growing drops the consumed bytes first and keeps whole pages.
    if (m_buf.size() + n > m_buf.capacity()) {
        std::vector<uint8_t> grown;
        const size_t unread = GetLength();
        // Rounds up to whole pages: 10 unread plus 4090 new bytes reserve 8192.
        grown.reserve((unread + n + kPage - 1) / kPage * kPage);
        grown.assign(Data(), Data() + unread);
        m_buf.swap(grown);
        m_readPos = 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_buf.insert(m_buf.end(), p, p + n);
    return *this;
}

CDemoSerial& CDemoSerial::operator<<(const std::string& text) {
    // A zero inside the text is written too; operator>> would end the text there and leave the
    // rest unread.
    return SerialInBuff(text.c_str(), text.size() + 1);
}

CDemoSerial& CDemoSerial::SerialOutBuff(void* dest, size_t n) {
    if (GetLength() < n) throw CDemoSerialError("SerialOut Error: too few bytes");
    if (n) std::memcpy(dest, Data(), n);
    Consume(n);
    return *this;
}

CDemoSerial& CDemoSerial::operator>>(std::string& text) {
    const size_t unread = GetLength();
    const void* zero = unread ? std::memchr(Data(), 0, unread) : nullptr;
    if (!zero) throw CDemoSerialError("SerialOut Error: text without its zero byte");
    const size_t len = static_cast<const uint8_t*>(zero) - Data();
    text.assign(reinterpret_cast<const char*>(Data()), len);
    Consume(len + 1);
    return *this;
}

void CDemoSerial::Consume(size_t n) {
    // Both callers have checked n against the unread bytes, so the position cannot pass the end.
    m_readPos += n;
    if (m_readPos == m_buf.size()) {
        Clear();
    } else if (m_readPos > kPage) {
        // Far into the buffer: the rest moves into a buffer of its own.
        std::vector<uint8_t> rest(Data(), Data() + GetLength());
        m_buf.swap(rest);
        m_readPos = 0;
    }
}
