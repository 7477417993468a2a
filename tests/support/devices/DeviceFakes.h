// Recording fakes of the site window, the reporter and the remote-control client.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceProject.h"
#include "devices/DlgSiteBase.h"
#include "devices/IDataBuffer.h"
#include "devices/IReporter.h"
#include "devices/SiteInfo.h"
#include "foundation/RemoteSink.h"

namespace fakes {

// Records log lines, progress and socket results, each in its own list, so the order between
// different kinds of call is not kept. Tests should take Lock before reading a list while other
// threads may still call in.
class FakeDlgSite : public CDlgSiteBase {
public:
    void LogText(int level, const char* text) override;
    void SetProgress(uint32_t done, uint32_t total) override;
    int SetSocketResults(const uint32_t* values, uint32_t count) override;
    // This and the next three calls are dropped without a record, so a test cannot assert on them
    // through this fake.
    void EnableControls(int enable) override {}
    void PostAdapterMask(uint32_t mask) override {}
    void UpdateAdapters(int* flag, SiteInfo* site) override {}
    void EnableAutoPoll(int enable) override {}

    // Returned by SetSocketResults after the values have been recorded; set it beforehand to play
    // another answer.
    int SocketResultsAnswer = 0;
    mutable std::mutex Lock;
    std::vector<std::pair<int, std::string>> Lines;
    std::vector<std::pair<uint32_t, uint32_t>> Progress;
    std::vector<std::vector<uint32_t>> SocketResults;
};

// Installs itself as the global reporter on construction and clears that slot on destruction. Two
// alive at once would share the one slot: the later one receives the calls, and the first to be
// destroyed empties it for both.
class FakeReporter : public IReporter {
public:
    FakeReporter() { SetReporterInstance(this); }
    ~FakeReporter() override { SetReporterInstance(nullptr); }
    int UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters, int count) override;

    struct Call {
        std::string SN;
        std::vector<uint32_t> Codes;
        // The count argument as passed in; Codes has kMaxSockets entries regardless of it.
        int Count;
    };
    std::mutex Lock;
    std::vector<Call> Calls;
};

// Registers itself as the remote client and sets the remote-mode flag while it lives.
class FakeRemote : public IRemoteCallbacks {
public:
    // Passing false registers the callbacks but sets the server flag to 0, for testing the code
    // with a client present and remote mode off.
    explicit FakeRemote(bool serverRunning = true);
    ~FakeRemote() override;
    // Output texts are dropped; only progress, status and custom calls leave a record.
    void Output(const char* target, int level, const char* text) override {}
    void SetProgress(const char* target, uint32_t done, uint32_t total) override;
    void SetStatus(const char* siteSN, uint32_t socketCount, uint32_t codes) override;
    void StatusChange(const char* siteSN, uint32_t length, const uint8_t* data) override;
    int UIDFetched(const char* json) override { return 0; }
    int DoCustom(const char* siteSN, uint32_t tag, const uint8_t* data, uint32_t length, uint8_t** answer,
                 uint32_t* answerLength) override;
    void SetChecksumExt_Json(const char* json) override {}

    int DoCustomAnswer = 0;
    std::mutex Lock;
    std::vector<std::pair<uint32_t, uint32_t>> Progress;
    std::vector<std::pair<uint32_t, uint32_t>> Status;   // count, codes
    std::vector<std::string> StatusTexts;                 // StatusChange payloads
    std::vector<std::pair<uint32_t, std::string>> Custom; // tag, payload

private:
    // Value of ServerRunning before construction, written back by the destructor.
    int m_oldRunning;
};

// A chip data buffer in memory.
class MemDataBuffer : public IDataBuffer {
public:
    // Every byte starts as fill, 0xFF by default, and the size stays fixed because Read and Write
    // cut off at the end.
    explicit MemDataBuffer(size_t size, uint8_t fill = 0xFF) : Bytes(size, fill) {}
    int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) override;
    int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) override;
    // Reports success without resizing; the constructor alone decides the size.
    int Init(uint64_t size) override { return 0; }
    // Returns null and leaves result unwritten.
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int* result) override { return nullptr; }
    uint64_t GetSize() override { return Bytes.size(); }
    int GetRegions(std::vector<BufferRegionInfoExt>& list) override { return 0; }
    // With Lends, ranges inside the buffer are lent in place (as a storage holding them in
    // memory does); without, never.
    const uint8_t* Lend(uint64_t address, uint64_t length) override {
        // Compares length with the room left instead of adding address and length, which could
        // overflow. With 16 bytes and address 12, length 4 is lent and length 5 gives null. The
        // pointer refers straight into Bytes, so later use of it is not covered by Lock and ends
        // when Bytes is reallocated.
        return Lends && address < Bytes.size() && length <= Bytes.size() - address ? Bytes.data() + address : nullptr;
    }

    bool Lends = false;
    std::mutex Lock;
    std::vector<uint8_t> Bytes;
};

// A scripted security solution: the test sets Loaded, ReadyFlows, Result and Answer, then reads
// Calls and LastInput. It has no lock, so read the records only after the job threads have
// finished.
class FakeSecurity : public ISecuritySolution {
public:
    bool IsLoaded() override { return Loaded; }
    // A flow counts as ready when its number is a key in the map; the mapped value is not read.
    bool IsFlowReady(SecurityFlow flow) override { return ReadyFlows.count(int(flow)) != 0; }
    // Answers with Answer (or fails with Result when it is not 0).
    int Handle(uint32_t subCommand, const uint8_t* input, uint32_t n, uint32_t m, const char* siteSN,
               uint8_t** answer, uint32_t* answerLength) override;

    bool Loaded = false;
    std::map<int, bool> ReadyFlows;
    // Any value other than 0 is returned by Handle as it is, and no answer is produced.
    int Result = 0;
    std::string Answer = "material";
    std::vector<uint32_t> Calls;
    // Input of the latest Handle call only, empty when that call passed null; Calls keeps the
    // sub-commands of all of them.
    std::string LastInput;
};

// Registers itself as the loaded project while it lives.
class FakeDeviceProject : public IDeviceProject {
public:
    FakeDeviceProject() { SetDeviceProject(this); }
    ~FakeDeviceProject() override { SetDeviceProject(nullptr); }
    IDataBuffer* DataBuffer() override { return Buffer; }
    void ExpandVariables(CString& text) override;
    void SetDriverConfig(const uint8_t* block) override;
    ISecuritySolution* Security() override { return SecuritySolution; }

    // Borrowed, like SecuritySolution below: the test owns both objects and must keep them alive
    // while the project can be asked for them. Null means the project has none.
    IDataBuffer* Buffer = nullptr;
    ISecuritySolution* SecuritySolution = nullptr;
    // Name and value pairs; a vector keeps the order in which ExpandVariables applies them.
    std::vector<std::pair<std::string, std::string>> Variables;
    // Tells a call with a null block apart from no call at all, which DriverConfig alone cannot
    // show.
    bool DriverConfigPresent = false;
    std::vector<uint8_t> DriverConfig;
};

}  // namespace fakes
