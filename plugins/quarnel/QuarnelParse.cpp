/*
 * Turns the bytes of a binary, Intel HEX or Motorola S file into writes on the target buffer. A
 * line reader hands out records, a parser checks and decodes them, and the Writer maps file
 * addresses to the load window and gathers adjoining data into one run. Flush sends the run to the
 * target, swapping bytes if asked, and reports the range to the recorder. Data stays in the run
 * until it is flushed, so a loader must flush before it returns success. The first failure fills
 * the Failure and ends the load.
 */
#include "plugins/quarnel/QuarnelParse.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quarnel {
namespace {


// Hex digit values; 0xFF for anything else.
struct HexTable {
    // Digits use only the low four bits, so a set bit in 0xF0 marks a character that is no digit.
    // The constructor fills everything with 0xFF first and then overwrites the digits.
    uint8_t v[256];
    constexpr HexTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = 0xFF;
        for (int i = 0; i < 10; ++i) v['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = uint8_t(10 + i);
            v['a' + i] = uint8_t(10 + i);
        }
    }
};
constexpr HexTable kHex;

// The byte of every two characters as they load into a 16-bit word on this machine;
// 0x100 or more for two characters that are not both hex digits.
struct PairTable {
    // 16-bit entries leave room for the 0x100 mark beside a full byte value.
    uint16_t v[65536];
    constexpr PairTable() : v() {
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) {
                const uint8_t hi = kHex.v[a], lo = kHex.v[b];
                // The index has to equal what memcpy loads. For "4F" (0x34, 0x46) that is 0x4634
                // on a little-endian machine and 0x3446 on a big-endian one; both entries hold
                // 0x4F.
                const int at = std::endian::native == std::endian::little ? a | b << 8 : a << 8 | b;
                v[at] = (hi | lo) & 0xF0 ? uint16_t(0x100) : uint16_t(hi << 4 | lo);
            }
    }
};
constexpr PairTable kPair;

// Decodes n hex-digit pairs, a table lookup per pair, and sums the bytes (mod 256); false
// when a character is not a hex digit. One pass without branches on the data.
[[gnu::always_inline]] inline bool DecodeHex(const char* s, size_t pairs, uint8_t* out, uint8_t* sumOut = nullptr) {
    uint32_t bad = 0, sum = 0;
    for (size_t i = 0; i < pairs; ++i) {
        uint16_t two;
        // memcpy, because a pair in the text can start at an odd address.
        std::memcpy(&two, s + 2 * i, 2);
        const uint32_t b = kPair.v[two];
        // Valid entries stay below 0x100, so the OR reaches 0x100 only if some pair was bad. By
        // then out has been written, so callers must not use its content after a false result.
        bad |= b;
        out[i] = uint8_t(b);
        sum += b;
    }
    if (sumOut) *sumOut = uint8_t(sum);
    return bad < 0x100;
}

