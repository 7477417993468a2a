/*
 * Answers UDP searches and set-configuration requests for a group of simulated sites, all from one
 * background thread. Start binds one socket for broadcasts and one for each site, then the thread
 * waits on them together with a wake pipe. A broadcast datagram is offered to every site, while
 * one that arrives on a site's own socket goes to that site alone. Replies are built from the
 * site's shared, mutex-guarded identity record. Sites must be added before Start, because the
 * thread reads the list without a lock.
 */
#include "tools/progsim/Discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace progsim {

namespace {
constexpr size_t kHeader = 12;
constexpr size_t kReplySize = kHeader + sizeof(NetRecord) + 4;         // 604
constexpr size_t kConfigPayload = 2 + sizeof(NetRecord);               // 590
constexpr uint32_t kFromPC = 0, kFromDevice = 1, kSearch = 2, kSetConfig = 3;

// Assembles the value byte by byte, little-endian on any host. The top byte is cast first so that
// its shift cannot run into the sign bit of an int.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int BindUdp(const std::string& address, uint16_t port, std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        if (error) *error = "not a loopback address: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (error) *error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Clearing the whole field first leaves no tail of a longer old text. Text that is too long is
// cut: "abcdef" in a 4-byte field becomes "abc" and a NUL.
void SetField(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    if (size) std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

NetRecord NetIdentity::Get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rec;
}

NetRecord NetIdentity::Reported() const {
    std::lock_guard<std::mutex> lock(m_lock);
    NetRecord rec = m_rec;
    // Changes the copy only, so the stored state 0 shows again once the count drops to zero. Any
    // other stored state is reported as it is.
    if (rec.State == 0 && m_held && m_held->load() > 0) rec.State = 3;
    return rec;
}

void NetIdentity::SetHeldCounter(std::shared_ptr<std::atomic<int>> held) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = std::move(held);
}

void NetIdentity::Set(const NetRecord& record) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rec = record;
}

// Serial number, type, MAC, state and clock are never taken from the request.
void NetIdentity::Apply(uint8_t netChanged, const NetRecord& in) {
    std::lock_guard<std::mutex> lock(m_lock);
    PS_SET_FIELD(m_rec, Alias, PS_FIELD(in, Alias));
    m_rec.Backlight = in.Backlight;
    m_rec.Buzzer = in.Buzzer;
    m_rec.ShowTime = in.ShowTime;
    m_rec.NotifyMode = in.NotifyMode;
    m_rec.NotifyPercent = in.NotifyPercent;
    m_rec.NotifyAbsolute = in.NotifyAbsolute;
    if (!netChanged) return;
    m_rec.DHCP = in.DHCP;
    if (in.DHCP) return;  // the simulated DHCP server hands out the address it already has
    PS_SET_FIELD(m_rec, IP, PS_FIELD(in, IP));
    PS_SET_FIELD(m_rec, NetMask, PS_FIELD(in, NetMask));
    PS_SET_FIELD(m_rec, Gateway, PS_FIELD(in, Gateway));
    PS_SET_FIELD(m_rec, DNS, PS_FIELD(in, DNS));
}

Discovery::Discovery() : Discovery(Options()) {}
Discovery::Discovery(Options options) : m_options(std::move(options)) {}
Discovery::~Discovery() { Stop(); }

void Discovery::AddSite(Site site) { m_sites.push_back(std::move(site)); }

bool Discovery::Start(std::string* error) {
    Stop();
    m_broadcast = BindUdp(m_options.BroadcastAddr, m_options.Port, error);
    bool ok = m_broadcast >= 0;
    // Sockets are added in the order of the sites, so m_unicast[i] belongs to m_sites[i]; Run and
    // Answer rely on that.
    for (size_t i = 0; ok && i < m_sites.size(); ++i) {
        int fd = BindUdp(m_sites[i].Address, m_options.Port, error);
        ok = fd >= 0;
        if (ok) m_unicast.push_back(fd);
    }
    if (ok && ::pipe2(m_wake, O_CLOEXEC) != 0) ok = false;
    if (!ok) {
        // Releases whatever was bound before the failure.
        Stop();
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Can be called repeatedly or without a Start, since closed descriptors are reset. The thread is
// joined before anything is closed, so it never polls a descriptor that has been closed or reused.
void Discovery::Stop() {
    if (m_thread.joinable()) {
        const char c = 1;
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (m_broadcast >= 0) ::close(m_broadcast);
    m_broadcast = -1;
    for (int fd : m_unicast) ::close(fd);
    m_unicast.clear();
}

void Discovery::Run() {
    std::vector<pollfd> fds;
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_broadcast, POLLIN, 0});
    for (int fd : m_unicast) fds.push_back({fd, POLLIN, 0});
    uint8_t buf[kHeader + kConfigPayload + 64];
    for (;;) {
        for (pollfd& p : fds) p.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            // MSG_DONTWAIT keeps a false readiness report from blocking the thread, which would
            // leave Stop waiting in join.
            ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            if (i == 1) {
                for (size_t s = 0; s < m_sites.size(); ++s) Answer(s, buf, size_t(n), &from);
            } else {
                // Entries 0 and 1 are the wake pipe and the broadcast socket, so entry 2 is site
                // 0.
                Answer(i - 2, buf, size_t(n), &from);
            }
        }
    }
}

void Discovery::Answer(size_t site, const uint8_t* data, size_t length, const void* fromAddr) {
    if (length < kHeader + 4 || U32(data) != kFromPC) return;
    const uint32_t command = U32(data + 4), payload = U32(data + 8);
    NetIdentity& id = *m_sites[site].Identity;
    if (command == kSetConfig) {
        // The record starts at byte 14, after the header and two leading bytes, so a request needs
        // at least 12 + 590 = 602 bytes.
        if (payload != kConfigPayload || length < kHeader + kConfigPayload) return;
        NetRecord requested;
        std::memcpy(&requested, data + kHeader + 2, sizeof(requested));
        // A broadcast request reaches every site; those with another serial number stay silent.
        if (PS_FIELD(requested, SN) != PS_FIELD(id.Get(), SN)) return;
        id.Apply(data[kHeader + 1], requested);
        ++m_applied;
    } else if (command == kSearch) {
        ++m_searches;
    } else {
        return;
    }
    uint8_t reply[kReplySize] = {};
    PutU32(reply, kFromDevice);
    PutU32(reply + 4, 0);
    PutU32(reply + 8, sizeof(NetRecord));
    // Read after Apply, so the reply to a configuration request already carries the new settings.
    const NetRecord rec = id.Reported();
    std::memcpy(reply + kHeader, &rec, sizeof(rec));
    ::sendto(m_unicast[site], reply, sizeof(reply), 0, static_cast<const sockaddr*>(fromAddr), sizeof(sockaddr_in));
}

}  // namespace progsim
