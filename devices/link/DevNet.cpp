/*
 * Carries packets over one TCP connection and builds the block that tells a programmer which PC it
 * is talking to. Open connects and sets the time-outs, while AdoptSocket takes over a finished
 * connection; after either, Read returns one packet per call and WriteGather sends several pieces
 * in order. They share m_sock, where -1 means no connection. A failed receive or send closes the
 * socket, because a packet cut in the middle leaves the stream out of step.
 */
#include "devices/link/DevNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"

CDevNet::CDevNet(uint16_t port) : m_port(port) {}

CDevNet::~CDevNet() { CloseSocket(); }

// Leaves m_open as it is; Open, AdoptSocket and Close set it themselves. A second call finds -1
// and closes nothing.
void CDevNet::CloseSocket() {
    if (m_sock >= 0) ::close(m_sock);
    m_sock = -1;
}

// Splits milliseconds as the socket option wants them: 1500 becomes 1 second and 500000
// microseconds. Zero would mean no time-out, which is why ConnectNet passes at least 1.
static void SetTimeout(int sock, int option, uint32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, option, &tv, sizeof(tv));
}

bool CDevNet::ConnectNet(const char* ip) {
    CloseSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    // inet_pton takes numeric IPv4 text, so a host name is refused here before a socket is made.
    bool ok = inet_pton(AF_INET, ip ? ip : "", &addr.sin_addr) == 1;
    int s = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (s >= 0) {
        // A blocking connect bounded by the send time-out, which the kernel applies to a
        // connect: fewer system calls than a non-blocking connect, its poll and the switch
        // back. Open sets the send time-out of the link afterwards.
        SetTimeout(s, SO_SNDTIMEO, std::max<uint32_t>(m_timeouts.ConnectMs, 1));
        ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (ok) m_sock = s;
        else ::close(s);
    }
    if (!ok) {
        Log(LOG_ERROR, "Cannot connect to Programmer %s via Net!", SiteSN());
        return false;
    }
    return true;
}

