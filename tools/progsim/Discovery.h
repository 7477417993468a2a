// The simulated programmers' side of network discovery: every simulated site answers a
// search on UDP port 61809 with its identity record, from its own loopback address, and
// takes a set-configuration request only when the request carries its serial number.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/NetDiscovery.h"

// The identity record of one simulated site, with the settings a PC may write to it.
class CSimNetIdentity {
public:
    explicit CSimNetIdentity(const SiteNetInfo& info) : m_info(info) {}
    SiteNetInfo Get() const;
    void Set(const SiteNetInfo& info);
    // Applies a set-configuration payload: alias and display settings always; with the
    // net-changed flag also DHCP and, with DHCP off, the addresses. A simulated site keeps
    // listening on its own address whatever address it is given.
    void Apply(const SiteNetConfig& config);

private:
    mutable std::mutex m_lock;
    SiteNetInfo m_info;
};

class CSimDiscovery {
public:
    struct Options {
        std::string BroadcastAddr = "127.255.255.255";  // where searches arrive
        uint16_t DevicePort = kDiscoveryDevicePort;
    };
    struct Site {
        std::string Address;                      // the site's own 127.0.0.N
        std::shared_ptr<CSimNetIdentity> Identity;
    };

    CSimDiscovery();
    explicit CSimDiscovery(Options options);
    ~CSimDiscovery();
    CSimDiscovery(const CSimDiscovery&) = delete;
    CSimDiscovery& operator=(const CSimDiscovery&) = delete;

    // Before Start.
    void AddSite(Site site);
    // Binds the sockets and starts answering; false when a socket could not be bound.
    bool Start();
    void Stop();

    // Requests seen (searches and set-configuration requests), for tests.
    uint32_t SearchesSeen() const { return m_searches; }
    uint32_t ConfigsApplied() const { return m_applied; }

private:
    struct Bound;
    void Run();
    void Answer(size_t site, const uint8_t* data, size_t length, const std::string& from, uint16_t port);

    Options m_options;
    std::vector<Site> m_sites;
    std::unique_ptr<Bound> m_bound;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};
    std::atomic<uint32_t> m_searches{0};
    std::atomic<uint32_t> m_applied{0};
};
