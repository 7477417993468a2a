#include "tools/progsim/SimWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

namespace progsim {

std::string_view ByteReader::Bytes(size_t n) {
    if (n > Left()) {
        m_ok = false;
        m_pos = m_b.size();
        return {};
    }
    std::string_view v = m_b.substr(m_pos, n);
    m_pos += n;
    return v;
}

std::string ByteReader::Text() {
    size_t end = m_b.find('\0', m_pos);
    std::string t;
    if (end == std::string_view::npos) {
        t = std::string(m_b.substr(m_pos));
        m_pos = m_b.size();
    } else {
        t = std::string(m_b.substr(m_pos, end - m_pos));
        m_pos = end + 1;
    }
    return t;
}

void ByteReader::Get(void* p, size_t n) {
    if (n > Left()) {
        m_ok = false;
        m_pos = m_b.size();
        std::memset(p, 0, n);
        return;
    }
    std::memcpy(p, m_b.data() + m_pos, n);
    m_pos += n;
}

std::string EncodeMsg(uint32_t cmd, std::string_view param, bool hasResult, uint8_t status,
                      std::string_view message, std::string_view data) {
    ByteWriter w;
    w.U32(cmd).U32(uint32_t(param.size())).Bytes(param);
    if (!hasResult) {
        w.U32(0);
        return w.Take();
    }
    w.U32(uint32_t(message.size() + data.size() + 6)).U8(status).U8(uint8_t(message.size())).Bytes(message);
    w.U32(uint32_t(data.size())).Bytes(data);
    return w.Take();
}

bool DecodeMsg(std::string_view bytes, WireMsg* msg) {
    ByteReader r(bytes);
    *msg = WireMsg{};
    msg->Cmd = r.U32();
    uint32_t paramLen = r.U32();
    msg->Param = r.Bytes(paramLen);
    uint32_t resultLen = r.U32();
    if (!r.Ok()) return false;
    if (resultLen != 0) {
        msg->HasResult = true;
        msg->Status = r.U8();
        msg->Message = r.Bytes(r.U8());
        msg->Data = r.Bytes(r.U32());
    }
    return r.Ok();
}

static void Put16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
static void Put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
static uint16_t Get16(const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
static uint32_t Get32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

std::string BuildFrames(std::string_view message, uint16_t& sequence, const FrameOptions& options) {
    uint32_t slice = std::min<uint32_t>(std::max<uint32_t>(options.SliceLimit, 1), kMaxData);
    uint32_t total = uint32_t(message.size());
    uint32_t count = (total + slice - 1) / slice;
    if (count == 0) count = 1;
    std::string out;
    out.reserve(message.size() + size_t(count) * kFrameLen);
    uint32_t index = 0;
    size_t pos = 0;
    do {
        const uint32_t limit = (index == 0 && options.FirstSlice) ? std::min(options.FirstSlice, slice) : slice;
        uint32_t n = uint32_t(std::min<size_t>(limit, message.size() - pos));
        char head[kHeadLen];
        head[0] = 'K';
        head[1] = 'X';
        Put16(head + 2, sequence++);
        int len = int(n + kFrameLen) + (index == 0 ? options.LengthDelta : 0);
        Put16(head + 4, uint16_t(len));
        head[6] = 1;
        Put32(head + 7, options.TotalOverride ? options.TotalOverride : total);
        Put32(head + 11, (total + kMaxData - 1) / kMaxData);
        Put32(head + 15, index);
        Put16(head + 19, uint16_t(n));
        out.append(head, kHeadLen);
        out.append(message.substr(pos, n));
        out.push_back(char(0xAA));
        out.push_back(char(0x55));
        pos += n;
        index++;
    } while (pos < message.size());
    return out;
}

// Waits for bytes (or a closed peer) after a receive found none: 1 ready, -2 time-out,
// -1 error. Receives are tried first and wait only when nothing is there, so a stream that
// keeps coming costs one call per receive.
static int WaitIn(int fd, int timeoutMs) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int pr = ::poll(&p, 1, timeoutMs);
        if (pr > 0) return 1;
        if (pr == 0) return -2;
        if (errno != EINTR) return -1;
    }
}

