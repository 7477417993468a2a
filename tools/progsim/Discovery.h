// The simulated programmers' side of network discovery: every simulated site answers a
// search on UDP port 61809 with its 588-byte identity record, from its own loopback
// address, and takes a set-configuration request only when the request carries its serial
// number. The record layout is written out here on purpose, independent of the PC side.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace progsim {

constexpr uint16_t kDiscoveryPort = 61809;

#pragma pack(push, 1)
struct NetRecord {
    char SN[16];
    char Alias[64];
    char Type[64];
    char EnterMode[16];
    uint32_t State;
    char FwVersion[16];
    char FwDate[16];
    char SvnVersion[16];
    char BootVersion[16];
    char FlashSize[16];
    char HwVersion[64];
    char MAC[32];
    char IP[32];
    char NetMask[32];
    char Gateway[32];
    char DNS[32];
    char PCIP[32];
    char PCName[64];
    uint32_t DHCP;
    // clock, display and notification settings
    uint16_t Year;
    uint8_t Month, Day, Hour, Minute, Second;
    uint16_t Backlight;
    uint8_t Buzzer, ShowTime, NotifyMode;
    uint32_t NotifyPercent, NotifyAbsolute;
};
#pragma pack(pop)
static_assert(sizeof(NetRecord) == 588);
static_assert(offsetof(NetRecord, State) == 160 && offsetof(NetRecord, MAC) == 308);
static_assert(offsetof(NetRecord, DHCP) == 564 && offsetof(NetRecord, Year) == 568);
constexpr size_t kSettingsOffset = offsetof(NetRecord, Year);  // 20 settings bytes from here

// Text field helpers: reads stop at the field end; writes keep a NUL.
std::string FieldText(const char* field, size_t size);
void SetField(char* field, size_t size, const std::string& text);
#define PS_FIELD(rec, m) ::progsim::FieldText((rec).m, sizeof((rec).m))
#define PS_SET_FIELD(rec, m, text) ::progsim::SetField((rec).m, sizeof((rec).m), (text))

// The identity record of one simulated site, shared by discovery and the identity
// commands, with the settings a PC may write to it.
class NetIdentity {
public:
    explicit NetIdentity(const NetRecord& record) : m_rec(record) {}
    NetRecord Get() const;
    void Set(const NetRecord& record);
    // Applies a set-configuration payload (value byte, net-changed byte, record): alias and
    // display settings always; with the net-changed flag also DHCP and, with DHCP off, the
    // addresses. A simulated site keeps listening on its own address whatever it is given.
    void Apply(uint8_t netChanged, const NetRecord& requested);

    // What a search is answered with: the record, its state "NET Connected" (3) while a PC
    // holds the site (an idle site counted in `held`, see SimSite::HeldCounter).
    NetRecord Reported() const;
    // May change while discovery answers searches (a test turns the report off).
    void SetHeldCounter(std::shared_ptr<std::atomic<int>> held);

    mutable std::mutex m_lock;   // the record and the held counter
    NetRecord m_rec;
    std::shared_ptr<std::atomic<int>> m_held;
};

class Discovery {
public:
    struct Options {
        std::string BroadcastAddr = "127.255.255.255";  // where searches arrive
        uint16_t Port = kDiscoveryPort;
    };
    struct Site {
        std::string Address;                   // the site's own 127.0.0.N
        std::shared_ptr<NetIdentity> Identity;
    };

    Discovery();
    explicit Discovery(Options options);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    void AddSite(Site site);   // before Start
    // Binds the sockets and starts answering; false (with a reason) when a socket could
    // not be bound.
    bool Start(std::string* error = nullptr);
    void Stop();

    uint32_t SearchesAnswered() const { return m_searches; }
    uint32_t ConfigsApplied() const { return m_applied; }

private:
    void Run();
    void Answer(size_t site, const uint8_t* data, size_t length, const void* from);

    Options m_options;
    std::vector<Site> m_sites;
    int m_broadcast = -1;
    std::vector<int> m_unicast;   // one per site
    std::thread m_thread;
    int m_wake[2] = {-1, -1};
    std::atomic<uint32_t> m_searches{0};
    std::atomic<uint32_t> m_applied{0};
};

}  // namespace progsim
