// The S link: TCP on the loopback interface to the automation host application (the
// "AutoApp") that runs the handler. The link connects to the AutoApp for each command it
// sends and reads one acknowledgement; it listens for the AutoApp's own commands (site
// enables, chip ready, IC-status query), one per accepted connection; a third connection
// carries the task text. Every socket has send and receive time-outs, so a hung AutoApp
// cannot stall the job workers of the other sites.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/Delegate.h"
#include "foundation/NetSocket.h"
#include "integration/handlers/AutoLink.h"

// 'S' 'A' command length data... sum (of all bytes before it, modulo 256).
std::vector<uint8_t> MakeSAPacket(uint8_t command, const uint8_t* data, int length);
// The sum byte a packet of `total` bytes should end with.
uint8_t SAPacketSum(const uint8_t* packet, int total);

struct SProtocalParam {
    CString IPAddr;
    int Port = 0;
    int DumpPackEn = 0;
    CString MachType;
};

// What the command lists of the transport get: the packet as received.
struct SAPacketArg {
    std::vector<uint8_t> packet;
};

class SProtocalTransport {
public:
    static constexpr int kClientPort = 64100;   // the AutoApp's command port
    static constexpr int kListenPort = 64101;   // ours, for the AutoApp's commands
    static constexpr uint32_t kSocketTimeoutMs = 4000;

    SProtocalTransport() = default;
    ~SProtocalTransport() { Stop(); }

    CDelegateList onGetSiteEn;       // 0xE4
    CDelegateList onSetChipEn;       // 0xE6
    CDelegateList onQueryICStatus;   // 0xE8
    CDelegateList onPacket;          // every packet sent or received (SAPacketArg*)
    CDelegateList onTrace;           // trace texts (const char*)

    // Binds and listens on address:listenPort (0: any free port, see ListenPort) and
    // starts the listener. 0 or -1 (the reason in ErrorText).
    int Start();
    // Stops the listener and closes every connection.
    void Stop();
    // Connects to the AutoApp unless connected: up to connectTries attempts. 0 or -1.
    int Connect();
    void CloseClient() { m_client.Close(); }
    int SendPacket(uint8_t command, int length, const uint8_t* data);
    // 1 with *status for a good acknowledgement, 0 when the AutoApp closed, -1 otherwise.
    int RecvAck(uint8_t* status);
    // The acknowledgement of a listener command, on the accepted connection.
    int SendAck(uint8_t command, uint8_t status);

    bool IsReady() const { return m_ready.load(); }
    CString ErrorText() const;
    // The listener's parse step: one whole packet as received (header, packet[3] data
    // bytes, sum; total = packet[3] + 5): checked by its sum, then handed to the command's
    // list (a bad sum or a command without one is refused by an acknowledgement). Called
    // by the listener, or by tests and fuzzing with recorded packets.
    void Dispatch(const uint8_t* packet, int total);
    int ListenPort() const { return m_boundPort.load(); }

    CString address = "127.0.0.1";
    int clientPort = kClientPort;
    int listenPort = kListenPort;
    uint32_t socketTimeoutMs = kSocketTimeoutMs;
    int connectTries = 3;
    int connectIntervalMs = 200;

private:
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_boundPort{0};
    int m_listenFd = -1;
    std::atomic<int> m_acceptedFd{-1};
    CNetSocket m_client;
    std::thread m_listener;
    mutable std::mutex m_errorLock;
    CString m_error;
    std::mutex m_listLock;   // the lists while the listener fires

    void SetError(const CString& text);
    void Trace(const char* text);
    void ListenLoop();
};

// One row of the site table.
struct AutoSiteEntry {
    CString SiteAlias;
    int AutoIndex = 0;
    CString AutoAlias;
    int SiteEn = 0;
    int ChipEn = 0;
    int Ready = 0;
    CString SiteSN;
    int EnvReady = 0;
    int AdapterInput = 0;
};

