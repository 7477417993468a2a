// Job bookkeeping on the device (adapter enables, counting, command events) and the UID
// list and serial-number check handlers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>

#include "devices/link/DevNet.h"
#include "devices/production/DefaultTags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/production/ProductionSetting.h"
#include "devices/sites/SiteUtil.h"
#include "devices/production/UidCheck.h"
#include "devices/tests/ProductionFakes.h"
#include "foundation/Checksum.h"
#include "foundation/GlbSetting.h"
#include "foundation/RemoteSink.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/Production.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SimWire.h"

using prodfakes::FakeProject;
using prodfakes::FakeSNClient;
using prodfakes::NullDev;

namespace {

// Fixture for every test here except the last. It binds one eight-socket site to a device and puts
// a fake project beside them. The tests change the site, the project and the settings directly,
// call a production function, and then read the result back from those same objects.
class Bookkeeping : public ::testing::Test {
protected:
    // ProductionSetting() is state shared by the whole test program, so both switches are put back
    // to 0 here. Without that, a test that sets SysLogEnable or UIDEn to 1 would change the
    // outcome of the tests after it.
    void SetUp() override {
        site.SN = "SN-A";
        site.Alias = "A1";
        site.Type = "KX200";
        site.AdpNum = 8;
        dev.SetSite(&site);
        // Cleared after SetSite rather than before, so the tests start with pDev null whatever
        // SetSite stored there.
        site.pDev = nullptr;
        ProductionSetting().SysLogEnable = 0;
        ProductionSetting().UIDEn = 0;
    }
    // Runs before the members are destroyed, so the destructor of dev runs with no site bound.
    void TearDown() override { dev.SetSite(nullptr); }

    // The events written to the project's event file, as JSON objects.
    std::vector<Json::Value> Events() {
        std::string text;
        fsx::ReadFile(project.SysLog.GetFilePath().str(), text);
        std::vector<Json::Value> out;
        size_t pos = 0;
        // In each line the JSON object starts right after a closing bracket, so pos + 1 is its
        // opening brace. The object ends before the "\r\n". For "[x]{"a":1}\r\n" the match is at 2
        // and the parsed text is {"a":1}.
        while ((pos = text.find("]{", pos)) != std::string::npos) {
            const size_t end = text.find("\r\n", pos);
            Json::Value v;
            std::istringstream in(text.substr(pos + 1, end - pos - 1));
            in >> v;
            out.push_back(v);
            // Continues from the end of the line, so a "]{" inside the object just parsed is not
            // taken for another event. If the last line has no "\r\n", end is npos: the rest of
            // the text is parsed and the next find ends the loop.
            pos = end;
        }
        return out;
    }

