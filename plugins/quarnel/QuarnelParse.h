// The decoding core of the reference file-parser library: format detection, the Intel HEX
// and Motorola S-record readers and the binary loader, writing through a windowed writer.
// Linked into libquarnel.so and, for the fuzz test and the benchmark, straight into tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/quarnel/Quarnel.h"

namespace quarnel {

enum class Format { Binary, IntelHex, MotorolaS };

const char* FormatName(Format f);
// Format named by a parser name (any case; "Hex", "S19"... accepted); false when unknown.
bool FormatFromName(const char* name, Format& out);
// What automatic detection makes of the first bytes of a file.
Format Detect(const uint8_t* head, size_t n);

// A refused load: the QUARNEL_E_* code, the 1-based line (0 = none) and the reason.
struct Failure {
    int code = 0;
    uint64_t line = 0;
    std::string text;
};

// Places file bytes into the target: the file's byte address a (after word scaling) goes
// to bufferAddress + (a - window start); bytes below the window start are skipped, bytes
// past bufferAddress + loadLength fail the load. Contiguous bytes are gathered into runs
// before they reach the target; a byte-swapping load exchanges the bytes of each 16-bit
// word of the buffer (read-modify-write at the edges of a run).
class Writer {
public:
    Writer(IDataBuffer* target, IFileALVInfo* recorder, uint64_t fileAddress, uint64_t bufferAddress,
           uint64_t loadLength, bool wordAddress, bool byteSwap);
    // Bytes at file byte address a; false with *failure set when the load must stop.
    bool Put(uint64_t a, const uint8_t* data, size_t n, uint64_t line, Failure& failure) {
        // The common case, one record after the other: the bytes continue the run inside
        // the window and fit behind it.
        if (m_runLen != 0 && a >= m_winStart && a - m_winStart == m_runOffset + m_runLen && n <= m_runMax - m_runLen &&
            n <= m_length - (m_runOffset + m_runLen)) {
            std::memcpy(m_run.data() + m_runLen, data, n);
            m_runLen += n;
            return true;
        }
        return PutSlow(a, data, n, line, failure);
    }
    // Room for n bytes at file byte address a right behind the current run, for a reader
    // that decodes into it; null when they do not continue the run (use Put). Commit(n)
    // then takes them; bytes never committed are overwritten by the next ones.
    uint8_t* Space(uint64_t a, size_t n) {
        if (m_runLen != 0 && a >= m_winStart && a - m_winStart == m_runOffset + m_runLen && n <= m_runMax - m_runLen &&
            n <= m_length - (m_runOffset + m_runLen))
            return m_run.data() + m_runLen;
        return nullptr;
    }
    void Commit(size_t n) { m_runLen += n; }
    bool Flush(Failure& failure);
    bool WordAddress() const { return m_word; }
    uint64_t WindowStart() const { return m_winStart; }
    uint64_t LoadLength() const { return m_length; }

private:
    IDataBuffer* m_target;
    IFileALVInfo* m_recorder;
    uint64_t m_winStart;
    uint64_t m_bufAddr;
    uint64_t m_length;
    bool m_word;
    bool m_swap;
    // Bytes gathered before a write to the target.
    static constexpr size_t kRunMax = 1 << 20;
    bool PutSlow(uint64_t a, const uint8_t* data, size_t n, uint64_t line, Failure& failure);
    uint64_t m_runOffset = 0;   // window offset of the run's first byte
    size_t m_runLen = 0;
    size_t m_runMax;              // kRunMax, or the load window when that is smaller
    std::vector<uint8_t> m_run;   // m_runMax bytes, allocated once
    std::vector<uint8_t> m_scratch;
};

// Line source of the record readers.
class LineReader {
public:
    virtual ~LineReader() = default;
    // Next line without its end of line; false at the end of the input or on a read error
    // (Error() then tells).
    virtual bool Next(const char*& line, size_t& n) = 0;
    virtual bool Error() const { return false; }
};

// The two readers below also show what they hold past the current line, so that a record
// reader can take a record whose length its header gives without looking for the line's
// end first: Window() gives the unread bytes at hand (none read from the file for it),
// Skip(n) takes n of them (n at most what Window() gave).
class MemoryLines : public LineReader {
public:
    MemoryLines(const char* data, size_t n) : m_p(data), m_end(data + n) {}
    bool Next(const char*& line, size_t& n) override;
    void Window(const char*& p, size_t& avail) const {
        p = m_p;
        avail = size_t(m_end - m_p);
    }
    void Skip(size_t n) { m_p += n; }

private:
    const char* m_p;
    const char* m_end;
};

class FileLines final : public LineReader {
public:
    explicit FileLines(int fd) : m_fd(fd), m_buf(1 << 20) {}
    bool Next(const char*& line, size_t& n) override {
        // The common case inline: the whole line is in the buffer.
        if (m_pos < m_fill) {
            const char* base = m_buf.data();
            if (const char* nl = static_cast<const char*>(std::memchr(base + m_pos, '\n', m_fill - m_pos))) {
                line = base + m_pos;
                n = size_t(nl - line);
                m_pos = size_t(nl - base) + 1;
                return true;
            }
        }
        return NextSlow(line, n);
    }
    bool Error() const override { return m_error; }
    void Window(const char*& p, size_t& avail) const {
        p = m_buf.data() + m_pos;
        avail = m_fill - m_pos;
    }
    void Skip(size_t n) { m_pos += n; }

private:
    bool NextSlow(const char*& line, size_t& n);
    int m_fd;
    std::vector<char> m_buf;
    size_t m_pos = 0, m_fill = 0;
    bool m_eof = false, m_error = false;
};

// 0 or a QUARNEL_E_* code with failure filled. Every record is checked: characters, length,
// checksum, type and address range.
int ParseIntelHex(LineReader& in, Writer& out, Failure& failure);
// The same, the reader inlined: a data record with its line end ("\n" or "\r\n") at hand
// is decoded in one pass from the reader's buffer into the writer's run.
int ParseIntelHex(FileLines& in, Writer& out, Failure& failure);
int ParseIntelHex(MemoryLines& in, Writer& out, Failure& failure);
int ParseMotorolaS(LineReader& in, Writer& out, Failure& failure);
// The file from the window start, at most loadLength bytes.
int LoadBinary(int fd, Writer& out, Failure& failure);

}  // namespace quarnel