WireLink::~WireLink() {
    if (m_fd >= 0) ::close(m_fd);
}

void WireLink::Shutdown() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

bool WireLink::WaitReadable(int timeoutMs) {
    if (m_end > m_begin) return true;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

int WireLink::Fill(size_t need, int timeoutMs, bool waitFirst) {
    if (m_end - m_begin >= need) return 1;
    if (waitFirst) {
        // A new message usually is not there yet: wait before the first receive.
        int w = WaitIn(m_fd, timeoutMs);
        if (w != 1) return w;
    }
    if (m_begin > 0 && m_buf.size() - m_begin < need) {
        std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buf.size() < need) m_buf.resize(need);
    while (m_end - m_begin < need) {
        // Take a little more than needed, not a lot: long data is received in place by
        // ReceiveInto rather than copied out of this buffer.
        size_t want = std::min(m_buf.size() - m_end, std::max<size_t>(need - (m_end - m_begin), 4096));
        ssize_t r = ::recv(m_fd, m_buf.data() + m_end, want, MSG_DONTWAIT);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            int w = WaitIn(m_fd, timeoutMs);
            if (w != 1) return w;
            continue;
        }
        m_end += size_t(r);
    }
    return 1;
}

int WireLink::ReceiveInto(char* dest, size_t n, int timeoutMs, size_t after, uint32_t total, Ahead* ahead) {
    *ahead = Ahead{};
    size_t have = std::min(n, m_end - m_begin);
    std::memcpy(dest, m_buf.data() + m_begin, have);
    m_begin += have;
    if (m_begin == m_end) m_begin = m_end = 0;
    while (have < n) {
        // The rest of the data goes straight to its place. Behind it, while the message
        // goes on, the next packets are taken in the same call as full packets: each frame
        // (the tail and the next header) aside, each data slice straight to its place;
        // TakeAhead checks the frames afterwards. At the end of the message only the tail
        // and the next header are taken, into the read buffer.
        if (m_begin > 0) {
            std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        char frames[kLookAhead + 1][kFrameLen];
        uint32_t lengths[kLookAhead + 1];
        iovec iov[2 + 2 * kLookAhead];
        int count = 0;
        iov[count++] = {dest + have, n - have};
        int next = 0;
        size_t offset = n;
        while (next <= kLookAhead && after > 0) {
            lengths[next] = uint32_t(std::min<size_t>(after, kMaxData));
            iov[count++] = {frames[next], kFrameLen};
            if (next < kLookAhead) iov[count++] = {dest + offset, lengths[next]};   // the last: its frame only
            offset += lengths[next];
            after -= lengths[next];
            next++;
        }
        if (next == 0 && m_buf.size() > m_end)
            iov[count++] = {m_buf.data() + m_end, std::min<size_t>(m_buf.size() - m_end, kFrameLen)};
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = size_t(count);
        // The receive itself waits, bounded by the socket's receive time-out, when there is
        // nothing yet: one call per wake-up, not a poll and a receive.
        const bool waits = timeoutMs > 0 && ReceiveTimeout(timeoutMs);
        ssize_t r = ::recvmsg(m_fd, &mh, waits ? 0 : MSG_DONTWAIT);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (waits) return -2;
            int w = WaitIn(m_fd, timeoutMs);
            if (w != 1) return w;
            continue;
        }
        size_t got = size_t(r);
        size_t toDest = std::min(got, n - have);
        have += toDest;
        got -= toDest;
        if (next == 0) m_end += got;
        else if (got > 0) TakeAhead(dest + n, frames, lengths, next, got, total, ahead);
    }
    return 1;
}

bool WireLink::ReceiveTimeout(int timeoutMs) {
    if (timeoutMs == m_receiveTimeoutMs) return true;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    m_receiveTimeoutMs = timeoutMs;
    return true;
}