    // The capture is the first member, so it is constructed before the project, site and device
    // and destroyed after them.
    testsupport::LogCapture log;
    FakeProject project;
    SiteInfo site;
    NullDev dev;
};

// Table of mask changes on an eight-socket site. The last row is the one to watch: the options go
// out with 0x0F, the programmer answers 7, and both the enable bytes and AdpEnMask must be back at
// 0xFF, with 7 as the return value.
TEST_F(Bookkeeping, AdapterEnableChanges) {
    struct Case {
        const char* name;
        uint32_t mask;
        uint32_t ready;
        int optionResult;   // the programmer's answer to the options
        int expect;
        uint32_t enablesAfter;
        bool downloads;
        bool logged;
    } cases[] = {
        {"mask 0 is refused", 0x00, 1, 0, -38, 0xFF, false, false},
        {"the current mask changes nothing", 0xFF, 1, 0, 0, 0xFF, false, false},
        {"a site that is not ready is only changed", 0x0F, 0, 7, 0, 0x0F, false, true},
        {"a ready site gets the options with the new mask", 0x0F, 1, 0, 0, 0x0F, true, true},
        {"refused options leave the programmer's sockets", 0x0F, 1, 7, 7, 0xFF, true, true},
    };
    for (const auto& c : cases) {
        // Each row starts from all sockets enabled. The enable bytes and AdpEnMask are two copies
        // of the same state, so both are reset here and both are compared after the call.
        for (auto& e : site.AdpEn) e = 1;
        site.AdpEnMask = 0xFF;
        site.EnvReady = c.ready;
        project.OptionMasks.clear();
        project.OptionResult = c.optionResult;
        log.Clear();
        EXPECT_EQ(SetAdpEn(dev, c.mask), c.expect) << c.name;
        EXPECT_EQ(GetAdpEn(dev), c.enablesAfter) << c.name;
        EXPECT_EQ(site.AdpEnMask, c.enablesAfter) << c.name;
        // Compares the whole list of masks, so a second options download or one sent with the old
        // mask fails as well.
        EXPECT_EQ(project.OptionMasks, c.downloads ? std::vector<uint32_t>{c.mask} : std::vector<uint32_t>{})
            << c.name;
        EXPECT_EQ(log.Contains("[A1] SetAdpEn AdpEnNew:0x0F"), c.logged) << c.name;
    }

    // The handler's form logs the synchronisation instead.
    for (auto& e : site.AdpEn) e = 1;
    // AdpEnMask is still 0xFF from the last table row and the enable bytes were just set to 1, so
    // the "Previous:0xFF" expected below agrees with both.
    site.EnvReady = 1;
    project.OptionResult = 0;
    log.Clear();
    EXPECT_EQ(SyncAdpEn(dev, 0x81), 0);
    EXPECT_TRUE(log.Contains("Synchronize the Adapter Active Status to Programmer, Previous:0xFF, Current:0x81..."));
    EXPECT_FALSE(log.Contains("SetAdpEn AdpEnNew"));

    // A one-socket site has one enable byte.
    site.AdpNum = 1;
    // All the enable bytes are 1 and AdpEnMask is left at 0x81, yet GetAdpEn must give 0x01: the
    // mask is built from the bytes of the first AdpNum sockets, not read from AdpEnMask.
    site.EnvReady = 0;
    for (auto& e : site.AdpEn) e = 1;
    EXPECT_EQ(GetAdpEn(dev), 0x01u);
    EXPECT_EQ(SetAdpEn(dev, 0x03), 0);
    EXPECT_EQ(site.AdpEn[1], 1);
}

TEST_F(Bookkeeping, CountingGivesTheStatusWordAndTheDoneEvent) {
    ProductionSetting().SysLogEnable = 1;
    ASSERT_EQ(project.SysLog.OpenFile(fsx::Join(fsx::ProgramFolder(), "events.txt")), 1);
    // Sockets 1 and 3 passed, 2 failed, 5 enabled but without any result, the rest
    // inactive.
    const uint32_t flags[8] = {2, 4, 2, 1, 0, 1, 1, 1};
    // The flag values are 2 for passed, 4 for failed, 1 for inactive and 0 for enabled without a
    // result.
    std::memcpy(site.SktResult, flags, sizeof(flags));
    site.PassCnt[GetCmdIndex(CMD_PROGRAM)] = 10;
    site.AdpCounter[0].AdapterSN = 0x1A;
    // m_sktLabelMap is keyed from 0 while the number inside SktLabel counts from 1. Sockets 1, 2
    // and 5 get a record; socket 3 passed but has none, which the check on its missing Result
    // relies on.
    for (uint32_t i : {0u, 1u, 4u}) dev.m_sktLabelMap[i] = SktLabel{i + 1, CString::Formatted("UID%u", i), "LBL"};
    project.ChipVID["SN-A"] = R"({"VIDInfo":[{"SKT":1,"VID":"V1"},{"SKT":5,"VID":"V5"}],"Swap":1})";
    project.ChipVID["SN-B"] = R"({"VIDInfo":[],"Swap":0})";

    uint32_t sockets = 0, status = 0, pass = 0, fail = 0;
    ASSERT_EQ(CountJobResult(dev, CMD_PROGRAM, &sockets, &status, &pass, &fail), 0);
    // The status word holds two bits per socket, socket 1 lowest: 2 for a pass, 3 for a failure, 0
    // for the others. Sockets 1 to 3 give 2 + (3 << 2) + (2 << 4) = 0x2E.
    EXPECT_EQ(status, 0x2Eu);
    EXPECT_EQ(sockets, 8u);
    // The pass count is a running total for the command: the 10 set above plus the two sockets
    // that passed now.
    EXPECT_EQ(pass, 12u);
    EXPECT_EQ(fail, 1u);

    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["EName"].asString(), "CMDDONE");
    const Json::Value& d = events[0]["EData"];
    EXPECT_EQ(d["SiteSN"].asString(), "SN-A");
    EXPECT_EQ(d["ProjectID"].asString(), "PID-1");
    EXPECT_EQ(d["Command"].asString(), "Program");
    EXPECT_EQ(d["SNCID"].asString(), "");
    EXPECT_FALSE(d["CmdExecID"].asString().empty());
    EXPECT_EQ(d["AdapterEn"].asString(), "0xFF");
    ASSERT_EQ(d["SKTInfo"].size(), 8u);
    // The swap: socket 1 is reported as 5 and socket 5 as 1, each with its VID.
    const Json::Value& s1 = d["SKTInfo"][0];
    EXPECT_EQ(s1["Skt"].asInt(), 5);
    EXPECT_EQ(s1["ICVID"].asString(), "V5");
    // AdapterSN 0x1A is written as 16 hex digits. It comes from AdpCounter[0], so the adapter
    // serial, result, UID and label stay with the physical socket, while Skt and ICVID follow the
    // swapped number. The order of the entries in SKTInfo does not change either.
    EXPECT_EQ(s1["AdpSN"].asString(), "000000000000001A");
    EXPECT_EQ(s1["Result"].asString(), "PASS");
    EXPECT_EQ(s1["UID"].asString(), "UID0");
    EXPECT_EQ(s1["SNLabel"].asString(), "LBL");
    EXPECT_EQ(d["SKTInfo"][1]["Result"].asString(), "FAIL");
    const Json::Value& s5 = d["SKTInfo"][4];
    EXPECT_EQ(s5["Skt"].asInt(), 1);
    EXPECT_EQ(s5["ICVID"].asString(), "V1");
    // Enabled but not part of the job: neither a pass nor a failure.
    EXPECT_EQ(s5["Result"].asString(), "INACTIVE");
    EXPECT_FALSE(d["SKTInfo"][2].isMember("Result"));   // no label record for socket 3