// On failure the socket is closed, m_open is 0 and m_pSite is null again, so no half-open state
// remains.
bool CDevNet::Open(SiteInfo* site) {
    CloseSocket();
    m_pSite = site;
    bool ok = site && ConnectNet(site->IP);
    if (ok) {
        // Replaces the connect time-out that ConnectNet left on the socket.
        SetTimeout(m_sock, SO_SNDTIMEO, m_timeouts.SendMs);
        SetTimeout(m_sock, SO_RCVTIMEO, m_timeouts.ReceiveMs);
        int on = 1;
        int idle = 1, intvl = 1;
        // Probing starts after one second of silence and repeats every second, so a programmer
        // that has vanished is noticed even when nothing is being sent. Open fails if any of the
        // three options is refused; TCP_NODELAY below is optional.
        ok = setsockopt(m_sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
             setsockopt(m_sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
             setsockopt(m_sock, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)) == 0;
        setsockopt(m_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    if (ok) {
        m_open = 1;
        return true;
    }
    CloseSocket();
    m_open = 0;
    Log(LOG_NORMAL, "Connect Net:%s Failed", site ? site->IP.GetString() : "");
    m_pSite = nullptr;
    return false;
}

void CDevNet::AdoptSocket(SiteInfo* site, int fd) {
    CloseSocket();
    m_pSite = site;
    m_sock = fd;
    SetTimeout(m_sock, SO_SNDTIMEO, m_timeouts.SendMs);
    SetTimeout(m_sock, SO_RCVTIMEO, m_timeouts.ReceiveMs);
    m_open = fd >= 0 ? 1 : 0;
}

bool CDevNet::Close() {
    CloseSocket();
    m_open = 0;
    return true;
}

void CDevNet::OnFramingError() {
    // The byte stream is out of step with the packet frames; nothing later on this
    // connection can be trusted.
    if (m_sock >= 0) {
        Log(LOG_ERROR, "DevSN=%s Net Link Out Of Step, Connection Closed", SiteSN());
        CloseSocket();
    }
}

// Reads the first six bytes, takes the packet's length from them, then reads the rest. It never
// asks for more than this packet, so bytes of the next one stay in the socket.
bool CDevNet::Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) {
    if (maximum < 6 || !buffer) {
        Log(LOG_ERROR, "NET ParamterError m_sock=0x%X,bytes=%d", unsigned(m_sock), int(maximum));
        return false;
    }
    uint32_t have = 0;
    uint32_t want = 6;
    bool haveLength = false;
    while (have < want) {
        ssize_t r = m_sock >= 0 ? ::recv(m_sock, buffer + have, want - have, 0) : -1;
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection; a negative value includes the receive
        // time-out.
        if (r <= 0) {
            Log(LOG_ERROR, "NET recvFunc Error Ret=%d", int(r));
            CloseSocket();
            return false;
        }
        have += uint32_t(r);
        if (!haveLength && have >= 6) {
            haveLength = true;
            // Low byte first, and the six bytes already read are counted: 0x40 0x01 gives 320, so
            // 314 more follow.
            want = uint32_t(buffer[4]) | (uint32_t(buffer[5]) << 8);
            // The unread rest of the packet stays in the socket here. ReceiveCmdMsg calls
            // OnFramingError when its read fails, and that closes the connection.
            if (want > maximum) {
                Log(LOG_ERROR, "NET GetPack Error Size=%d,but the buffer size Max is=%d", int(want), int(maximum));
                return false;
            }
            if (want < 6) want = 6;   // a length below the bytes already read ends the packet here
        }
    }
    if (received) *received = have;
    return true;
}

bool CDevNet::Write(const uint8_t* data, uint32_t length, uint32_t* sent) {
    const WirePiece all{data, length};
    return WriteGather(&all, 1, length, sent);
}

// length must be the sum of the piece lengths, since the loop runs until that many bytes are out.
// On failure sent holds the bytes that did go out.
bool CDevNet::WriteGather(const WirePiece* pieces, int count, uint32_t length, uint32_t* sent) {
    iovec iov[kMaxBatchPackets * 8];
    int n = 0;
    // Empty pieces are left out.
    for (int i = 0; i < count && n < int(sizeof(iov) / sizeof(iov[0])); i++)
        if (pieces[i].Length) iov[n++] = iovec{const_cast<uint8_t*>(pieces[i].Data), pieces[i].Length};
    uint32_t done = 0;
    int first = 0;
    while (done < length) {
        msghdr mh{};
        mh.msg_iov = iov + first;
        mh.msg_iovlen = size_t(n - first);
        // Packets of one message are pushed together; the last one goes out at once.
        int flags = MSG_NOSIGNAL | (m_moreFollows ? MSG_MORE : 0);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t r = m_sock >= 0 ? ::sendmsg(m_sock, &mh, flags) : -1;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            Log(LOG_ERROR, "NET sendFunc Error Ret=%d", int(r));
            CloseSocket();
            if (sent) *sent = done;
            return false;
        }
        done += uint32_t(r);
        // Step over what went out.
        size_t left = size_t(r);
        while (first < n && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        // After a partial send, go on inside the piece where it stopped: with pieces of 16, 512
        // and 8 bytes and 100 sent, the second starts 84 bytes further on with 428 left.
        if (first < n) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    if (sent) *sent = length;
    return true;
}

// A text that does not fit with its final zero is left out, not cut. The addresses are joined
// without a separator: two of 15 characters make 30 and fit, a third leaves the field zeroed.
void FillPCNetInfo(PCNetInfo* info, const char* hostName, const char* const* addresses, int count) {
    std::memset(info, 0, sizeof(*info));
    if (hostName && std::strlen(hostName) < sizeof(info->HostName))
        std::memcpy(info->HostName, hostName, std::strlen(hostName));
    std::string all;
    for (int i = 0; i < count; i++) all += addresses[i];
    if (all.size() < sizeof(info->Addresses)) std::memcpy(info->Addresses, all.data(), all.size());
}

CString CDevNet::LocalAddress() {
    if (m_sock < 0) return CString();
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(m_sock, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return CString();
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text))) return CString();
    return CString(text);
}

int GetPCNetInfo(void* block, const char* linkAddress) {
    auto* info = static_cast<PCNetInfo*>(block);
    std::memset(info, 0, sizeof(*info));
    // One byte more than gethostname may fill, so a name cut at 128 still ends in zero.
    char name[129] = {};
    if (gethostname(name, 128) != 0) return 1;
    if (linkAddress && *linkAddress) {
        // The address the programmer reaches this PC at: the one of the connection itself
        // (a bench on loopback, or one network card of several).
        FillPCNetInfo(info, name, &linkAddress, 1);
        return 1;
    }
    // The host's own IPv4 addresses, taken from its interfaces (no name service asked).
    std::vector<std::string> texts;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
            // An address present on two interfaces is listed once.
            if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        }
        freeifaddrs(list);
    }
    // The pointers refer to the strings in texts, which must not change from here on.
    std::vector<const char*> ptrs;
    for (const std::string& t : texts) ptrs.push_back(t.c_str());
    FillPCNetInfo(info, name, ptrs.data(), int(ptrs.size()));
    return 1;
}
