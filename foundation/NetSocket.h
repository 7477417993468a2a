// CNetSocket: one IPv4 TCP connection with the few operations the system needs — connect,
// bind, receive one byte, receive one framed packet, send all bytes.
//
// Two framings, one per user protocol:
//   handler packet: byte 3 is the payload length L (0..251); the packet is L + 5 bytes (<= 256)
//   SN-server packet: bytes 3..6 are a 32-bit little-endian length L; the packet is L + 8
//   bytes (<= kSnPacketMax: the largest reply carries eight serial numbers of up to
//   307,200 bytes each, with their sockets' fields)
// A header announcing a longer packet is refused with an error; nothing beyond the caller's
// fixed buffer is ever read.
//
// Every wait is bounded and event-driven (poll): connect, each receive and each send has a
// time-out (parameters; see SetTimeouts). Receives are serialised with each other and sends
// with each other, but a send never waits behind a receive.
//
// Results: receives give the length (or 1 for a byte), 0 when the peer closed, -1 on an
// error, and kTimedOut when nothing at all arrived within the receive time-out (the stream
// is still in step; the caller may simply wait again). A packet that has started gets its
// own full receive time-out from its first bytes; a time-out in the middle of it is an
// error (-1). The reason of the last failure is in GetLastErrorText().
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/CString.h"

class CNetSocket {
public:
    static constexpr int kPacketMax = 256;
    // Eight serial numbers of the largest size (307,200 bytes) and room for the reply's own
    // fields (socket entries, group layouts, UIDs, texts).
    static constexpr int kSnPacketMax = 8 * 307200 + 65536;
    static constexpr int kTimedOut = -2;

    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kRecvTimeoutMs = 30000;
    static constexpr uint32_t kSendTimeoutMs = 30000;
    static constexpr uint32_t kNonBlockingTimeoutMs = 3000;  // ConnectNonBlocking's time-outs

    CNetSocket() = default;
    ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // The socket library needs no start-up here; kept for the callers' sake. 1.
    static int InitWinsock() { return 1; }

    void SetTimeouts(uint32_t connectMs, uint32_t recvMs, uint32_t sendMs);
    uint32_t GetConnectTimeout() const { return m_connectMs; }
    uint32_t GetRecvTimeout() const { return m_recvMs; }
    uint32_t GetSendTimeout() const { return m_sendMs; }

    // Closes any socket held and makes a new TCP socket. 1 or 0.
    int Create();
    // Creates the socket when there is none, then connects within the connect time-out.
    int Connect(const char* address, int port);
    // The same connect; afterwards receives and sends time out after 3000 ms.
    int ConnectNonBlocking(const char* address, int port);
    // Binds (creating the socket when there is none). 1 or 0.
    int Bind(const char* address, int port);
    // Shuts the connection down (a receive or send in progress on another thread returns)
    // and closes the socket.
    void Close();

    int RecvByte(uint8_t* byte);
    int RecvPacket(uint8_t* buffer);    // kPacketMax bytes
    int RecvSnPacket(uint8_t* buffer);  // kSnPacketMax bytes (allocate it, it is not for the stack)
    // All bytes or -1; 0 for a length of 0 or less.
    int SendAll(int length, const void* data);

    bool IsValid() const { return m_sock.load() >= 0; }
    bool IsConnected() const { return m_connected.load(); }
    // The local port after Bind or Connect; 0 when none.
    int GetLocalPort() const;
    CString GetLastErrorText() const;

private:
    std::mutex m_recvLock;
    std::mutex m_sendLock;
    mutable std::mutex m_errorLock;
    std::atomic<int> m_sock{-1};
    std::atomic<bool> m_connected{false};
    CString m_lastError;
    uint32_t m_connectMs = kConnectTimeoutMs;
    uint32_t m_recvMs = kRecvTimeoutMs;
    uint32_t m_sendMs = kSendTimeoutMs;

    void SetError(const CString& text);
    // Receives a frame: first `initial` bytes, then the length the header gives.
    int RecvFrame(uint8_t* buffer, int max, int initial, bool snFraming);
};

// One peer or listener of a protocol link.
struct NetEndpoint {
    int port = 0;
    CString address;
    CNetSocket socket;
};