    // The done event used this site's VID record; another site's record stays.
    EXPECT_EQ(project.ChipVID.count("SN-A"), 0u);
    EXPECT_EQ(project.ChipVID.count("SN-B"), 1u);

    // A code without a counter index builds the status word only.
    pass = fail = 99;
    // The 99 is a marker that must survive, since no counter is read for this code. The status
    // word is 0x2E again because the first call left SktResult as it was, and the event count of 1
    // shows that no further done event was written.
    ASSERT_EQ(CountJobResult(dev, CMD_INSERTION_CHECK, &sockets, &status, &pass, &fail), 0);
    EXPECT_EQ(status, 0x2Eu);
    EXPECT_EQ(pass, 99u);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(Bookkeeping, StartEventsAndDisabledEvents) {
    ASSERT_EQ(project.SysLog.OpenFile(fsx::Join(fsx::ProgramFolder(), "events.txt")), 1);
    site.AdpNum = 1;
    dev.m_sktLabelMap[0] = SktLabel{1, "U", "L"};
    project.ChipVID["SN-A"] = R"({"VIDInfo":[{"SKT":1,"VID":"V1"}],"Swap":1})";
    // The third argument 1 asks for the start event. With logging off the call still returns 0,
    // and it leaves the VID record in place, so the second call below can find V1.
    EXPECT_EQ(LogCmdEvent(dev, CMD_VERIFY, 1, nullptr), 0);
    EXPECT_TRUE(Events().empty());   // [SysLog] SysLogEnable is 0

    ProductionSetting().SysLogEnable = 1;
    EXPECT_EQ(LogCmdEvent(dev, CMD_VERIFY, 1, nullptr), 0);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["EName"].asString(), "StartDoCmd");
    const Json::Value& s = events[0]["EData"]["SKTInfo"][0];
    EXPECT_EQ(s["Skt"].asInt(), 1);   // a one-socket site never swaps
    EXPECT_EQ(s["ICVID"].asString(), "V1");
    // The label map does hold a UID for this socket, but a start event leaves it out.
    EXPECT_FALSE(s.isMember("UID"));
    EXPECT_EQ(events[0]["EData"]["AdapterEn"].asString(), "0x01");
    EXPECT_EQ(project.ChipVID.count("SN-A"), 1u);   // only a done event uses it up
}

