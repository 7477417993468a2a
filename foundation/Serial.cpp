#include "foundation/Serial.h"

#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"

// Largest capacity a 32-bit capacity can hold in whole pages.
static constexpr uint64_t kMaxCapacity = 0x100000000ull - CSerial::kPage;

static uint64_t RoundToPage(uint64_t n) { return (n + CSerial::kPage - 1) / CSerial::kPage * CSerial::kPage; }

CSerial::CSerial(CSerial&& o) noexcept
    : CLogMsg(o), m_charset(o.m_charset), m_buf(o.m_buf), m_readPos(o.m_readPos),
      m_residue(o.m_residue), m_capacity(o.m_capacity) {
    o.m_buf = nullptr;
    o.m_readPos = o.m_residue = o.m_capacity = 0;
}

CSerial& CSerial::operator=(CSerial&& o) noexcept {
    if (this != &o) {
        std::free(m_buf);
        m_charset = o.m_charset;
        m_buf = o.m_buf;
        m_readPos = o.m_readPos;
        m_residue = o.m_residue;
        m_capacity = o.m_capacity;
        o.m_buf = nullptr;
        o.m_readPos = o.m_residue = o.m_capacity = 0;
    }
    return *this;
}

CSerial::~CSerial() { std::free(m_buf); }

void CSerial::Throw(const char* text) {
    CNVException e;
    e.Log(2, "%s", text);
    throw e;
}

int CSerial::IncreaseBuffer(uint32_t n) {
    uint64_t end = uint64_t(m_readPos) + m_residue + n;
    if (end <= m_capacity) return 0;
    uint64_t need = uint64_t(m_residue) + n;
    if (need <= m_capacity && m_readPos >= m_residue) {
        // Enough room once the consumed front is dropped, and that front is at least as
        // large as what has to move: slide the unread bytes down. (Sliding a large residue
        // for a small front would make a stream used as a queue copy quadratically; it
        // grows instead.)
        memmove(m_buf, m_buf + m_readPos, m_residue);
        m_readPos = 0;
        return 0;
    }
    // Grow geometrically so that a long run of appends copies each byte a bounded number
    // of times; small streams still grow page by page.
    uint64_t cap = RoundToPage(need);
    uint64_t grown = RoundToPage(uint64_t(m_capacity) * 2);
    if (grown > cap) cap = grown;
    if (cap > kMaxCapacity) cap = RoundToPage(need);
    if (cap == 0 || cap > kMaxCapacity) {
        Log(2, "IncreaseBuffer Error: dwSize=0");
        return -1;
    }
    // With nothing consumed the block is resized in place where the allocator can (a large
    // block is remapped, not copied, and keeps the pages it has); otherwise only the unread
    // bytes move to the new block. The new room is not cleared: every byte of it is
    // written before it is read.
    uint8_t* nb;
    if (m_readPos == 0) {
        nb = static_cast<uint8_t*>(std::realloc(m_buf, size_t(cap)));
    } else {
        nb = static_cast<uint8_t*>(std::malloc(size_t(cap)));
        if (nb && m_residue) memcpy(nb, m_buf + m_readPos, m_residue);
        if (nb) std::free(m_buf);
    }
    if (!nb) {
        Log(2, "Append Buffer Error: Malloc New Buffer Failed");
        return -1;
    }
    m_buf = nb;
    m_readPos = 0;
    m_capacity = uint32_t(cap);
    return 0;
}

int CSerial::DeleteBuffer(uint32_t n) {
    if (n > m_residue) {
        Log(2, "Delete Buffer Error: Buffer Residue=%d, Delete Length=%d", int(m_residue), int(n));
        return -1;
    }
    m_readPos += n;
    m_residue -= n;
    // Reclaim the consumed front only once it is both past a page and at least as large as
    // what is left, so reading a long stream item by item copies it a bounded number of times.
    if (m_readPos <= kPage || m_readPos < m_residue) return 0;
    uint64_t cap = RoundToPage(m_residue);
    if (cap == 0) {
        std::free(m_buf);
        m_buf = nullptr;
        m_readPos = m_residue = m_capacity = 0;
        return 0;
    }
    // The unread bytes slide to the front of the same block, which then gives its tail
    // back (in place: no new pages to touch, and a shrink cannot fail to find room).
    memmove(m_buf, m_buf + m_readPos, m_residue);
    m_readPos = 0;
    if (auto* nb = static_cast<uint8_t*>(std::realloc(m_buf, size_t(cap)))) {
        m_buf = nb;
        m_capacity = uint32_t(cap);
    }
    return 0;
}

int CSerial::ClearBuffer() {
    std::free(m_buf);
    m_buf = nullptr;
    m_readPos = m_residue = m_capacity = 0;
    return 0;
}

bool CSerial::AppendRaw(const void* p, uint32_t n) {
    if (IncreaseBuffer(n) != 0) return false;
    if (n) memcpy(m_buf + m_readPos + m_residue, p, n);
    m_residue += n;
    return true;
}

void CSerial::AppendValue(const void* p, uint32_t n, const char* exceptionText) {
    if (!AppendRaw(p, n)) Throw(exceptionText);
}

CSerial& CSerial::SerialInBuff(uint32_t n, const void* data) {
    if (!AppendRaw(data, n)) Throw("IncreaseBuffer Error");
    return *this;
}

CSerial& CSerial::operator<<(const std::string& bytes) {
    if (bytes.size() >= kMaxCapacity || IncreaseBuffer(uint32_t(bytes.size() + 1)) != 0)
        Throw("SerialIn String Error");
    uint8_t* end = m_buf + m_readPos + m_residue;
    if (!bytes.empty()) memcpy(end, bytes.data(), bytes.size());
    end[bytes.size()] = 0;
    m_residue += uint32_t(bytes.size() + 1);
    return *this;
}

