// Fakes for the production-control tests: the serial-number server client, the UID log,
// the loaded project as the production code reads it, and a device without a transport.
#pragma once
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/link/KestroDev.h"
#include "devices/ProductionProject.h"
#include "devices/ISNClient.h"
#include "devices/SiteInfo.h"
#include "foundation/SysLog.h"
#include "tests/support/devices/FakeUIDLog.h"

namespace prodfakes {

// A device whose commands all fail: for operations that must not talk to a programmer.
class NullDev : public CKestroDev {
public:
    bool Open(SiteInfo*) override { return false; }
    bool Close() override { return true; }
    bool IsNet() override { return true; }
    bool Read(uint8_t*, uint32_t, uint32_t*) override { return false; }
    bool Write(const uint8_t*, uint32_t, uint32_t*) override { return false; }
};

// Registers itself as the serial-number client while it lives; records what is sent.
class FakeSNClient : public ISNClient {
public:
    FakeSNClient() { SetSNClient(this); }
    ~FakeSNClient() override { SetSNClient(nullptr); }
    bool InUse() override { return true; }
    bool IsConnected() override { return Connected; }
    CString GetCheckMode() override { return Mode; }
    void SetPendingCheck(const SNCheckPending& p) override { Pending = p; }
    int SendPck(uint32_t command, uint32_t length, const uint8_t* payload) override {
        std::lock_guard<std::mutex> lock(Lock);
        Sent.emplace_back(command, std::string(reinterpret_cast<const char*>(payload), length));
        return SendResult;
    }

    bool Connected = true;
    int SendResult = 0;   // what sending answers (the packet is recorded either way)
    CString Mode = "1";
    SNCheckPending Pending;
    std::mutex Lock;
    std::vector<std::pair<uint32_t, std::string>> Sent;
};

using FakeUIDLog = fakes::FakeUIDLog;

// Registers itself as the loaded project while it lives.
class FakeProject : public IProductionProject {
public:
    FakeProject() { SetProductionProject(this); }
    ~FakeProject() override { SetProductionProject(nullptr); }
    CString GetProjName() override { return Name; }
    CString GetProjDevType() override { return DevType; }
    int GetGang8() override { return Gang8; }
    CString GetProjectID() override { return ProjectID; }
    CString GetChipVID(const char* sn) override {
        auto it = ChipVID.find(sn);
        return it == ChipVID.end() ? CString() : CString(it->second);
    }
    void ClearChipVID(const char* sn) override { ChipVID.erase(sn); }
    bool IsUIDSupported() override { return UIDSupported; }
    int GetUIDSettings(UIDLogSettings& s) override {
        if (!DrvUIDSettings) return 0;
        s = UIDSettings;
        return 1;
    }
    IUIDLog* GetUIDLog() override { return &UIDLog; }
    CString GetSecuritySolution() override { return Security; }
    CSysLog* GetSysLog() override { return &SysLog; }
    uint64_t NextCmdExecId() override { return ++LastExecId; }
    int DownloadChipOption(CKestroDev&, uint32_t mask) override {
        OptionMasks.push_back(mask);
        return OptionResult;
    }
    uint32_t GetChipOptionFlags() override { return OptionFlags; }
    uint32_t OptionFlags = 0;

    CString Name = "proj";
    CString DevType = "KX200";
    int Gang8 = 0;
    CString ProjectID = "PID-1";
    std::map<std::string, std::string> ChipVID;
    bool UIDSupported = true;
    bool DrvUIDSettings = false;
    UIDLogSettings UIDSettings;
    FakeUIDLog UIDLog;
    CString Security;
    CSysLog SysLog;
    std::vector<uint32_t> OptionMasks;
    int OptionResult = 0;
    uint64_t LastExecId = 0xE000;   // the project's id generator: ids E001, E002, ...
};

}  // namespace prodfakes