TEST_F(Bookkeeping, VidRecordNumbersOutsideEveryIntegerAreReadSafely) {
    // The record comes from a remote client: numbers no integer holds must neither end the
    // job's counting nor match a socket.
    project.ChipVID["SN-A"] =
        R"({"VIDInfo":[{"SKT":1e300,"VID":"X"},{"SKT":18446744073709551615,"VID":"Y"},{"SKT":5,"VID":"V5"}],)"
        R"("Swap":1e300})";
    CString text;
    bool built = false;
    // JsonCpp throws when a number is converted to an integer type that cannot hold it, so an
    // unchecked asInt on 1e300 would leave BuildCmdEventJson by an exception.
    ASSERT_NO_THROW(built = BuildCmdEventJson(dev, CMD_PROGRAM, text, false, nullptr));
    ASSERT_TRUE(built);
    Json::Value d;
    std::istringstream(text.str()) >> d;
    const Json::Value& s1 = d["SKTInfo"][0];
    EXPECT_EQ(s1["Skt"].asInt(), 5);   // a non-zero swap
    EXPECT_EQ(s1["ICVID"].asString(), "V5");
    // No usable entry names this socket, so its VID is empty rather than taken from one of the
    // out-of-range entries.
    EXPECT_EQ(d["SKTInfo"][1]["ICVID"].asString(), "");
}

TEST_F(Bookkeeping, FailAllSockets) {
    uint32_t status = 0, sockets = 0, pass = 0, fail = 0;
    // The status word comes before the socket count here, while CountJobResult takes the socket
    // count first. Both are uint32_t pointers, so the compiler does not notice a swap.
    EXPECT_EQ(FailAllSktAndCount(dev, CMD_ERASE, &status, &sockets, &pass, &fail), 0);
    // Eight sockets with the failure code 3 in their two bits fill all 16 bits.
    EXPECT_EQ(status, 0xFFFFu);
    EXPECT_EQ(sockets, 8u);
    EXPECT_EQ(fail, 8u);
    EXPECT_EQ(site.SktResult[7], 4u);
}

// Both ways of reporting a chip result append to the same list in different formats, so one
// comparison shows which way was used, for which sockets and in what order.
class RecordingSecurity : public fakes::FakeSecurity {
public:
    int WriteProgrammingRecord(int result, const char* skt, const char* sn) override {
        Records.push_back(std::string(skt) + "=" + std::to_string(result) + "@" + sn);
        return 0;
    }
    void ReportKeyBurnResult(const char* sn, int socket, int user, int result) override {
        Records.push_back("key" + std::to_string(socket) + "=" + std::to_string(result));
    }
    std::vector<std::string> Records;
};