CSerial& CSerial::operator<<(const CString& text) {
    const char* s = text.GetString();
    size_t len = strlen(s);
    if (m_charset == SERIAL_CHARSET_UTF16LE) {
        std::string bytes;
        if (!cp::Utf8ToUtf16LEBytes(std::string_view(s, len), bytes)) {
            Log(2, "Serial String In Buffer, String=%s,CharSet=%d", s, m_charset);
            Throw("SerialIn String  Error: Memory Alloc");
        }
        bytes.append(2, '\0');
        if (bytes.size() <= kMaxCapacity) AppendRaw(bytes.data(), uint32_t(bytes.size()));
        return *this;
    }
    // Charset 0 and 1 write the same bytes: the system code page is UTF-8.
    if (len + 1 <= kMaxCapacity) AppendRaw(s, uint32_t(len + 1));
    return *this;
}

void CSerial::ReadValue(void* p, uint32_t n) {
    if (!m_buf || m_residue < n) {
        Log(2, "SerialOut Error: Buffer=%p,BytesResidue=%d OutBytes=%d", static_cast<void*>(m_buf),
            int(m_residue), int(n));
        Throw("Serial >> Error");
    }
    memcpy(p, m_buf + m_readPos, n);
    if (DeleteBuffer(n) != 0) Throw("SerialOut Error");
}

CSerial& CSerial::SerialOutBuff(uint32_t n, void* dest) {
    if (!m_buf || m_residue < n) {
        Log(2, "Serial Out Buffer Error: Buffer=%p,BytesResidue=%d OutBytes=%d",
            static_cast<void*>(m_buf), int(m_residue), int(n));
        Throw("SerialOutBuff Error");
    }
    if (n) memcpy(dest, m_buf + m_readPos, n);
    if (DeleteBuffer(n) != 0) Throw("SerialOutBuff Error");
    return *this;
}

CSerial& CSerial::operator>>(CString& text) {
    if (!m_buf) Throw("SerialOut CString  Error");
    switch (m_charset) {
    case SERIAL_CHARSET_UTF8: ReadTextUtf8(text); break;
    case SERIAL_CHARSET_UTF16LE: ReadTextUtf16(text); break;
    default: ReadTextAnsi(text); break;
    }
    return *this;
}

CSerial& CSerial::operator>>(std::string& bytes) {
    if (!m_buf) Throw("SerialOut CString  Error");
    const char* p = reinterpret_cast<const char*>(m_buf + m_readPos);
    size_t len = strnlen(p, m_residue);
    if (len == m_residue && m_residue != 0) MissingTerminator();
    bytes.assign(p, len);
    DeleteBuffer(uint32_t(len + 1));
    return *this;
}

// A text item whose terminator is not among the unread bytes is a malformed stream: reading
// it would either consume nothing (and a loop over the items would never end) or guess where
// the text ends. Nothing is consumed.
void CSerial::MissingTerminator() {
    Log(2, "Serial Out String Failed: No Terminator,dwStart=%d,dwLen=%d", int(m_readPos), int(m_residue));
    Throw("SerialOut String Error: No Terminator");
}

void CSerial::ReadTextAnsi(CString& text) {
    const char* p = reinterpret_cast<const char*>(m_buf + m_readPos);
    size_t len = strnlen(p, m_residue);
    if (len == m_residue && m_residue != 0) MissingTerminator();
    text = CString(p, int(len));
    // Nothing unread at all: an empty text and a logged delete failure.
    DeleteBuffer(uint32_t(len + 1));
}

void CSerial::ReadTextUtf8(CString& text) {
    if (m_residue == 0) {
        Log(2, "Serial Out String Failed:  ByteCnt=0");
        Log(2, "Serial Out String Failed,dwStart=%d,dwLen=%d", int(m_readPos), int(m_residue));
        return;
    }
    const char* p = reinterpret_cast<const char*>(m_buf + m_readPos);
    size_t len = strnlen(p, m_residue);
    if (len == m_residue) MissingTerminator();
    // The system code page is UTF-8: the text comes back as it was written, once checked.
    // Bytes that are not UTF-8 are a malformed stream too: nothing is consumed and a reader
    // that went on would read them again.
    if (!cp::IsValidUtf8(std::string_view(p, len))) {
        Log(2, "Serial Out String Failed: Translate UTF8 To MBCS Failed");
        Log(2, "Serial Out String Failed,dwStart=%d,dwLen=%d", int(m_readPos), int(m_residue));
        Throw("SerialOut String Error: Not UTF-8");
    }
    text = CString(p, int(len));
    DeleteBuffer(uint32_t(len + 1));
}

void CSerial::ReadTextUtf16(CString& text) {
    if (m_residue == 0) return;
    const uint8_t* p = m_buf + m_readPos;
    uint32_t units = m_residue / 2;
    uint32_t n = 0;
    while (n < units && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
    // No 0x0000 unit among the whole units (a lone odd byte included): no terminator.
    if (n == units) MissingTerminator();
    std::string out;
    if (!cp::Utf16LEBytesToUtf8(std::string_view(reinterpret_cast<const char*>(p), n * 2), out)) {
        Log(2, "Serial Out String Failed: Translate UTF16 To MBCS Failed,dwStart=%d,dwLen=%d", int(m_readPos),
            int(m_residue));
        Throw("SerialOut String Error: Not UTF-16");
    }
    text = CString(std::move(out));
    DeleteBuffer((n + 1) * 2);
}
