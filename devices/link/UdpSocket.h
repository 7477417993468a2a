// A small IPv4 UDP socket with bounded receives (poll), used by programmer discovery and by
// its simulated peer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Binds to address:port ("0.0.0.0" for every local address); address reuse is on so
    // that several peers can share a port. false on failure (errno kept).
    bool Open(const std::string& address, uint16_t port, bool broadcast);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The port the socket is bound to, 0 when closed.
    uint16_t LocalPort() const;

    // A UDP port that is free on address now (tests and benches keep away from the fixed
    // discovery ports this way); 0 when none could be found.
    static uint16_t PickFreePort(const std::string& address = "127.0.0.1");

    // Bytes sent, or -1.
    int SendTo(const std::string& address, uint16_t port, const void* data, size_t length);
    // Waits at most timeoutMs for one datagram. Bytes received (datagrams longer than
    // maximum are cut), kTimedOut, or -1 on failure. from/fromPort may be null.
    static constexpr int kTimedOut = -2;
    int ReceiveFrom(void* buffer, size_t maximum, int timeoutMs, std::string* from = nullptr,
                    uint16_t* fromPort = nullptr);

private:
    int m_fd = -1;
};