void WireLink::TakeAhead(char* data, const char (*frames)[kFrameLen], const uint32_t* lengths, int count, size_t got,
                         uint32_t total, Ahead* ahead) {
    // got bytes arrived behind the packet: frame, data, frame, data... as laid out.
    int j = 0;
    for (; j < count && got > 0; j++) {
        const char* h = frames[j] + 2;   // behind the tail
        bool expected = got >= kFrameLen && h[0] == 'K' && h[1] == 'X' && Get16(h + 4) == lengths[j] + kFrameLen &&
                        Get16(h + 19) == lengths[j] && Get32(h + 7) == total;
        if (!expected) break;
        got -= kFrameLen;
        size_t inPlace = std::min<size_t>(got, lengths[j]);
        got -= inPlace;
        ahead->Packets = j + 1;
        ahead->Complete += j > 0 ? ahead->LastHave : 0;
        ahead->LastLength = lengths[j];
        ahead->LastHave = inPlace;
        data += lengths[j];
    }
    if (got == 0) return;
    // A frame that is cut or not the expected one: what arrived from it on goes back to
    // the read buffer (empty here), in stream order, to be read the ordinary way.
    if (m_buf.size() < got) m_buf.resize(got);
    m_begin = m_end = 0;
    for (; j < count && got > 0; j++) {
        size_t f = std::min<size_t>(got, kFrameLen);
        std::memcpy(m_buf.data() + m_end, frames[j], f);
        m_end += f;
        got -= f;
        size_t d = std::min<size_t>(got, lengths[j]);
        std::memcpy(m_buf.data() + m_end, data, d);
        m_end += d;
        got -= d;
        data += lengths[j];
    }
}

int WireLink::ReadMessage(MsgBuffer* message, int firstByteTimeoutMs, int frameTimeoutMs) {
    message->m_len = 0;
    uint32_t total = 0;
    bool first = true;
    uint32_t dataLen = 0;   // of the packet being read
    size_t have = 0;        // of its data already in place
    bool taken = false;     // its header was taken behind the packet before it
    for (;;) {
        if (!taken) {
            int f = Fill(kHeadLen, first ? firstByteTimeoutMs : frameTimeoutMs, first);
            if (f != 1) return f == 0 && first && m_end == m_begin ? 0 : (f == -2 && first ? -2 : -1);
            const char* h = m_buf.data() + m_begin;
            if (h[0] != 'K' || h[1] != 'X') return -1;
            uint32_t packLen = Get16(h + 4);
            dataLen = Get16(h + 19);
            uint32_t packetTotal = Get32(h + 7);
            if (packLen != dataLen + kFrameLen) return -1;
            if (first) {
                total = packetTotal;
                if (total == 0 || total > kMaxMessage) return -1;
                message->Reserve(total);
                first = false;
            } else if (packetTotal != total) {
                return -1;
            }
            if (dataLen == 0 || message->m_len + dataLen > total) return -1;
            m_begin += kHeadLen;
            have = 0;
        }
        taken = false;
        char* dest = message->m_data.get() + message->m_len;
        Ahead ahead;
        if (ReceiveInto(dest + have, dataLen - have, frameTimeoutMs, total - (message->m_len + dataLen), total,
                        &ahead) != 1)
            return -1;
        message->m_len += dataLen;
        if (ahead.Packets > 0) {
            // The tails of this packet and of the packets ahead but the last went with their
            // frames; the last one ahead is read on from where it stands.
            message->m_len += ahead.Complete;
            dataLen = ahead.LastLength;
            have = ahead.LastHave;
            taken = true;
            continue;
        }
        if (Fill(2, frameTimeoutMs) != 1) return -1;
        m_begin += 2;   // the tail
        if (m_begin == m_end) m_begin = m_end = 0;
        if (message->m_len == total) return 1;
    }
}

bool WireLink::SendAll(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 30000) != 1) return false;
            continue;
        }
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool WireLink::SendMessage(std::string_view message, const FrameOptions& options) {
    if (m_firstSlice && !options.FirstSlice) {
        FrameOptions usb = options;
        usb.FirstSlice = m_firstSlice;
        return SendAll(BuildFrames(message, m_seq, usb));
    }
    return SendAll(BuildFrames(message, m_seq, options));
}

}  // namespace progsim
