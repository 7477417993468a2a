// The programmer's side of the wire: "KX" packets on a TCP stream and the command
// messages they carry. Written from the wire format alone; nothing here is shared with
// the PC side.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace progsim {

constexpr uint32_t kHeadLen = 21;
constexpr uint32_t kFrameLen = 23;
constexpr uint32_t kMaxData = 65512;
// Data bytes of the first packet of a message a programmer sends over USB.
constexpr uint32_t kUsbFirstSlice = 64;
// The largest message this peer accepts from the PC.
constexpr uint32_t kMaxMessage = 1536u << 20;

// Little-endian builder.
class ByteWriter {
public:
    ByteWriter& U8(uint8_t v) { m_b.push_back(char(v)); return *this; }
    ByteWriter& U16(uint16_t v) { return Raw(&v, 2); }
    ByteWriter& U32(uint32_t v) { return Raw(&v, 4); }
    ByteWriter& U64(uint64_t v) { return Raw(&v, 8); }
    ByteWriter& Bytes(std::string_view s) { m_b.append(s); return *this; }
    ByteWriter& Text(std::string_view s) { m_b.append(s); m_b.push_back('\0'); return *this; }
    ByteWriter& Raw(const void* p, size_t n) { m_b.append(static_cast<const char*>(p), n); return *this; }
    const std::string& Str() const { return m_b; }
    std::string Take() { return std::move(m_b); }

private:
    std::string m_b;
};

// Little-endian reader over a byte view; reads past the end set a failure flag and give 0.
class ByteReader {
public:
    explicit ByteReader(std::string_view b) : m_b(b) {}
    uint8_t U8() { uint8_t v = 0; Get(&v, 1); return v; }
    uint16_t U16() { uint16_t v = 0; Get(&v, 2); return v; }
    uint32_t U32() { uint32_t v = 0; Get(&v, 4); return v; }
    uint64_t U64() { uint64_t v = 0; Get(&v, 8); return v; }
    std::string_view Bytes(size_t n);
    std::string Text();   // up to a NUL (consumed) or the end
    size_t Left() const { return m_b.size() - m_pos; }
    bool Ok() const { return m_ok; }

private:
    void Get(void* p, size_t n);
    std::string_view m_b;
    size_t m_pos = 0;
    bool m_ok = true;
};

// One command message in the byte form both sides exchange.
struct WireMsg {
    uint32_t Cmd = 0;
    std::string_view Param;
    bool HasResult = false;
    uint8_t Status = 0;
    std::string_view Message;
    std::string_view Data;
};

// Encodes a message; with a result block when hasResult (length = msg + data + 6).
std::string EncodeMsg(uint32_t cmd, std::string_view param, bool hasResult, uint8_t status,
                      std::string_view message, std::string_view data);
// Decodes the views of msg into bytes; false when the bytes are malformed.
bool DecodeMsg(std::string_view bytes, WireMsg* msg);

// Splits a message into packets. Options let a test peer misbehave on purpose.
struct FrameOptions {
    int LengthDelta = 0;        // added to the length field of the first packet
    uint32_t TotalOverride = 0; // non-zero: the transfer total written in every packet
    uint32_t SliceLimit = kMaxData;
    // Non-zero: the first packet carries at most this many data bytes (a programmer on
    // USB answers the PC's first, short read so).
    uint32_t FirstSlice = 0;
};
std::string BuildFrames(std::string_view message, uint16_t& sequence, const FrameOptions& options = {});

// A message buffer that keeps its storage from message to message.
class MsgBuffer {
public:
    std::string_view View() const { return std::string_view(m_data.get(), m_len); }
    size_t Size() const { return m_len; }
    size_t Capacity() const { return m_cap; }
    // Takes a copy of bytes, with room for at least `room` bytes.
    void Assign(std::string_view bytes, size_t room = 0) {
        Reserve(std::max(bytes.size(), room));
        if (!bytes.empty()) std::memcpy(m_data.get(), bytes.data(), bytes.size());
        m_len = bytes.size();
    }
    // Exchanges storage and contents with another buffer: views into either stay valid,
    // they now belong to the other buffer.
    void Swap(MsgBuffer& other) {
        m_data.swap(other.m_data);
        std::swap(m_cap, other.m_cap);
        std::swap(m_len, other.m_len);
    }

private:
    friend class WireLink;
    void Reserve(size_t n) {
        if (n > m_cap) {
            m_data.reset(new char[n]);
            m_cap = n;
        }
    }
    std::unique_ptr<char[]> m_data;
    size_t m_cap = 0;
    size_t m_len = 0;
};

// A connected TCP stream with a read buffer.
class WireLink {
public:
    explicit WireLink(int fd) : m_fd(fd) {}
    ~WireLink();
    WireLink(const WireLink&) = delete;
    WireLink& operator=(const WireLink&) = delete;

    // Waits up to timeoutMs for bytes or a closed peer; false on time-out.
    bool WaitReadable(int timeoutMs);
    // Reads one whole message (all its packets). 1 message read, 0 peer closed,
    // -1 protocol or socket error, -2 time-out before the first byte.
    int ReadMessage(MsgBuffer* message, int firstByteTimeoutMs, int frameTimeoutMs = 30000);
    bool SendAll(std::string_view bytes);
    bool SendMessage(std::string_view message, const FrameOptions& options = {});
    void Shutdown();
    int Fd() const { return m_fd; }
    // Every message sent from now on has a first packet of at most n data bytes (0: none).
    void SetFirstSlice(uint32_t n) { m_firstSlice = n; }

private:
    uint32_t m_firstSlice = 0;
    // 1 ok, 0 closed, -1 error, -2 time-out; waitFirst: wait for bytes before receiving.
    int Fill(size_t need, int timeoutMs, bool waitFirst = false);
    // Packets taken behind a packet's data (their frames checked, their data in place).
    struct Ahead {
        int Packets = 0;
        size_t Complete = 0;      // data bytes of all of them but the last (all complete)
        uint32_t LastLength = 0;  // data length of the last one
        size_t LastHave = 0;      // its data bytes in place
    };
    static constexpr int kLookAhead = 128;
    // Receives n bytes straight into dest, taking what the read buffer already holds
    // first. `after` data bytes of the message (of `total`) follow: up to kLookAhead full
    // packets of them are taken in the same calls, their data behind dest, and the frame
    // of one more (see Ahead); other bytes that arrive behind land in the read buffer.
    int ReceiveInto(char* dest, size_t n, int timeoutMs, size_t after, uint32_t total, Ahead* ahead);
    void TakeAhead(char* data, const char (*frames)[kFrameLen], const uint32_t* lengths, int count, size_t got,
                   uint32_t total, Ahead* ahead);
    // Sets the socket's receive time-out (kept between calls); false when it cannot be set.
    bool ReceiveTimeout(int timeoutMs);
    int m_fd;
    int m_receiveTimeoutMs = 0;   // as set on the socket; 0: none set
    // Frames and short reads only (packet data is received in place): a few pages.
    std::vector<char> m_buf = std::vector<char>(16 * 1024);
    size_t m_begin = 0;
    size_t m_end = 0;
    uint16_t m_seq = 1;
};

}  // namespace progsim