// Trailing blanks and CR are not part of a record.
size_t TrimRight(const char* s, size_t n) {
    while (n && (s[n - 1] == '\r' || s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    return n;
}

// Declared apart from the definition because GCC does not take the attribute in this place on a
// definition.
bool Fail(Failure& f, int code, uint64_t line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// Returns false in every case, so a bool function can return the call directly. The parsers, which
// return int, write "Fail(...), failure.code" to pass on the code just stored.
bool Fail(Failure& f, int code, uint64_t line, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    f.code = code;
    f.line = line;
    f.text = text;
    return false;
}

}  // namespace

const char* FormatName(Format f) {
    switch (f) {
        case Format::IntelHex: return QUARNEL_INTEL_HEX;
        case Format::MotorolaS: return QUARNEL_MOTOROLA_S;
        default: return QUARNEL_BINARY;
    }
}

// Compares without regard to case, and leaves out unchanged when no name matches.
bool FormatFromName(const char* name, Format& out) {
    static const struct {
        const char* name;
        Format f;
    } names[] = {{QUARNEL_BINARY, Format::Binary},     {"Bin", Format::Binary},
                 {QUARNEL_INTEL_HEX, Format::IntelHex}, {"Hex", Format::IntelHex},
                 {"IntelHex", Format::IntelHex},        {QUARNEL_MOTOROLA_S, Format::MotorolaS},
                 {"S19", Format::MotorolaS},            {"SRecord", Format::MotorolaS}};
    if (!name) return false;
    for (const auto& n : names)
        if (!strcasecmp(name, n.name)) {
            out = n.f;
            return true;
        }
    return false;
}

Format Detect(const uint8_t* head, size_t n) {
    size_t i = 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    auto hexRun = [&](size_t from) {
        size_t k = from;
        while (k < n && kHex.v[head[k]] != 0xFF) ++k;
        return k - from;
    };
    // Ten digits are the shortest whole record: count, two address bytes, type and checksum, as in
    // ":00000001FF". A colon in front of other text stays Binary.
    if (i < n && head[i] == ':' && hexRun(i + 1) >= 10) return Format::IntelHex;
    // Six digits after the type cover the count and a two-byte address, the least a record can
    // have.
    if (i + 1 < n && (head[i] == 'S' || head[i] == 's') && head[i + 1] >= '0' && head[i + 1] <= '9' &&
        hexRun(i + 2) >= 6)
        return Format::MotorolaS;
    return Format::Binary;
}

// The window start is kept in bytes: with word addresses, file address 0x100 becomes 0x200. m_run
// is sized from m_runMax, so the class must declare m_runMax first.
Writer::Writer(IDataBuffer* target, IFileALVInfo* recorder, uint64_t fileAddress, uint64_t bufferAddress,
               uint64_t loadLength, bool wordAddress, bool byteSwap)
    : m_target(target),
      m_recorder(recorder),
      m_winStart(wordAddress ? fileAddress * 2 : fileAddress),
      m_bufAddr(bufferAddress),
      m_length(loadLength),
      m_word(wordAddress),
      m_swap(byteSwap),
      // A run never reaches past the window: a small load needs no megabyte of run. (By
      // value: a reference to kRunMax would make it a unique symbol, and a library holding
      // one can never be unloaded.)
      m_runMax(loadLength < 1 ? 1 : loadLength > kRunMax ? kRunMax : size_t(loadLength)),
      m_run(m_runMax) {}

// Treats the two sides of the window differently: bytes below its start are dropped, bytes past
// its end fail the load. With a window starting at 0x100, 16 bytes at 0xF8 lose their first 8 and
// the rest lands at offset 0.
bool Writer::PutSlow(uint64_t a, const uint8_t* data, size_t n, uint64_t line, Failure& failure) {
    if (n == 0) return true;
    if (a < m_winStart) {
        uint64_t skip = m_winStart - a;
        if (skip >= n) return true;
        a += skip;
        data += skip;
        n -= size_t(skip);
    }
    uint64_t offset = a - m_winStart;
    // Compared by subtraction, since offset + n could wrap around 64 bits.
    if (offset >= m_length || n > m_length - offset)
        return Fail(failure, QUARNEL_E_WINDOW, line,
                    "data at file address 0x%llX..0x%llX lies past the load window of 0x%llX bytes",
                    (unsigned long long)a, (unsigned long long)(a + n - 1), (unsigned long long)m_length);
    // A run is one unbroken range, so a gap, a step back or a piece that does not fit sends the
    // old run out first.
    if (m_runLen != 0 && (offset != m_runOffset + m_runLen || m_runLen + n > m_runMax))
        if (!Flush(failure)) return false;
    if (m_runLen == 0) m_runOffset = offset;
    // A piece longer than a run (a binary load's chunk) goes through in runs.
    while (n > m_runMax - m_runLen) {
        // The run is empty when this loop starts, as the check above flushed it. With a limit of
        // 1000, a 2500-byte piece at offset 0 goes out as runs at 0 and 1000 and leaves 500 bytes
        // waiting at 2000.
        const size_t part = m_runMax - m_runLen;
        std::memcpy(m_run.data() + m_runLen, data, part);
        m_runLen += part;
        data += part;
        n -= part;
        if (!Flush(failure)) return false;
        m_runOffset = offset + part;
        offset += part;
    }
    std::memcpy(m_run.data() + m_runLen, data, n);
    m_runLen += n;
    return true;
}

bool Writer::Flush(Failure& failure) {
    if (m_runLen == 0) return true;
    uint64_t start = m_bufAddr + m_runOffset;
    const uint8_t* src = m_run.data();
    uint64_t n = m_runLen;
    if (m_swap) {
        // The physical words the run touches; bytes of a word the run covers only in part
        // keep their content, read back first.
        uint64_t ps = start & ~uint64_t(1), pe = (start + n + 1) & ~uint64_t(1);
        // A run of 2 bytes at 0x101 widens to 0x100..0x103. Without the read-back, the two bytes
        // of those words the run does not cover would be written as 0.
        m_scratch.assign(size_t(pe - ps), 0);
        if ((ps != start || pe != start + n) && m_target->Read(ps, m_scratch.data(), pe - ps) != int64_t(pe - ps))
            return Fail(failure, QUARNEL_E_WRITE, 0, "cannot read back the buffer at 0x%llX", (unsigned long long)ps);
        // XOR with 1 picks the other byte of the word: in that example the bytes for 0x101 and
        // 0x102 go to 0x100 and 0x103.
        for (uint64_t i = 0; i < n; ++i) m_scratch[size_t(((start + i) ^ 1) - ps)] = src[i];
        start = ps;
        n = pe - ps;
        src = m_scratch.data();
    }
    int64_t done = m_target->Write(start, src, n);
    // Cleared before the result is checked, so a run that failed is not written again by a later
    // Flush.
    m_runLen = 0;
    if (done != int64_t(n))
        return Fail(failure, QUARNEL_E_WRITE, 0, "buffer write at 0x%llX of 0x%llX bytes wrote %lld",
                    (unsigned long long)start, (unsigned long long)n, (long long)done);
    if (m_recorder) {
        // Holds target addresses, not file addresses, and with byte swap the range widened to
        // whole words. r ends with this block, so a recorder must copy what it wants to keep.
        IFileALVInfo::Range r{start, uint32_t(n)};
        m_recorder->AddRange(&r);
    }
    return true;
}

// The line points into the memory being read and has no terminator. "AB\nCD" gives AB, then CD,
// then false; a final newline adds no empty line.
bool MemoryLines::Next(const char*& line, size_t& n) {
    if (m_p >= m_end) return false;
    const char* nl = static_cast<const char*>(memchr(m_p, '\n', size_t(m_end - m_p)));
    const char* e = nl ? nl : m_end;
    line = m_p;
    n = size_t(e - m_p);
    m_p = nl ? nl + 1 : m_end;
    return true;
}

// Hands out lines inside m_buf, so a line is valid only until the next call, which may move or
// overwrite the buffer. False means the end or a read error; m_error tells which.
bool FileLines::NextSlow(const char*& line, size_t& n) {
    for (;;) {
        const char* base = m_buf.data();
        if (m_pos < m_fill) {
            const char* nl = static_cast<const char*>(memchr(base + m_pos, '\n', m_fill - m_pos));
            // At the end of the file, a last line without a newline still counts.
            if (nl || m_eof) {
                const char* e = nl ? nl : base + m_fill;
                line = base + m_pos;
                n = size_t(e - line);
                m_pos = nl ? size_t(nl - base) + 1 : m_fill;
                return true;
            }
        } else if (m_eof) {
            return false;
        }
        // Keep the unfinished line, refill behind it. A line never outgrows the buffer:
        // past it the rest is handed out as one over-long line.
        if (m_pos == 0 && m_fill == m_buf.size()) {
            line = base;
            n = m_fill;
            m_pos = m_fill = 0;
            return true;
        }
        // There is room behind the kept part now, because a full buffer starting at 0 was dealt
        // with above. The read therefore asks for at least one byte, and 0 can only mean the end
        // of the file.
        memmove(m_buf.data(), base + m_pos, m_fill - m_pos);
        m_fill -= m_pos;
        m_pos = 0;
        ssize_t got = ::read(m_fd, m_buf.data() + m_fill, m_buf.size() - m_fill);
        if (got < 0) {
            m_error = true;
            return false;
        }
        if (got == 0) m_eof = true;
        m_fill += size_t(got);
    }
}

namespace {

// Chooses at compile time: a reader lacking either call gets no fast path and is read line by
// line.
template <class Lines>
concept Windowed = requires(Lines& in, const char*& p, size_t& n) {
    in.Window(p, n);
    in.Skip(n);
};

// Data records that continue the writer's run, taken straight from the reader's buffer:
// the header gives the record's length, so its line end is where the header says ("\n" or
// "\r\n" there, nothing else) and the record is decoded into the run in the same pass that
// checks it. Stops at the first record it does not take whole (any other record, a record
// not wholly in the buffer, a bad one) and leaves it to the line-by-line reader.
template <class Lines>
void TakeDataRecords(Lines& in, Writer& out, uint64_t base, uint64_t scale, uint64_t& lineNo) {
    const char* p;
    size_t avail;
    for (;;) {
        in.Window(p, avail);
        uint8_t head[4];
        // Twelve characters are an empty record's 11 (colon, eight header digits, two checksum
        // digits) plus a newline, so the header can be decoded without passing the end of the
        // window.
        if (avail < 12 || p[0] != ':' || !DecodeHex(p + 1, 4, head) || head[3] != 0x00) return;
        // Place of the line end: 16 data bytes give 11 + 32 = 43.
        const size_t len = head[0], end = 11 + 2 * len;
        size_t next;
        if (avail > end && p[end] == '\n')
            next = end + 1;
        else if (avail > end + 1 && p[end] == '\r' && p[end + 1] == '\n')
            next = end + 2;
        else
            return;
        const uint32_t offset = uint32_t(head[1]) << 8 | head[2];
        uint8_t* to;
        if (offset + len > 0x10000 || (to = out.Space((base + offset) * scale, len)) == nullptr) return;
        uint8_t sum = 0, check = 0;
        // Decodes into the run before the checksum is known; the bytes count only after Commit.
        // The type is 0 here and left out of the sum. For ":02001000AB1231", 02+10+AB+12 is 0xCF,
        // and 0x31 brings it to 0x100, which is 0 in a byte.
        if (!DecodeHex(p + 9, len, to, &sum) || !DecodeHex(p + 9 + 2 * len, 1, &check) ||
            uint8_t(sum + check + head[0] + head[1] + head[2]) != 0)
            return;
        out.Commit(len);
        in.Skip(next);
        // Keeps the count in step with the skipped lines, so later messages name the right line.
        ++lineNo;
    }
}

// One pass per record: the reader's type is known, so its common case is inlined. A data
// record that continues the current run is decoded straight into the writer's run: from the
// reader's buffer (TakeDataRecords) when the reader shows it, else once its line is found.
template <class Lines>
int ParseIntelHexT(Lines& in, Writer& out, Failure& failure) {
    const char* s;
    size_t n;
    uint64_t lineNo = 0, base = 0;
    // Largest record: count, two address bytes, type and checksum around 255 data bytes.
    uint8_t rec[5 + 255];
    const uint64_t scale = out.WordAddress() ? 2 : 1;
    bool ended = false;
    while (!ended) {
        // Tried again on each turn, so the fast path resumes after an address record has changed
        // base.
        if constexpr (Windowed<Lines>) TakeDataRecords(in, out, base, scale, lineNo);
        // False for the end of the input and for a read error alike; Error is asked after the
        // loop.
        if (!in.Next(s, n)) break;
        ++lineNo;
        n = TrimRight(s, n);
        if (n == 0) continue;
        if (s[0] != ':') return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record does not start with ':'"), failure.code;
        if (n < 11 || (n - 1) % 2) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record length %zu is not a whole record", n), failure.code;
        size_t pairs = (n - 1) / 2;
        // The length check above ensures at least 5 pairs, so the four header bytes are there to
        // decode.
        if (pairs <= sizeof rec && DecodeHex(s + 1, 4, rec)) {
            const size_t len = rec[0];
            const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
            uint8_t* to;
            if (rec[3] == 0x00 && pairs == len + 5 && offset + len <= 0x10000 &&
                (to = out.Space((base + offset) * scale, len)) != nullptr) {
                uint8_t sum = 0, check = 0;
                if (DecodeHex(s + 9, len, to, &sum) && DecodeHex(s + 9 + 2 * len, 1, &check) &&
                    uint8_t(sum + check + rec[0] + rec[1] + rec[2] + rec[3]) == 0) {
                    out.Commit(len);
                    continue;
                }
                // A bad record: the full check below says what is wrong with it.
            }
        }
        uint8_t sum = 0;
        if (pairs > sizeof rec || !DecodeHex(s + 1, pairs, rec, &sum))
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record holds a character that is not a hex digit"), failure.code;
        size_t len = rec[0];
        if (pairs != len + 5)
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "byte count 0x%02zX does not match the record length", len), failure.code;
        // The sum includes the checksum byte, so a good record gives 0. If the bytes before add up
        // to 0xCF and the record ends in 0x30, the sum is 0xFF and the expected value is 0x30 -
        // 0xFF = 0x31.
        if (sum != 0)
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "checksum 0x%02X is wrong, expected 0x%02X", rec[pairs - 1],
                        uint8_t(rec[pairs - 1] - sum)), failure.code;
        uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
        const uint8_t* data = rec + 4;
        switch (rec[3]) {
            case 0x00:
                // The end may touch the limit: 16 bytes at 0xFFF0 pass, 17 fail.
                if (offset + len > 0x10000)
                    return Fail(failure, QUARNEL_E_FORMAT, lineNo, "data record runs past its 64 KiB segment"), failure.code;
                if (!out.Put((base + offset) * scale, data, len, lineNo, failure))
                    return failure.code;
                break;
            case 0x01:
                if (len != 0) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "end record with data"), failure.code;
                ended = true;
                break;
            case 0x02:
            case 0x04:
                if (len != 2) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "address record of %zu bytes", len), failure.code;
                // Replaces the old base, never adds to it. Data 0x1200 gives 0x12000 in a type 02
                // record, and data 0x0001 gives 0x10000 in a type 04 record.
                base = rec[3] == 0x02 ? (uint64_t(data[0]) << 8 | data[1]) << 4 : (uint64_t(data[0]) << 8 | data[1]) << 16;
                break;
            case 0x03:
            case 0x05:
                // Start addresses are checked for length only; their value is not used.
                if (len != 4) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "start address record of %zu bytes", len), failure.code;
                break;
            default:
                return Fail(failure, QUARNEL_E_FORMAT, lineNo, "unknown record type 0x%02X", rec[3]), failure.code;
        }
    }
    if (in.Error()) return Fail(failure, QUARNEL_E_OPEN, lineNo, "read error"), failure.code;
    // Writes the last run, which would otherwise stay in memory, and makes a refused write the
    // result.
    return out.Flush(failure) ? 0 : failure.code;
}

}  // namespace

