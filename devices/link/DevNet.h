// CDevNet: a programmer reached over Ethernet. One TCP connection per site on which whole
// packets travel back to back.
#pragma once
#include <cstdint>

#include "devices/link/KestroDev.h"

constexpr uint16_t kProgrammerPort = 61808;

// Time-outs of the connection; the defaults are the programmer's, tests shorten them.
struct NetTimeouts {
    uint32_t ConnectMs = 3000;
    uint32_t SendMs = 1000;
    uint32_t ReceiveMs = 10000;
};

class CDevNet : public CKestroDev {
public:
    explicit CDevNet(uint16_t port = kProgrammerPort);
    ~CDevNet() override;

    bool Open(SiteInfo* site) override;
    bool Close() override;
    bool IsNet() override { return true; }
    // The local IPv4 address of the connection (getsockname); empty when not connected.
    CString LocalAddress() override;
    bool Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) override;
    bool Write(const uint8_t* data, uint32_t length, uint32_t* sent) override;
    // Sends the packets' headers, data and tails from where they are (one sendmsg while
    // it takes all).
    bool WriteGather(const WirePiece* pieces, int count, uint32_t length, uint32_t* sent) override;
    // Consecutive packets of a message go out together.
    int GatherBatch() override { return kMaxBatchPackets; }

    bool ConnectNet(const char* ip);
    // Takes a connected stream socket as the site's link (a caller that made the connection
    // itself: a socket pair in a test or a fuzz driver). The device owns fd from here; the
    // time-outs are set on it as on a connection Open makes.
    void AdoptSocket(SiteInfo* site, int fd);
    void SetPort(uint16_t port) { m_port = port; }
    uint16_t Port() const { return m_port; }
    void SetTimeouts(const NetTimeouts& t) { m_timeouts = t; }
    const NetTimeouts& Timeouts() const { return m_timeouts; }
    int Socket() const { return m_sock; }

protected:
    void OnFramingError() override;

private:
    void CloseSocket();

    int m_sock = -1;
    uint16_t m_port;
    NetTimeouts m_timeouts;
};

// The PC identity block handed to a programmer when it connects.
struct PCNetInfo {
    char HostName[64];
    char Addresses[32];
};
static_assert(sizeof(PCNetInfo) == 96, "PCNetInfo is 96 bytes");

// Fills a 96-byte PCNetInfo block: the host name and, as the address, linkAddress (the
// PC's address on the connection the site was reached on) when it is given and not empty,
// else the addresses of the host's interfaces other than loopback. Always 1.
int GetPCNetInfo(void* block, const char* linkAddress = nullptr);
// Builds the block from a host name and its addresses (what GetPCNetInfo asks the system).
void FillPCNetInfo(PCNetInfo* info, const char* hostName, const char* const* addresses, int count);
