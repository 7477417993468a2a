// The serial-number server client and the UID log as the device layer sees them. Both
// live above this layer (the serial-number subsystem); the client registers itself here
// and the loaded project hands out its UID log. Fakes: devices/tests/ProductionFakes.h.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/IDownloadProject.h"
#include "platform/CString.h"

// How the UIDs of a job are logged: the project's UID settings (enable, mode, end type,
// swap unit).
using UIDLogSettings = DownloadUIDSettings;

class IUIDLog {
public:
    virtual ~IUIDLog() = default;
    // Writes one UID log line per active socket and returns the site's UID JSON
    // {"SiteSN", "SiteAlias", "UIDInfo": [{"UID", "SKTIDX"}]} with both site values the
    // placeholder "testkeyvalue"; empty when nothing was saved. uids holds 8 * size bytes.
    virtual CString SaveUID(const char* siteAlias, uint16_t size, uint8_t active, uint8_t success,
                            const uint8_t* uids, int fromDrv, const UIDLogSettings& settings) = 0;
};

// One record of a socket's serial-number check request; the PC keeps it for the server
// and does not interpret it.
struct SNCheckRecord {
    uint64_t Value = 0;
    std::vector<uint8_t> Bytes;
};
// What the programmer asked to be checked: its mask, the socket numbers in request order
// and each socket's records.
struct SNCheckPending {
    uint8_t ActiveMask = 0;
    std::vector<uint8_t> Sockets;
    std::vector<std::vector<SNCheckRecord>> Records;
};

// Serial-number server commands sent by the device layer.
enum : uint32_t {
    SNCMD_REQUEST_CHECK_SN = 1,   // "REQUEST_CHECH_SN_C2S": the check text
    SNCMD_CHECK_SN_BY_UID = 4,    // JSON list of the sockets' UIDs
    SNCMD_CHECK_REPEAT_UID = 6,   // one UID text
};

class ISNClient {
public:
    virtual ~ISNClient() = default;
    // The serial-number server is configured and running.
    virtual bool InUse() = 0;
    // The TCP client is connected to the server.
    virtual bool IsConnected() = 0;
    // "0": the check text carries no UIDs; "1": it carries each socket's UID.
    virtual CString GetCheckMode() = 0;
    // Replaces the pending check (the server's answer is matched against it).
    virtual void SetPendingCheck(const SNCheckPending& pending) = 0;
    // Sends one packet to the server; the client serialises its own sending.
    virtual int SendPck(uint32_t command, uint32_t length, const uint8_t* payload) = 0;
};

// The client of the process; null when none is registered.
ISNClient* GetSNClient();
void SetSNClient(ISNClient* client);