// One overload per reader type, so that a caller holding a concrete reader gets the version
// compiled for it.
int ParseIntelHex(LineReader& in, Writer& out, Failure& failure) { return ParseIntelHexT(in, out, failure); }
int ParseIntelHex(FileLines& in, Writer& out, Failure& failure) { return ParseIntelHexT(in, out, failure); }
int ParseIntelHex(MemoryLines& in, Writer& out, Failure& failure) { return ParseIntelHexT(in, out, failure); }

int ParseMotorolaS(LineReader& in, Writer& out, Failure& failure) {
    const char* s;
    size_t n;
    uint64_t lineNo = 0;
    uint8_t rec[256];
    const uint64_t scale = out.WordAddress() ? 2 : 1;
    bool ended = false;
    while (!ended && in.Next(s, n)) {
        ++lineNo;
        n = TrimRight(s, n);
        if (n == 0) continue;
        // At least four characters ensure the count pair exists before rec[0] is read.
        if (n < 4 || (s[0] != 'S' && s[0] != 's') || s[1] < '0' || s[1] > '9')
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record does not start with S and a type digit"), failure.code;
        int type = s[1] - '0';
        if (type == 4) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "unknown record type S4"), failure.code;
        if ((n - 2) % 2) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record length %zu is not a whole record", n), failure.code;
        size_t pairs = (n - 2) / 2;
        if (pairs > sizeof rec || !DecodeHex(s + 2, pairs, rec))
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record holds a character that is not a hex digit"), failure.code;
        size_t count = rec[0];
        // The count covers address, data and checksum but not itself.
        if (pairs != count + 1)
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "byte count 0x%02zX does not match the record length", count), failure.code;
        // Address bytes by type digit. The 0 for S4 is never used, as that type was refused above.
        static const int addrBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        size_t ab = size_t(addrBytes[type]);
        // Keeps the data length computed below from wrapping under zero.
        if (count < ab + 1) return Fail(failure, QUARNEL_E_FORMAT, lineNo, "record too short for its address"), failure.code;
        uint8_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum = uint8_t(sum + rec[i]);
        // The checksum is the complement of the sum: for "S1050010AB122D", 05+10+AB+12 is 0xD2,
        // whose complement is 0x2D.
        if (uint8_t(~sum) != rec[count])
            return Fail(failure, QUARNEL_E_FORMAT, lineNo, "checksum 0x%02X is wrong, expected 0x%02X", rec[count], uint8_t(~sum)), failure.code;
        uint64_t addr = 0;
        for (size_t i = 0; i < ab; ++i) addr = addr << 8 | rec[1 + i];
        size_t len = count - ab - 1;
        if (type >= 1 && type <= 3) {
            // For S1 the limit is 0x10000: one byte at 0xFFFF passes, two fail.
            if (addr + len > (uint64_t(1) << (8 * ab)))
                return Fail(failure, QUARNEL_E_FORMAT, lineNo, "data record runs past the %zu-byte address range", ab), failure.code;
            if (!out.Put(addr * scale, rec + 1 + ab, len, lineNo, failure)) return failure.code;
        } else if (type >= 7) {
            // S7 to S9 end the load. S0, S5 and S6 pass the same checks and are then ignored.
            ended = true;
        }
    }
    if (in.Error()) return Fail(failure, QUARNEL_E_OPEN, lineNo, "read error"), failure.code;
    return out.Flush(failure) ? 0 : failure.code;
}

