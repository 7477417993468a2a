// UDP search and network configuration against simulated programmers on loopback.
// Each test process picks its own pair of ports: other test runs on the same machine
// (other build trees) would otherwise answer, or take, each other's datagrams. The cases
// still run under the udp_discovery lock.
#include <gtest/gtest.h>


#include <atomic>
#include <set>
#include <cstring>
#include <thread>

#include "devices/sites/NetDiscovery.h"
#include "devices/link/UdpSocket.h"
#include "tools/progsim/Discovery.h"

namespace {

// Tests UdpSearch and UdpSetConfig over loopback datagrams. SimBench runs simulated programmers
// whose identities the tests keep hold of, so a setting sent by UDP can be read back from the
// programmer itself. Where a reply must be wrong or forged, a thread with hand-opened sockets
// answers instead. The port pair is picked once per process, on first use, and both sides take
// their options from it, so searcher and programmers meet on the same ports.
const std::pair<uint16_t, uint16_t>& Ports() {
    static const std::pair<uint16_t, uint16_t> ports{CUdpSocket::PickFreePort(), CUdpSocket::PickFreePort()};
    return ports;
}

NetScanOptions LoopbackOptions() {
    NetScanOptions o;
    o.PCPort = Ports().first;
    o.DevicePort = Ports().second;
    // The broadcast address of the 127 network keeps the search on this machine and still reaches
    // programmers on different 127.0.6.x addresses.
    o.BroadcastAddr = "127.255.255.255";
    o.BindAddr = "127.0.0.1";
    o.ReceiveTimeoutMs = 300;
    return o;
}

SiteNetInfo MakeInfo(const char* sn, const char* type, const char* ip);

progsim::NetRecord ToRecord(const SiteNetInfo& i) {
    progsim::NetRecord r;
    // The device code and the simulator each have their own type for this record; the byte copy
    // below depends on equal sizes.
    static_assert(sizeof(r) == sizeof(i));
    std::memcpy(&r, &i, sizeof(r));
    return r;
}
SiteNetInfo FromRecord(const progsim::NetRecord& r) {
    SiteNetInfo i;
    std::memcpy(static_cast<void*>(&i), &r, sizeof(r));
    return i;
}

SiteNetInfo MakeInfo(const char* sn, const char* type, const char* ip) {
    SiteNetInfo info;
    // Fields not set below go out as zeros instead of leftover memory.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    SET_NET_FIELD_TEXT(info, SN, sn);
    SET_NET_FIELD_TEXT(info, Alias, (std::string("Alias-") + sn).c_str());
    SET_NET_FIELD_TEXT(info, Type, type);
    SET_NET_FIELD_TEXT(info, FwVersion, "V0.80");
    SET_NET_FIELD_TEXT(info, IP, ip);
    SET_NET_FIELD_TEXT(info, NetMask, "255.0.0.0");
    SET_NET_FIELD_TEXT(info, Gateway, "127.0.0.1");
    SET_NET_FIELD_TEXT(info, DNS, "127.0.0.1");
    info.Setting.Year = 2024;
    info.Setting.Buzzer = 1;
    return info;
}

progsim::Discovery::Options SimOptions() {
    progsim::Discovery::Options o;
    o.Port = Ports().second;
    return o;
}

// Add keeps a shared pointer to the identity it hands to the simulator, so Info shows changes the
// simulator has applied since. Indexes follow the order of the Add calls.
struct SimBench {
    progsim::Discovery disc{SimOptions()};
    std::vector<std::shared_ptr<progsim::NetIdentity>> ids;
    void Add(const char* sn, const char* type, const char* ip) {
        ids.push_back(std::make_shared<progsim::NetIdentity>(ToRecord(MakeInfo(sn, type, ip))));
        disc.AddSite({ip, ids.back()});
    }
    SiteNetInfo Info(size_t i) const { return FromRecord(ids[i]->Get()); }
};

std::vector<SiteNetInfo> Search(const NetScanOptions& o, int* result = nullptr) {
    std::vector<SiteNetInfo> found;
    int r = UdpSearch(o, [&](const SiteNetInfo& i) {
        found.push_back(i);
        return true;
    });
    if (result) *result = r;
    return found;
}

TEST(NetDiscoveryTest, SearchFindsEverySimulatedSite) {
    SimBench bench;
    bench.Add("SN6001", "KX200", "127.0.6.1");
    bench.Add("SN6002", "KX100", "127.0.6.2");
    // An empty type stands for a site with one socket; the other two count eight, as checked
    // below.
    bench.Add("SN6003", "", "127.0.6.3");
    ASSERT_TRUE(bench.disc.Start());
    int r = -1;
    std::vector<SiteNetInfo> found = Search(LoopbackOptions(), &r);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(found.size(), 3u);
    std::set<std::string> sns;
    for (const SiteNetInfo& i : found) {
        sns.insert(NET_FIELD_TEXT(i, SN).str());
        SiteInfo s;
        SiteFromNetInfo(s, i);
        const uint16_t year = s.Setting.Year;  // packed: copied out before the comparison
        EXPECT_EQ(year, 2024);
        EXPECT_EQ(s.FwVersion, "V0.80");
        EXPECT_EQ(s.AdpNum, s.Type.IsEmpty() ? 1 : 8);
    }
    EXPECT_EQ(sns, (std::set<std::string>{"SN6001", "SN6002", "SN6003"}));
}

TEST(NetDiscoveryTest, NoProgrammerGivesNothing) {
    int r = -1;
    EXPECT_TRUE(Search(LoopbackOptions(), &r).empty());
    // Silence is a normal outcome of a search: an empty list and result 0.
    EXPECT_EQ(r, 0);
}

TEST(NetDiscoveryTest, MalformedRepliesAreIgnored) {
    CUdpSocket peer;
    // This socket hears the broadcast search; the second one sends the replies, so that they come
    // from the address the record names.
    ASSERT_TRUE(peer.Open("127.255.255.255", Ports().second, true));
    CUdpSocket own;
    ASSERT_TRUE(own.Open("127.0.6.9", Ports().second, false));
    std::thread answer([&] {
        uint8_t buf[64];
        std::string from;
        uint16_t port = 0;
        if (peer.ReceiveFrom(buf, sizeof(buf), 5000, &from, &port) != int(kUdpSearchSize)) return;
        std::vector<uint8_t> good = BuildNetInfoReply(MakeInfo("SNGOOD", "KX200", "127.0.6.9"));
        // Two bytes off and one added leave the reply one byte short of a good one.
        std::vector<uint8_t> shortOne(good.begin(), good.end() - 2);  // 603 bytes
        shortOne.push_back(0);
        std::vector<uint8_t> badLength = good;
        // Changes the low byte of the length field, so the datagram has the right size but states
        // a wrong length.
        badLength[8] = 0x4B;  // 587
        std::vector<uint8_t> fromPC = good;
        fromPC[0] = 0;
        // The good reply goes last: the search finds it only if the three bad ones neither end the
        // search nor enter the list.
        for (auto* m : {&shortOne, &badLength, &fromPC, &good}) own.SendTo(from, port, m->data(), m->size());
    });
    std::vector<SiteNetInfo> found = Search(LoopbackOptions());
    answer.join();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(NET_FIELD_TEXT(found[0], SN), "SNGOOD");
}

TEST(NetDiscoveryTest, SettingsReachOnlyTheSiteWithThatSerialNumber) {
    SimBench bench;
    bench.Add("SN6011", "KX200", "127.0.6.11");
    bench.Add("SN6012", "KX200", "127.0.6.12");
    ASSERT_TRUE(bench.disc.Start());

    SiteNetInfo req = bench.Info(1);
    SET_NET_FIELD_TEXT(req, Alias, "Renamed");
    req.Setting.Buzzer = 0;
    req.Setting.Backlight = 3;
    SiteNetInfo reply;
    ASSERT_EQ(UdpSetConfig(LoopbackOptions(), 0, req, "127.0.6.12", reply), 0);
    EXPECT_EQ(NET_FIELD_TEXT(reply, SN), "SN6012");
    SiteInfo site;
    SiteFromNetInfo(site, bench.Info(1));
    EXPECT_EQ(CheckSetConfigReply(0, req, reply, site), 0);
    EXPECT_EQ(NET_FIELD_TEXT(bench.Info(1), Alias), "Renamed");
    const uint16_t backlight = bench.Info(1).Setting.Backlight;  // packed: copied out first
    EXPECT_EQ(backlight, 3);
    EXPECT_EQ(NET_FIELD_TEXT(bench.Info(0), Alias), "Alias-SN6011");
    EXPECT_EQ(bench.Info(0).Setting.Buzzer, 1);
    EXPECT_EQ(bench.disc.ConfigsApplied(), 1u);

    // Nobody has this serial number: no reply, nothing applied.
    SET_NET_FIELD_TEXT(req, SN, "SN6099");
    // Same address as before but an unknown serial number: the programmer there stays silent and
    // the call ends with -38.
    EXPECT_EQ(UdpSetConfig(LoopbackOptions(), 0, req, "127.0.6.12", reply), -38);
    EXPECT_EQ(bench.disc.ConfigsApplied(), 1u);
}

TEST(NetDiscoveryTest, StaticAddressChangeIsCheckedAgainstTheReply) {
    SimBench bench;
    bench.Add("SN6021", "KX200", "127.0.6.21");
    ASSERT_TRUE(bench.disc.Start());
    SiteNetInfo req = bench.Info(0);
    // The request carries the new address while the call still names the old one, where the
    // programmer can be reached until the change takes effect.
    SET_NET_FIELD_TEXT(req, IP, "127.0.6.22");
    SET_NET_FIELD_TEXT(req, Gateway, "127.0.0.2");
    SiteNetInfo reply;
    // Asked at its old address, it answers from there.
    ASSERT_EQ(UdpSetConfig(LoopbackOptions(), 1, req, "127.0.6.21", reply), 0);
    SiteInfo site;
    EXPECT_EQ(CheckSetConfigReply(1, req, reply, site), 0);
    EXPECT_EQ(NET_FIELD_TEXT(bench.Info(0), IP), "127.0.6.22");
}

// Anyone on the network can answer a broadcast: a reply that echoes the settings asked
// for, names the programmer's serial number and even names its own sender, but comes
// from another address than the programmer's, is not taken as the programmer's answer.
TEST(NetDiscoveryTest, SettingsReplyFromAnotherAddressIsDropped) {
    CUdpSocket listener;
    ASSERT_TRUE(listener.Open("127.255.255.255", Ports().second, true));
    CUdpSocket forger;
    ASSERT_TRUE(forger.Open("127.0.6.9", Ports().second, false));
    std::thread answer([&] {
        uint8_t buf[1024];
        std::string from;
        uint16_t port = 0;
        // Anything but a settings request ends the thread without an answer.
        if (listener.ReceiveFrom(buf, sizeof(buf), 5000, &from, &port) != int(kUdpSetConfigSize)) return;
        SiteNetInfo echoed;
        std::memcpy(static_cast<void*>(&echoed), buf + kUdpHeaderSize + 2, sizeof(echoed));
        // Makes the forged record agree with its sender, so its contents give no ground for
        // dropping it.
        SET_NET_FIELD_TEXT(echoed, IP, "127.0.6.9");
        const std::vector<uint8_t> forged = BuildNetInfoReply(echoed);
        forger.SendTo(from, port, forged.data(), forged.size());
    });
    SiteNetInfo req = MakeInfo("SN6031", "KX200", "127.0.6.31");
    SET_NET_FIELD_TEXT(req, Alias, "Renamed");
    SiteNetInfo reply;
    EXPECT_EQ(UdpSetConfig(LoopbackOptions(), 0, req, "127.0.6.31", reply), -38);
    answer.join();
}

}  // namespace