TEST_F(Bookkeeping, ChipResultsAreCommittedToTheSecuritySolution) {
    // Neither object is passed to CountJobResult. The security object is reachable only through
    // the SecuritySolution pointer set here, so both have to live through all the calls below.
    fakes::FakeDeviceProject loaded;
    RecordingSecurity security;
    loaded.SecuritySolution = &security;
    site.AdpNum = 2;
    site.CurCmd = CMD_PROGRAM;
    site.SktResult[0] = 2;
    site.SktResult[1] = 4;

    project.Security = "ostrel";
    // The commit has two gates, tried in order: the solution must be loaded, then its flows must
    // be ready. A closed gate is logged and nothing is recorded, but the counting still returns 0.
    // All four output pointers may be null.
    EXPECT_EQ(CountJobResult(dev, CMD_PROGRAM, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains("LoadAndInitIsOK is err "));
    EXPECT_TRUE(security.Records.empty());

    security.Loaded = true;
    log.Clear();
    EXPECT_EQ(CountJobResult(dev, CMD_PROGRAM, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains("GetInitIsOK is not ok "));

    security.ReadyFlows[int(SecurityFlow::TpmCert)] = true;
    security.ReadyFlows[int(SecurityFlow::ChipKey)] = true;
    EXPECT_EQ(CountJobResult(dev, CMD_PROGRAM, nullptr, nullptr, nullptr, nullptr), 0);
    // The commit numbers sockets from 0 and turns the flags into a result of 0 for a pass (flag 2)
    // and 1 for a failure (flag 4).
    EXPECT_EQ(security.Records, (std::vector<std::string>{"SKT0=0@SN-A", "SKT1=1@SN-A"}));

    security.Records.clear();
    // The project's Security name selects the reporting call: the same two results now arrive
    // through ReportKeyBurnResult instead of WriteProgrammingRecord.
    project.Security = "TOLVAN_MET";
    EXPECT_EQ(CountJobResult(dev, CMD_PROGRAM, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(security.Records, (std::vector<std::string>{"key0=0", "key1=1"}));

    // Only a Program job commits.
    security.Records.clear();
    site.CurCmd = CMD_VERIFY;
    EXPECT_EQ(CountJobResult(dev, CMD_VERIFY, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(security.Records.empty());
}

// ---- UID lists --------------------------------------------------------------------------

struct RecordingRemote : fakes::FakeRemote {
    // The text is copied into a string at once, so the test can still parse it after the handler
    // has returned.
    int UIDFetched(const char* json) override {
        Fetched.push_back(json);
        return 0;
    }
    std::vector<std::string> Fetched;
};

// Builds a UID list: a 16-bit UID size in host byte order, the active mask, the success mask, then
// eight UIDs whatever the masks say. Byte k of UID i is 0x10 * (i + 1) + k, so with size 2 socket
// 1 has 10 11, socket 3 has 30 31, and the payload is 4 + 16 = 20 bytes.
std::string UIDListPayload(uint16_t size, uint8_t active, uint8_t success) {
    std::string p;
    p.append(reinterpret_cast<const char*>(&size), 2);
    p.push_back(char(active));
    p.push_back(char(success));
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < size; ++k) p.push_back(char(0x10 * (i + 1) + k));
    return p;
}

int UIDList(CKestroDev& dev, const std::string& p) {
    return OnUIDListTag(dev, uint32_t(p.size()), reinterpret_cast<const uint8_t*>(p.data()));
}

// Walks through the conditions for saving a list: the driver must support UIDs, and then either
// its own settings or the settings file must enable them. A list that is not saved is no error, so
// the handler returns 0 in those cases too.
TEST_F(Bookkeeping, UIDListIsLoggedAndSentToTheRemoteClient) {
    RecordingRemote remote;
    const std::string payload = UIDListPayload(2, 0x05, 0x05);

    // No UID support in the driver: nothing is saved.
    project.UIDSupported = false;
    ProductionSetting().UIDEn = 1;
    EXPECT_EQ(UIDList(dev, payload), 0);
    EXPECT_TRUE(project.UIDLog.Calls.empty());

    // Supported, but neither the driver nor the settings file enables it.
    project.UIDSupported = true;
    ProductionSetting().UIDEn = 0;
    EXPECT_EQ(UIDList(dev, payload), 0);
    EXPECT_TRUE(project.UIDLog.Calls.empty());

    // The settings file enables it: saved with the driver flag 0.
    ProductionSetting().UIDEn = 1;
    EXPECT_EQ(UIDList(dev, payload), 0);
    ASSERT_EQ(project.UIDLog.Calls.size(), 1u);
    EXPECT_EQ(project.UIDLog.Calls[0].FromDrv, 0);
    EXPECT_EQ(project.UIDLog.Calls[0].Alias, "A1");

    // The driver's own settings enable it: flag 1.
    project.DrvUIDSettings = true;
    project.UIDSettings.Enable = 1;
    project.UIDSettings.Mode = 3;
    ProductionSetting().UIDEn = 0;
    log.Clear();
    // Emptied so that the size check below counts only what this last call sends.
    remote.Fetched.clear();
    EXPECT_EQ(UIDList(dev, payload), 0);
    ASSERT_EQ(project.UIDLog.Calls.size(), 2u);
    EXPECT_EQ(project.UIDLog.Calls[1].FromDrv, 1);
    EXPECT_EQ(project.UIDLog.Calls[1].Mode, 3);

    ASSERT_EQ(remote.Fetched.size(), 1u);
    Json::Value sent;
    std::istringstream(remote.Fetched[0]) >> sent;
    EXPECT_EQ(sent["SiteSN"].asString(), "SN-A");
    EXPECT_EQ(sent["SiteAlias"].asString(), "A1");
    EXPECT_TRUE(log.Contains("UIDFetched="));
    // The success mask 0x05 has bits 0 and 2 set, which are sockets 1 and 3. The bytes 10 11 are
    // logged as the hex text "1011". Socket 2 has bytes in the payload as well, but its bit is
    // clear, so it must not appear.
    EXPECT_TRUE(log.Contains("[Site:A1] UID-SKT1:\"1011\""));
    EXPECT_TRUE(log.Contains("[Site:A1] UID-SKT3:\"3031\""));
    EXPECT_FALSE(log.Contains("UID-SKT2"));
}

TEST_F(Bookkeeping, BadUIDListsAreRefused) {
    ProductionSetting().UIDEn = 1;
    // Eight UIDs of 8 bytes announced, 60 bytes present.
    std::string shortList = UIDListPayload(8, 0xFF, 0xFF).substr(0, 64);
    EXPECT_EQ(UIDList(dev, shortList), -1);
    // One byte does not even hold the four-byte header, so the size and the masks cannot be read.
    EXPECT_EQ(UIDList(dev, "\x01"), -1);
    EXPECT_TRUE(project.UIDLog.Calls.empty());
    // The by-UID check request refuses the same lists.
    CString json;
    EXPECT_FALSE(BuildSNCheckByUIDJson(reinterpret_cast<const uint8_t*>(shortList.data()), shortList.size(), json));
    EXPECT_FALSE(BuildSNCheckByUIDJson(reinterpret_cast<const uint8_t*>("\x01"), 1, json));

    // The list itself is valid this time; the handler must also fail when the UID log's answer
    // does not parse as JSON.
    project.UIDLog.Answer = "{ not json";
    EXPECT_EQ(UIDList(dev, UIDListPayload(2, 1, 1)), -1);
}

// ---- serial-number checks -----------------------------------------------------------------

std::string CheckRequest(const std::vector<progsim::SNCheckRequestSocket>& sockets, uint8_t mask) {
    // The payload is one leading byte (0x77 here), the mask, then a block per socket: socket
    // number, u32 record count, and for each record a u64 value, a u32 length and the data. For
    // the first socket the number is at offset 2, the count at 3, the value at 7, the length at 15
    // and the data at 19. The tests below cut and patch at these offsets.
    return progsim::SNCheckPayload(0x77, mask, sockets);
}

int SNCheck(CKestroDev& dev, const std::string& p) {
    return OnSNCheckTag(dev, uint32_t(p.size()), reinterpret_cast<const uint8_t*>(p.data()));
}

// Decimal CRC-32 of a socket block as the server expects it: from the record count to the
// last record byte.
std::string BlockCrc(const std::string& block) {
    return std::to_string(Crc32Buffer(block.size(), block.data()));
}

TEST_F(Bookkeeping, CheckTextSentToTheServer) {
    FakeSNClient client;
    const std::vector<progsim::SNCheckRequestSocket> sockets = {{1, {{0x1111, "ABCD"}}}, {3, {{0x3333, "WXYZ"}}}};
    const std::string request = CheckRequest(sockets, 0x05);
    // Blocks: u32 count 1, u64 value, u32 length 4, 4 bytes = 20 bytes each.
    const std::string block1 = request.substr(3, 20), block3 = request.substr(24, 20);
    // Each checksum is followed by a bar, also the last one. The socket number in front of a block
    // is not part of its checksum, which is why the blocks are cut at 3 and 24 rather than 2 and
    // 23.
    const std::string crcs = BlockCrc(block1) + "|" + BlockCrc(block3) + "|";

    // m_sktUIDMap is keyed by the socket number from 1, unlike m_sktLabelMap. Socket 3 gets no
    // UID, so it contributes an empty field and exactly one warning.
    dev.m_sktUIDMap[1] = "UID-ONE";
    client.Mode = "1";
    ASSERT_EQ(SNCheck(dev, request), 0);
    ASSERT_EQ(client.Sent.size(), 1u);
    EXPECT_EQ(client.Sent[0].first, uint32_t(SNCMD_REQUEST_CHECK_SN));
    // The terminating zero byte is part of what is sent. It is added as a one-character string
    // because appending the literal "\0" would add nothing.
    EXPECT_EQ(client.Sent[0].second, crcs + ";UID-ONE,," + std::string(1, '\0'));
    int missing = 0;
    for (const auto& l : log.Lines()) missing += l.find("there is no uid, please check") != std::string::npos;
    EXPECT_EQ(missing, 1);
    EXPECT_TRUE(log.Contains("Calc SNT=" + crcs + ";UID-ONE,,"));
    EXPECT_TRUE(log.Contains("SendCMDToServer REQUEST_CHECH_SN_C2S"));
    EXPECT_EQ(client.Pending.ActiveMask, 0x05);
    EXPECT_EQ(client.Pending.Sockets, (std::vector<uint8_t>{1, 3}));
    ASSERT_EQ(client.Pending.Records.size(), 2u);
    // Records follows the order of Sockets, not the socket numbers: index 1 is socket 3.
    EXPECT_EQ(client.Pending.Records[1][0].Value, 0x3333u);

    client.Mode = "0";
    ASSERT_EQ(SNCheck(dev, request), 0);
    // In mode "0" the text ends after the checksums, without the semicolon and the UID fields.
    EXPECT_EQ(client.Sent[1].second, crcs + std::string(1, '\0'));

    // A request the client could not send is refused: the programmer waits for no answer.
    client.SendResult = -1;
    EXPECT_EQ(SNCheck(dev, request), -1);
    EXPECT_TRUE(log.Contains("SendCMDToServer REQUEST_CHECH_SN_C2S Failed"));
}

TEST_F(Bookkeeping, MalformedCheckRequestsAreRefusedBeforeUse) {
    FakeSNClient client;
    const std::string good = CheckRequest({{2, {{1, "AB"}}}}, 0x02);
    // The record count is little-endian at offsets 3 to 6, so the two patched bytes make it
    // 0x7F0000FF while a single record follows.
    std::string hugeCount = good;
    hugeCount[3] = '\xFF';   // record count 0x...FF
    hugeCount[6] = '\x7F';
    std::string longRecord = good;
    longRecord[15] = '\x40';   // record length 64, two bytes present
    struct Case {
        const char* name;
        std::string payload;
    } cases[] = {
        {"socket number 0", CheckRequest({{0, {{1, "AB"}}}}, 0x01)},
        {"socket number 9", CheckRequest({{9, {{1, "AB"}}}}, 0x01)},
        {"count beyond the payload", hugeCount},
        {"record beyond the payload", longRecord},
        {"a set bit without its block", CheckRequest({{2, {{1, "AB"}}}}, 0x06)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"no mask", std::string(1, '\0')},
    };
    // All rows share one client, so the checks also show that no earlier row left anything behind.
    // A request is refused as a whole: nothing is sent and no pending sockets are stored.
    for (const auto& c : cases) {
        EXPECT_EQ(SNCheck(dev, c.payload), -1) << c.name;
        EXPECT_TRUE(client.Sent.empty()) << c.name;
        EXPECT_TRUE(client.Pending.Sockets.empty()) << c.name;
    }
    // The undamaged request is accepted last, which shows that the refusals came from the payloads
    // and not from the setup.
    EXPECT_EQ(SNCheck(dev, good), 0);
}

TEST_F(Bookkeeping, ServerRequestsByUID) {
    FakeSNClient client;
    EXPECT_EQ(ServerCheckRepeatUID(dev, "A1B2"), 0);
    ASSERT_EQ(client.Sent.size(), 1u);
    EXPECT_EQ(client.Sent[0].first, uint32_t(SNCMD_CHECK_REPEAT_UID));
    EXPECT_EQ(client.Sent[0].second, std::string("A1B2") + '\0');
    EXPECT_TRUE(log.Contains("client run ServerCheckRepeatUID ret = 0"));
    client.SendResult = -1;   // connected, but the packet did not go out
    EXPECT_EQ(ServerCheckRepeatUID(dev, "A1B2"), -1);
    client.SendResult = 0;
    // SendResult is back at 0, so the two failures below come from the lost connection alone.
    client.Connected = false;
    EXPECT_EQ(ServerCheckRepeatUID(dev, "A1B2"), -1);
    EXPECT_EQ(RequestServerCheckSNByUID(dev), -1);

    const std::string block = UIDListPayload(2, 0x0F, 0x05);
    CString json;
    ASSERT_TRUE(BuildSNCheckByUIDJson(reinterpret_cast<const uint8_t*>(block.data()), block.size(), json));
    Json::Value v;
    std::istringstream(json.str()) >> v;
    EXPECT_EQ(v["SKTActive"].asInt(), 0x0F);
    // SKTActive repeats the active mask 0x0F, but List holds only the sockets in the success mask
    // 0x05. Its second entry is therefore socket 3, numbered from 1, with SNMatchRet at -1.
    ASSERT_EQ(v["List"].size(), 2u);
    EXPECT_EQ(v["List"][1]["Index"].asInt(), 3);
    EXPECT_EQ(v["List"][1]["UID"].asString(), "3031");
    EXPECT_EQ(v["List"][1]["SNMatchRet"].asInt(), -1);

    const std::string none = UIDListPayload(2, 0x0F, 0x00);
    ASSERT_TRUE(BuildSNCheckByUIDJson(reinterpret_cast<const uint8_t*>(none.data()), none.size(), json));
    std::istringstream(json.str()) >> v;
    // A null JsonCpp value also has size 0, so the type check is what proves that an empty list is
    // sent as [] and not as null.
    EXPECT_TRUE(v["List"].isArray());
    EXPECT_EQ(v["List"].size(), 0u);
}

// A job whose programmer sends the check request and the UID list while it runs: the
// status each request gets back is what the programmer sees.
TEST(ProductionTagsOverTheLink, RequestsDuringAJob) {
    progsim::SiteConfig cfg;
    // Port 0 lets the system choose a free port; the device below asks the simulator which one it
    // got.
    cfg.Port = 0;
    cfg.KeepAliveMs = 100;
    progsim::SimSite sim(cfg);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    std::vector<uint8_t> statuses;
    std::mutex lock;
    const std::string good = progsim::SNCheckPayload(0, 0x01, {{1, {{7, "DATA"}}}});
    const std::string bad = progsim::SNCheckPayload(0, 0x01, {{12, {{7, "DATA"}}}});
    // Plays the programmer during the Program job: it sends the valid request, then the one for
    // socket 12, and stores each answer's status. The lock guards the list because the handler
    // belongs to the simulator's side of the link.
    sim.SetHandler(CMD_PROGRAM, [&](progsim::Session& s, const progsim::Command&) {
        for (const std::string* p : {&good, &bad}) {
            progsim::Answer a;
            s.SendTag(progsim::kTagSNCheck, *p, &a);
            std::lock_guard<std::mutex> hold(lock);
            statuses.push_back(a.Status);
        }
        return progsim::Reply();
    });

    FakeSNClient client;
    SiteInfo site;
    site.SN = "SIM";
    site.Alias = "S";
    site.IP = "127.0.0.1";
    site.AdpNum = 8;
    CDevNet dev(sim.Port());
    NetTimeouts t;
    t.ReceiveMs = 2000;
    dev.SetTimeouts(t);
    ASSERT_TRUE(dev.Open(&site));
    // The refused request does not fail the job: the command still returns 0.
    EXPECT_EQ(dev.DoCmd(CMD_PROGRAM, nullptr, 0, nullptr), 0);
    dev.Close();
    sim.Stop();
    // The handler's -1 reaches the programmer as one status byte, 255. The list is read here
    // without the lock, so this has to stay after Close and Stop.
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 255}));
    EXPECT_EQ(client.Sent.size(), 1u);
}

}  // namespace
