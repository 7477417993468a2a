#include "tools/progsim/Discovery.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "devices/UdpSocket.h"

SiteNetInfo CSimNetIdentity::Get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_info;
}

void CSimNetIdentity::Set(const SiteNetInfo& info) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info = info;
}

void CSimNetIdentity::Apply(const SiteNetConfig& config) {
    std::lock_guard<std::mutex> lock(m_lock);
    const SiteNetInfo& in = config.Info;
    std::memcpy(m_info.Alias, in.Alias, sizeof(m_info.Alias));
    m_info.Alias[sizeof(m_info.Alias) - 1] = 0;
    m_info.Setting.Backlight = in.Setting.Backlight;
    m_info.Setting.Buzzer = in.Setting.Buzzer;
    m_info.Setting.ShowTime = in.Setting.ShowTime;
    m_info.Setting.NotifyMode = in.Setting.NotifyMode;
    m_info.Setting.NotifyPercent = in.Setting.NotifyPercent;
    m_info.Setting.NotifyAbsolute = in.Setting.NotifyAbsolute;
    if (!config.NetChanged) return;
    m_info.DHCP = in.DHCP;
    if (in.DHCP) return;  // the simulated DHCP server hands out the address it already has
    SET_NET_FIELD_TEXT(m_info, IP, NET_FIELD_TEXT(in, IP));
    SET_NET_FIELD_TEXT(m_info, NetMask, NET_FIELD_TEXT(in, NetMask));
    SET_NET_FIELD_TEXT(m_info, Gateway, NET_FIELD_TEXT(in, Gateway));
    SET_NET_FIELD_TEXT(m_info, DNS, NET_FIELD_TEXT(in, DNS));
}

struct CSimDiscovery::Bound {
    CUdpSocket Broadcast;
    std::vector<std::unique_ptr<CUdpSocket>> Unicast;  // one per site
};

CSimDiscovery::CSimDiscovery() : CSimDiscovery(Options()) {}
CSimDiscovery::CSimDiscovery(Options options) : m_options(std::move(options)) {}
CSimDiscovery::~CSimDiscovery() { Stop(); }

void CSimDiscovery::AddSite(Site site) { m_sites.push_back(std::move(site)); }

bool CSimDiscovery::Start() {
    Stop();
    auto bound = std::make_unique<Bound>();
    if (!bound->Broadcast.Open(m_options.BroadcastAddr, m_options.DevicePort, true)) return false;
    for (const Site& s : m_sites) {
        auto sock = std::make_unique<CUdpSocket>();
        if (!sock->Open(s.Address, m_options.DevicePort, true)) return false;
        bound->Unicast.push_back(std::move(sock));
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0) return false;
    m_bound = std::move(bound);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CSimDiscovery::Stop() {
    if (m_thread.joinable()) {
        const char c = 1;
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    m_bound.reset();
}

void CSimDiscovery::Run() {
    std::vector<pollfd> fds;
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_bound->Broadcast.Fd(), POLLIN, 0});
    for (auto& s : m_bound->Unicast) fds.push_back({s->Fd(), POLLIN, 0});
    std::vector<uint8_t> buf(kUdpSetConfigSize + 64);
    for (;;) {
        for (pollfd& p : fds) p.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            CUdpSocket& sock = i == 1 ? m_bound->Broadcast : *m_bound->Unicast[i - 2];
            std::string from;
            uint16_t port = 0;
            const int n = sock.ReceiveFrom(buf.data(), buf.size(), 0, &from, &port);
            if (n < 0) continue;
            if (i == 1) {
                for (size_t s = 0; s < m_sites.size(); ++s) Answer(s, buf.data(), size_t(n), from, port);
            } else {
                Answer(i - 2, buf.data(), size_t(n), from, port);
            }
        }
    }
}

void CSimDiscovery::Answer(size_t site, const uint8_t* data, size_t length, const std::string& from,
                           uint16_t port) {
    uint32_t command = 0;
    SiteNetConfig config;
    if (!ParsePCRequest(data, length, command, config)) return;
    CSimNetIdentity& id = *m_sites[site].Identity;
    if (command == UDP_CMD_SEARCH) {
        ++m_searches;
    } else {
        if (NET_FIELD_TEXT(config.Info, SN) != NET_FIELD_TEXT(id.Get(), SN)) return;
        id.Apply(config);
        ++m_applied;
    }
    const std::vector<uint8_t> reply = BuildNetInfoReply(id.Get());
    m_bound->Unicast[site]->SendTo(from, port, reply.data(), reply.size());
}
