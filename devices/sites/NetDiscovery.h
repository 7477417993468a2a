// Finding programmers on the network and writing their network settings: the UDP messages
// on ports 61809 (programmers) and 61810 (PC), the 588-byte identity record SiteNetInfo,
// and the search and set-configuration exchanges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"

constexpr uint16_t kDiscoveryDevicePort = 61809;
constexpr uint16_t kDiscoveryPCPort = 61810;
constexpr int kDiscoveryReceiveTimeoutMs = 2000;

// Message header: direction, command, payload length; a 4-byte tail follows the payload.
enum : uint32_t { UDP_DIR_PC = 0, UDP_DIR_DEVICE = 1 };
enum : uint32_t { UDP_CMD_REPLY = 0, UDP_CMD_SEARCH = 2, UDP_CMD_SET_CONFIG = 3 };

#pragma pack(push, 1)
struct SiteNetInfo {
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
    SiteSetting Setting;
};
// Payload of a set-configuration request and of the network-settings custom tag.
struct SiteNetConfig {
    uint8_t Value;        // always 1
    uint8_t NetChanged;   // 1: the addresses are to change too
    SiteNetInfo Info;
};
#pragma pack(pop)
static_assert(sizeof(SiteNetInfo) == 588);
static_assert(offsetof(SiteNetInfo, State) == 160);
static_assert(offsetof(SiteNetInfo, HwVersion) == 244);
static_assert(offsetof(SiteNetInfo, MAC) == 308);
static_assert(offsetof(SiteNetInfo, PCName) == 500);
static_assert(offsetof(SiteNetInfo, DHCP) == 564);
static_assert(offsetof(SiteNetInfo, Setting) == 568);
static_assert(sizeof(SiteNetConfig) == 590);

constexpr size_t kUdpHeaderSize = 12;
constexpr size_t kUdpSearchSize = kUdpHeaderSize + 4;                          // 16
constexpr size_t kUdpReplySize = kUdpHeaderSize + sizeof(SiteNetInfo) + 4;     // 604
constexpr size_t kUdpSetConfigSize = kUdpHeaderSize + sizeof(SiteNetConfig) + 4;  // 606

// Fixed-size text fields: reading stops at the field's end even without a NUL; writing
// cuts the text so that a NUL always fits.
CString GetFieldText(const char* field, size_t size);
void SetFieldText(char* field, size_t size, const char* text);
#define NET_FIELD_TEXT(rec, member) GetFieldText((rec).member, sizeof((rec).member))
#define SET_NET_FIELD_TEXT(rec, member, text) SetFieldText((rec).member, sizeof((rec).member), (text))

// The record of a site as a programmer reports it, and back.
void SiteFromNetInfo(SiteInfo& site, const SiteNetInfo& info);
void NetInfoFromSite(SiteNetInfo& info, const SiteInfo& site);

// Message forms.
std::vector<uint8_t> BuildSearchRequest();
std::vector<uint8_t> BuildSetConfigRequest(uint8_t netChanged, const SiteNetInfo& info);
std::vector<uint8_t> BuildNetInfoReply(const SiteNetInfo& info);
// A programmer's reply: at least 604 bytes with the header {1, 0, 588}.
bool ParseNetInfoReply(const uint8_t* data, size_t length, SiteNetInfo& info);
// A PC's request as a programmer sees it: a search, or a set-configuration request whose
// payload is copied to config. false for anything else.
bool ParsePCRequest(const uint8_t* data, size_t length, uint32_t& command, SiteNetConfig& config);

// Where the exchanges go. The broadcast address is the setting [DevScan]
// NetBroadcastAddr ("255.255.255.255" when empty); tests use a loopback broadcast.
struct NetScanOptions {
    std::string BroadcastAddr = "255.255.255.255";
    std::string BindAddr = "0.0.0.0";   // the PC's socket: every local address
    uint16_t PCPort = kDiscoveryPCPort;
    uint16_t DevicePort = kDiscoveryDevicePort;
    int ReceiveTimeoutMs = kDiscoveryReceiveTimeoutMs;  // silence that ends a receive
    int MaxDurationMs = 30000;  // bound of one exchange however many datagrams arrive
};

// Sends a search and hands every valid reply to onReply (false stops receiving). A reply
// sent from another address than the one it names is dropped (counted in *foreign).
// 0, or -33 when the request could not be sent.
int UdpSearch(const NetScanOptions& options, const std::function<bool(const SiteNetInfo&)>& onReply,
              int* foreign = nullptr);
// Sends a set-configuration request and waits for the reply of the programmer with the
// request's SN from peer, the address the programmer was asked at (its address before a
// change); a reply from any other address is dropped. 0 with reply filled, -33 when the
// request was not sent, -38 when no reply came.
int UdpSetConfig(const NetScanOptions& options, uint8_t netChanged, const SiteNetInfo& request,
                 const std::string& peer, SiteNetInfo& reply);
// Checks that a reply shows the requested settings; with netChanged and DHCP on, the
// reply's addresses are copied into the site. 0 or -38.
int CheckSetConfigReply(uint8_t netChanged, const SiteNetInfo& request, const SiteNetInfo& reply,
                        SiteInfo& site);
