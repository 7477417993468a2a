// A bench of simulated programmers that answer the network scan on loopback addresses,
// with the device manager pointed at it: its own UDP ports, each site's TCP port chosen by
// the system. Tests that use it take the CTest resource lock udp_discovery.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/link/UdpSocket.h"
#include "tools/progsim/SiteCommands.h"

namespace fakes {

// A bench of simulated programmers with discovery, and a device manager pointed at it.
class Bench {
public:
    explicit Bench(int receiveTimeoutMs = 300) {
        m_options.BroadcastAddr = "127.255.255.255";
        m_options.BindAddr = "127.0.0.1";
        m_options.PCPort = CUdpSocket::PickFreePort();
        m_options.DevicePort = CUdpSocket::PickFreePort();
        m_options.ReceiveTimeoutMs = receiveTimeoutMs;
        ResetDevMng();
        PointDevMng();
    }
    ~Bench() {
        ResetDevMng();
        m_discovery.reset();
        for (auto& s : m_sites) s->Stop();
    }

    // Points the device manager of the moment at the bench (again after ResetDevMng).
    void PointDevMng() {
        CDevMng& mng = GetDevMng();
        mng.SetNetScanOverride(&m_options);
        mng.SetNetDeviceFactory([this](const SiteInfo& site) -> CKestroDev* {
            auto it = m_ports.find(site.IP.str());
            auto* dev = new CDevNet(it == m_ports.end() ? 1 : it->second);
            NetTimeouts t;
            t.ConnectMs = 1000;
            t.ReceiveMs = 2000;
            dev->SetTimeouts(t);
            return dev;
        });
    }

    progsim::SimSite& Add(const std::string& sn, const std::string& ip, const std::string& model,
                          uint32_t sockets = 8, std::map<std::string, std::string> extra = {}) {
        progsim::SiteConfig c;
        c.Ip = ip;
        c.Port = 0;
        c.SN = sn;
        c.Alias = "Alias-" + sn;
        c.Model = model;
        c.Sockets = sockets;
        c.Firmware = "V0.80";
        c.Extra = std::move(extra);
        return Add(std::move(c));
    }
    progsim::SimSite& Add(progsim::SiteConfig c) {
        m_sites.push_back(std::make_unique<progsim::SimSite>(std::move(c)));
        return *m_sites.back();
    }

    void Start() {
        std::vector<progsim::SimSite*> sites;
        for (auto& s : m_sites) {
            std::string error;
            ASSERT_TRUE(s->Start(&error)) << error;
            m_ports[s->Config().Ip] = s->Port();
            sites.push_back(s.get());
        }
        progsim::Discovery::Options o;
        o.Port = m_options.DevicePort;
        m_discovery = std::make_unique<progsim::Discovery>(o);
        std::string error;
        ASSERT_TRUE(progsim::StartDiscovery(*m_discovery, sites, &error)) << error;
    }

    progsim::SiteIdentity& Id(size_t i) { return *progsim::IdentityOf(*m_sites[i]); }
    progsim::SimSite& Site(size_t i) { return *m_sites[i]; }
    const NetScanOptions& Options() const { return m_options; }

private:
    NetScanOptions m_options;
    std::vector<std::unique_ptr<progsim::SimSite>> m_sites;
    std::map<std::string, uint16_t> m_ports;
    std::unique_ptr<progsim::Discovery> m_discovery;
};

}  // namespace fakes