// Takes file offsets as addresses. pread carries its own offset, so the position lseek moved to
// the end does not matter.
int LoadBinary(int fd, Writer& out, Failure& failure) {
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) return Fail(failure, QUARNEL_E_OPEN, 0, "cannot size the file"), failure.code;
    uint64_t from = out.WindowStart();
    // A start at or past the end, an empty file included, loads nothing and counts as success.
    if (from >= uint64_t(size)) return 0;
    // Clipped to the window here, so a longer file is no failure: 1000 bytes with start 200 and
    // length 500 load offsets 200 to 699.
    uint64_t left = std::min<uint64_t>(uint64_t(size) - from, out.LoadLength());
    std::vector<uint8_t> chunk(std::min<uint64_t>(left, 1 << 20));
    uint64_t pos = from;
    while (left) {
        size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
        ssize_t got = pread(fd, chunk.data(), want, off_t(pos));
        // 0 bytes means the file ended before the size measured above; taking it as progress would
        // loop forever.
        if (got <= 0) return Fail(failure, QUARNEL_E_OPEN, 0, "read error at file offset 0x%llX", (unsigned long long)pos), failure.code;
        // Flushed after each chunk, so nothing is left in the run when the loop ends. A short read
        // is fine, as pos and left move by what arrived.
        if (!out.Put(pos, chunk.data(), size_t(got), 0, failure) || !out.Flush(failure)) return failure.code;
        pos += uint64_t(got);
        left -= uint64_t(got);
    }
    return 0;
}

}  // namespace quarnel