// Reads "<alias,index>" items: a '<' starts an item, characters outside items are ignored;
// an item needs a comma with a non-empty alias before and index after it; an item left
// open at the end fails. False on failure, with the rows read before it in rows.
bool ParseAutoSiteMap(const CString& text, std::vector<AutoSiteEntry>& rows);

class CAutoSProtocal : public CAutoLink {
public:
    static constexpr int kMaxSiteNum = 32;

    explicit CAutoSProtocal(std::vector<CString> taskMachTypes);
    ~CAutoSProtocal() override;

    // Reads mes/StdMes.ini and the site map, starts the transport. 0 or -1.
    int Open(int mode, const void* param) override;
    int Close() override;
    int IsOpen() override { return m_connected.load(); }
    int IsTaskMachType(const CString& machType) const;
    int SetTask(const char* task) override;
    int QuerySiteEn() override;
    int TellDevReady(const char* text) override;
    int GetICReadySite(int index, char* ready) override;
    int GetICReadySiteWithICStatus(int index, char* ready, char* icStatus) override;
    int FillReadSite(int* bitmap, int words) override { return -1; }
    using CAutoLink::RemoveReady;
    int RemoveReady(int index) override;
    int SetDoneSite(int index, int result, int extra) override;   // command 0x67
    int PostMsgToAutomatic(int index, const void* data, int len) override;   // command 0x70
    int GetSiteIndex(const char* alias) override;
    CString GetSiteAlias(int index) override { return CString(); }
    CString GetName() override { return m_name; }
    int GetProtocalVersion() override;

    // The transport's ports and time-outs (set before Open; tests use port 0).
    SProtocalTransport& Transport() { return m_transport; }
    // A pause after each exchange on a client connection.
    int m_settleMs = 100;
    int m_taskConnectTries = 4;
    int m_taskConnectIntervalMs = 200;

    std::vector<AutoSiteEntry> Table();
    int MaxSiteNum() const { return m_maxSiteNum; }
    int SwapFlag() const { return m_swap; }

    // Listener command handlers (on the listener thread).
    int32_t OnGetSiteEn(void* arg);
    int32_t OnSetChipEn(void* arg);
    int32_t OnQueryICStatus(void* arg);
    // Takes the site-ready JSON of the ready callback into the site table ("ProjInfo"
    // AdapterNum, "SiteReady" rows by SiteAlias). 0, or -1 when the text is no JSON object
    // or names a site the site map lacks.
    int ParseSiteReadyJson(const CString& json);

private:
    std::vector<CString> m_taskMachTypes;
    std::atomic<int> m_connected{0};
    CString m_name;
    NetEndpoint m_task;
    SProtocalTransport m_transport;
    CString m_ipAddr;
    int m_port = 0;
    int m_dumpPackEn = 0;
    CString m_machType;
    CString m_taskText;
    std::mutex m_tableLock;
    std::vector<AutoSiteEntry> m_table;
    std::atomic<int> m_siteEnReceived{0};
    // mes/StdMes.ini [Config]
    int m_waitCylinderUp = 200;
    int m_swapSetting = 1;
    int m_maxSiteNum = 9;
    CString m_siteMap;
    std::atomic<int> m_swap{0};
    int m_icStatusCount = 8;
    std::recursive_mutex m_linkLock;
    // Done reports the AutoApp did not take (site index -> result), written again by the
    // next report or ready query once the back-off has passed (link lock).
    std::map<int, int> m_pendingDone;
    std::chrono::steady_clock::time_point m_retryAt{};
    int m_retryBackOffMs = 100;

    void LoadStdMesConfig();
    uint8_t Swapped(uint8_t value);
    // Sends one command on a client connection and reads its acknowledgement. 0, or -1
    // with the error logged inside finalFormat (which takes the error text, after the
    // index when withIndex).
    int Exchange(uint8_t command, const std::vector<uint8_t>& data, const char* finalFormat, bool withIndex,
                 int index);
    int SendTask();
    // Writes the pending done reports (link lock held); stops at the first failure.
    void RetryPendingDone();
};
