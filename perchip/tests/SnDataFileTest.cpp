// The serial-number data files: the range database (.snbin and .db), the production
// record (tmp.bin and tmp.db) and what it reports to the serial-number server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Checksum.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/snserver/SNPacket.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"

using namespace sndata;

namespace {

// One serial number: a single group of 4 bytes at 0x1000 (20 bytes).
std::vector<uint8_t> OneGroup(uint32_t value, uint64_t address = 0x1000) {
    std::vector<uint8_t> d;
    auto le = [&](uint64_t x, int n) {
        for (int i = 0; i < n; ++i) d.push_back(uint8_t(x >> (8 * i)));
    };
    le(1, 4);
    le(address, 8);
    le(4, 4);
    le(value, 4);
    return d;
}

std::vector<uint8_t> TwoGroups(uint32_t value) {
    std::vector<uint8_t> d = OneGroup(value);
    d[0] = 2;
    const std::vector<uint8_t> second = OneGroup(value + 1, 0x2000);
    d.insert(d.end(), second.begin() + 4, second.end());
    return d;
}

uint64_t LeAt(const std::string& s, size_t at, int n) {
    uint64_t x = 0;
    for (int i = 0; i < n; ++i) x |= uint64_t(uint8_t(s[at + size_t(i)])) << (8 * i);
    return x;
}

// Runs the sqlite3 shell on the file; its output without the last line break.
std::string Sqlite(const std::string& file, const std::string& sql) {
    const std::string cmd = "sqlite3 '" + file + "' '" + sql + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const char* kInfoOneGroup =
    "{\n"
    "\t\"UIDEn\":\t\"0\",\n"
    "\t\"SNTCalc\":\t\"260101\",\n"
    "\t\"SNGroup\":\t\"1\",\n"
    "\t\"SNInfo\":\t[{\n"
    "\t\t\t\"SNLocation\":\t\"0x1000\",\n"
    "\t\t\t\"SNLen\":\t\"0x4\"\n"
    "\t\t}]\n"
    "}";

// A client double that records what would go to the server.
class RecordingClient : public ISNClient {
public:
    bool InUse() override { return true; }
    bool IsConnected() override { return Connected; }
    CString GetCheckMode() override { return "0"; }
    void SetPendingCheck(const SNCheckPending&) override {}
    int SendPck(uint32_t command, uint32_t length, const uint8_t* payload) override {
        Sent.emplace_back(command, std::string(reinterpret_cast<const char*>(payload), length));
        return 0;
    }
    bool Connected = true;
    std::vector<std::pair<uint32_t, std::string>> Sent;
};

SNBuildRecord Record(const std::vector<uint8_t>& data, uint32_t index) {
    SNBuildRecord r;
    r.SNDataLen = uint32_t(data.size());
    r.SNData = data;
    r.UID = {0xAB, 0xCD};
    r.UIDLen = 2;
    r.Row.ProgramIndex = index;
    return r;
}

class SnDataFiles : public ::testing::Test {
protected:
    testsupport::LogCapture log;
    // A folder of each test's own (the cases may share one process and program folder).
    std::string dir = fsx::Join(testsupport::ProgramFolder(),
                                std::string("sndb-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fsx::MakeDirs(dir); }
};

}  // namespace

TEST_F(SnDataFiles, RangeDatabaseHeaderAndDescriptionByteForByte) {
    const CString path = fsx::Join(dir, "range").c_str();
    CLogMsg logger;
    ASSERT_EQ(WriteSNDatabase(path, {OneGroup(1), OneGroup(2), OneGroup(3)}, 100, false, logger), 0);
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((path + ".snbin").str(), file));
    const std::string info = kInfoOneGroup;
    const uint64_t L = info.size();

    std::string header(256, '\0');
    auto put = [&](size_t at, uint64_t x, int n) {
        for (int i = 0; i < n; ++i) header[at + size_t(i)] = char(uint8_t(x >> (8 * i)));
    };
    put(0, 256, 4);
    memcpy(&header[4], "NVSN", 4);
    put(8, 4096, 4);
    put(12, 20, 4);
    put(16, 256, 4);
    put(24, L, 8);
    put(32, L + 256, 8);
    put(40, 60, 8);
    ASSERT_EQ(file.size(), 256 + L + 60);
    EXPECT_EQ(file.substr(0, 256), header);
    EXPECT_EQ(file.substr(256, L), info);
    const std::vector<uint8_t> third = OneGroup(3);
    EXPECT_EQ(file.substr(256 + L + 40), std::string(third.begin(), third.end()));

    const std::string db = (path + ".db").str();
    EXPECT_EQ(Sqlite(db, "PRAGMA integrity_check"), "ok");
    const std::vector<uint8_t> first = OneGroup(1);
    EXPECT_EQ(Sqlite(db, "SELECT ProgramIndex, SNT, SNLocation, SNLen, ProgramStart, VerifyEnd FROM SNTable "
                         "ORDER BY ProgramIndex LIMIT 2"),
              "100|" + std::to_string(Crc32Buffer(first.size(), first.data())) + "|" + std::to_string(L + 257) +
                  "|20|2010|1210\n101|" +
                  std::to_string(Crc32Buffer(20, OneGroup(2).data())) + "|" + std::to_string(L + 257 + 20) +
                  "|20|2010|1210");
    EXPECT_TRUE(log.Contains("Generate Success"));
}

TEST_F(SnDataFiles, RangeDatabaseRefusals) {
    CLogMsg logger;
    // Two serial numbers with the same bytes have the same SNT: the second row is refused.
    const CString same = fsx::Join(dir, "same").c_str();
    EXPECT_EQ(WriteSNDatabase(same, {OneGroup(7), OneGroup(7)}, 0, false, logger), -1);
    EXPECT_TRUE(log.Contains("OpenDB,  Insert Data Fail: UNIQUE constraint failed: SNTable.SNT"));
    EXPECT_EQ(Sqlite((same + ".db").str(), "SELECT COUNT(*) FROM SNTable"), "1");
    // A database already there is not written into.
    log.Clear();
    EXPECT_EQ(WriteSNDatabase(same, {OneGroup(8)}, 0, false, logger), -1);
    EXPECT_TRUE(log.Contains("Create Table Fail: table SNTable already exists"));
    // A sample whose groups do not add up to its length.
    std::vector<uint8_t> odd = OneGroup(1);
    odd.push_back(0);
    log.Clear();
    EXPECT_EQ(WriteSNDatabase(fsx::Join(dir, "odd").c_str(), {odd}, 0, false, logger), -1);
    EXPECT_TRUE(log.Contains("size err"));
}

TEST_F(SnDataFiles, ProductionRecordGrowsPerChipAndTellsTheServer) {
    RecordingClient server;
    CBuildSNDataFile builder;
    builder.SetClient(&server);
    const CString base = fsx::Join(dir, "tmp").c_str();
    ASSERT_EQ(builder.CreateDestFile(base, "CHIP", "ADP", "0x12345678", "Counter", OneGroup(0), true), 1);
    ASSERT_EQ(server.Sent.size(), 1u);
    EXPECT_EQ(server.Sent[0].first, 64u);
    const std::string create = server.Sent[0].second;
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), file));
    EXPECT_EQ(create.substr(0, 256), file.substr(0, 256));
    const uint32_t jsonLen = uint32_t(LeAt(create, 256, 4));
    EXPECT_NE(create.substr(260, jsonLen).find("\"ChipName\":\t\"CHIP\""), std::string::npos);
    EXPECT_EQ(create.back(), '\0');

    for (uint32_t i = 0; i < 3; ++i) builder.WriteSNBuildData(int(i), "Site1", Record(OneGroup(10 + i), 5 + i));
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), file));
    const uint64_t L = LeAt(file, 24, 8);
    EXPECT_EQ(LeAt(file, 40, 8), 60u);
    EXPECT_EQ(file.size(), 256 + L + 60);
    EXPECT_NE(file.find("\"UIDEn\":\t\"1\""), std::string::npos);
    const std::string db = (base + ".db").str();
    EXPECT_EQ(Sqlite(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Sqlite(db, "SELECT ProgramIndex, SNLocation, SNLen FROM SNTable ORDER BY ProgramIndex"),
              "5|" + std::to_string(L + 257 + 20) + "|20\n6|" + std::to_string(L + 257 + 40) + "|20\n7|" +
                  std::to_string(L + 257 + 60) + "|20");

    // Each chip went to the server: lengths, data, UID, then the JSON of the row.
    ASSERT_EQ(server.Sent.size(), 4u);
    const std::string& build = server.Sent[3].second;
    EXPECT_EQ(server.Sent[3].first, 65u);
    EXPECT_EQ(LeAt(build, 0, 4), 20u);
    EXPECT_EQ(LeAt(build, 4, 4), 2u);
    const std::vector<uint8_t> data = OneGroup(12);
    EXPECT_EQ(build.substr(8, 20), std::string(data.begin(), data.end()));
    const std::string json = build.substr(30);
    EXPECT_EQ(json.find("{\n\t\"ProgramIndex\":\t7,\n\t\"SNT\":\t" + std::to_string(Crc32Buffer(20, data.data()))), 0u);
    EXPECT_NE(json.find("\"SocketIndex\":\t2,\n\t\"Cur_Dev\":\t\"Site1\"\n}"), std::string::npos);
    EXPECT_EQ(json.back(), '\0');
}

// A job's chips go in together: their data in socket order, one refused chip left out of
// the data and the rows, each row pointing past its own bytes; a later run goes on behind
// them.
TEST_F(SnDataFiles, AJobsChipsAreWrittenTogetherInTheirOrder) {
    RecordingClient server;
    const CString base = fsx::Join(dir, "tmp").c_str();
    const std::vector<uint8_t> a = OneGroup(21), c = OneGroup(23), d = OneGroup(24);
    {
        CBuildSNDataFile builder;
        builder.SetClient(&server);
        ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
        builder.WriteSNBuildJob("Site1", {{0, Record(a, 1)}, {1, Record(TwoGroups(22), 2)}, {2, Record(c, 3)}});
    }
    EXPECT_TRUE(log.Contains("the group of SN is not matched, DesireGroups=1, CurGroups=2"));
    {
        CBuildSNDataFile next;
        next.SetClient(&server);
        ASSERT_EQ(next.OpenOrCreate(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
        next.WriteSNBuildJob("Site1", {{0, Record(d, 4)}});
    }
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), file));
    const size_t start = 256 + std::strlen(kInfoOneGroup);
    EXPECT_EQ(LeAt(file, 40, 8), 60u);
    EXPECT_EQ(file.size(), start + 60);
    std::string expected;
    for (const auto* v : {&a, &c, &d}) expected.append(v->begin(), v->end());
    EXPECT_EQ(file.substr(start), expected);
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT ProgramIndex, SNLocation, SNLen FROM SNTable ORDER BY ProgramIndex"),
              "1|" + std::to_string(start + 1 + 20) + "|20\n3|" + std::to_string(start + 1 + 40) + "|20\n4|" +
                  std::to_string(start + 1 + 60) + "|20");
}

TEST_F(SnDataFiles, ProductionRecordRefusals) {
    RecordingClient server;
    CBuildSNDataFile builder;
    builder.SetClient(&server);
    const CString base = fsx::Join(dir, "tmp").c_str();
    ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    builder.WriteSNBuildData(0, "S", Record(OneGroup(1), 1));
    // The same bytes again: the row is refused, the data block is still appended.
    builder.WriteSNBuildData(1, "S", Record(OneGroup(1), 2));
    EXPECT_TRUE(log.Contains("Insert Data Fail: UNIQUE constraint failed: SNTable.SNT"));
    // Another group count than the file's: logged, not appended.
    builder.WriteSNBuildData(2, "S", Record(TwoGroups(1), 3));
    EXPECT_TRUE(log.Contains("the group of SN is not matched, DesireGroups=1, CurGroups=2"));
    // A length beyond the bytes present: refused.
    SNBuildRecord lying = Record(OneGroup(9), 4);
    lying.SNDataLen = 400;
    builder.WriteSNBuildData(3, "S", lying);
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), file));
    EXPECT_EQ(LeAt(file, 40, 8), 40u);
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT COUNT(*) FROM SNTable"), "1");
}

// A new configuration replaces the production record: only its pair is left, however
// often it is made.
TEST_F(SnDataFiles, NewConfigurationReplacesTheRecord) {
    RecordingClient server;
    CBuildSNDataFile builder;
    builder.SetClient(&server);
    const CString base = fsx::Join(dir, "tmp").c_str();
    ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    builder.WriteSNBuildData(0, "S", Record(OneGroup(1), 1));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    builder.Close();
    std::vector<std::string> names = fsx::ListDir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tmp.bin", "tmp.db"}));
    std::string fresh;
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), fresh));
    EXPECT_EQ(LeAt(fresh, 40, 8), 0u);
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT COUNT(*) FROM SNTable"), "0");
}

// The record of an earlier run goes on; one that does not hold together (a database
// without its table, as a kill during the creation leaves it; a data file cut short; another
// layout) is made anew in its place, and no other file is left.
TEST_F(SnDataFiles, AnEarlierRecordGoesOnADamagedOneIsMadeAnew) {
    RecordingClient server;
    const CString base = fsx::Join(dir, "tmp").c_str();
    auto open = [&](CBuildSNDataFile& b, const std::vector<uint8_t>& sample = OneGroup(0)) {
        b.SetClient(&server);
        return b.OpenOrCreate(base, "C", "A", "0x0", "Counter", sample, false);
    };
    {
        CBuildSNDataFile first;
        ASSERT_EQ(open(first), 1);
        first.WriteSNBuildData(0, "S", Record(OneGroup(1), 1));
        first.WriteSNBuildData(1, "S", Record(OneGroup(2), 2));
    }
    {
        CBuildSNDataFile next;
        ASSERT_EQ(open(next), 1);
        next.WriteSNBuildData(0, "S", Record(OneGroup(3), 3));
    }
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT group_concat(ProgramIndex) FROM (SELECT ProgramIndex FROM SNTable ORDER BY ProgramIndex)"), "1,2,3");
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((base + ".bin").str(), file));
    EXPECT_EQ(LeAt(file, 40, 8), 60u);
    EXPECT_EQ(file.size(), 256 + std::strlen(kInfoOneGroup) + 60);
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT SNLocation FROM SNTable WHERE ProgramIndex=3"),
              std::to_string(256 + std::strlen(kInfoOneGroup) + 1 + 60));

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::vector<uint8_t> sample;
    } cases[] = {
        {"database without its table", [&] { fsx::WriteFileAtomic((base + ".db").str(), ""); }, OneGroup(0)},
        {"data file cut short", [&] {
             std::string f;
             fsx::ReadFile((base + ".bin").str(), f);
             fsx::WriteFileAtomic((base + ".bin").str(), f.substr(0, 100));
         }, OneGroup(0)},
        {"another layout", [] {}, TwoGroups(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CBuildSNDataFile b;
            ASSERT_EQ(open(b), 1);
            b.WriteSNBuildData(0, "S", Record(OneGroup(9), 9));
        }
        c.damage();
        CBuildSNDataFile b;
        ASSERT_EQ(open(b, c.sample), 1);
        EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT COUNT(*) FROM SNTable"), "0");
        b.Close();
        std::vector<std::string> names = fsx::ListDir(dir);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"tmp.bin", "tmp.db"}));
    }
}

// Server records that wait are kept in a file: another run finds them and sends them,
// oldest first, and the file goes once they are sent.
TEST_F(SnDataFiles, WaitingServerRecordsOutliveTheRun) {
    RecordingClient server;
    server.Connected = false;
    const CString base = fsx::Join(dir, "tmp").c_str();
    const CString queue = fsx::Join(dir, "queue").c_str();
    {
        CBuildSNDataFile run;
        run.SetClient(&server);
        run.SetQueuePath(queue);
        ASSERT_EQ(run.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
        for (uint32_t i = 0; i < 3; ++i) run.WriteSNBuildData(int(i), "S", Record(OneGroup(20 + i), i));
        EXPECT_EQ(run.PendingForServer(), 4u);  // the creation too
    }
    // A record cut off by a kill while it was queued is not read.
    std::string file;
    ASSERT_TRUE(fsx::ReadFile(queue.str(), file));
    std::FILE* f = std::fopen(queue.GetString(), "ab");
    std::fwrite("\x41\xff\x00\x00\x00", 1, 5, f);
    std::fclose(f);

    CBuildSNDataFile next;
    next.SetClient(&server);
    next.SetQueuePath(queue);
    EXPECT_EQ(next.PendingForServer(), 4u);
    server.Connected = true;
    EXPECT_EQ(next.FlushPending(), 0u);
    ASSERT_EQ(server.Sent.size(), 4u);
    EXPECT_EQ(server.Sent[0].first, uint32_t(snnet::CREATE_SN_FILE_C2S));
    for (size_t i = 1; i < 4; ++i) {
        const std::string& sent = server.Sent[i].second;
        const size_t at = sent.find("\"SocketIndex\":");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_EQ(std::strtol(sent.c_str() + at + 14, nullptr, 10), long(i - 1)) << i;
    }
    EXPECT_FALSE(fsx::Exists(queue.str()));
}

// With the server unreachable every chip still reaches the local record, and each missed
// server record is an error line.
// The server off-line: every chip reaches the local record; the server's copy of each is an
// error line and waits, and reaches the server, oldest first, once it is back.
TEST_F(SnDataFiles, ServerOffLineRecordsWaitForTheServer) {
    RecordingClient server;
    CBuildSNDataFile builder;
    builder.SetClient(&server);
    const CString base = fsx::Join(dir, "tmp").c_str();
    ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    server.Connected = false;
    for (uint32_t i = 0; i < 3; ++i) builder.WriteSNBuildData(int(i), "S", Record(OneGroup(20 + i), i));
    EXPECT_EQ(server.Sent.size(), 1u);  // the creation only
    EXPECT_EQ(builder.PendingForServer(), 3u);
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT COUNT(*) FROM SNTable"), "3");
    int queued = 0;
    for (const std::string& line : log.Lines())
        queued += line.find("SN server not connected: the server record of S socket") != std::string::npos &&
                  line.find("is queued for it") != std::string::npos;
    EXPECT_EQ(queued, 3);
    server.Connected = true;
    builder.WriteSNBuildData(3, "S", Record(OneGroup(23), 3));
    EXPECT_EQ(builder.PendingForServer(), 0u);
    ASSERT_EQ(server.Sent.size(), 5u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(server.Sent[i].first, uint32_t(snnet::WRITE_SN_BUILD_DATA_C2S));
        const std::string& sent = server.Sent[i].second;
        const size_t at = sent.find("\"SocketIndex\":");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_EQ(std::strtol(sent.c_str() + at + 14, nullptr, 10), long(i - 1)) << i;
    }
}

TEST_F(SnDataFiles, NoRecordBeforeCreationAndBadSample) {
    RecordingClient server;
    CBuildSNDataFile builder;
    builder.SetClient(&server);
    builder.WriteSNBuildData(0, "S", Record(OneGroup(1), 1));
    EXPECT_FALSE(builder.IsOpen());
    const CString base = fsx::Join(dir, "tmp").c_str();
    EXPECT_FALSE(fsx::Exists((base + ".bin").str()));
    std::vector<uint8_t> cut = OneGroup(1);
    cut.pop_back();
    EXPECT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", cut, false), 0);
    EXPECT_TRUE(log.Contains("Get SNGenInfo Failed! please retry"));
    EXPECT_FALSE(builder.IsOpen());
}

// The production record is created only with a generator and a project, in the program
// folder's tools/sndatafile; the server off-line does not stop the local record.
TEST_F(SnDataFiles, CreationNeedsGeneratorAndProject) {
    RecordingClient server;
    SetSNClient(&server);
    CBuildSNDataFile builder;
    struct Case {
        const char* name;
        bool loaded;
        const char* generator;
        bool connected;
        int created;
    } cases[] = {
        {"no generator", true, "", true, 0},
        {"generator Disable", true, "disable", true, 0},
        {"no project", false, "Counter", true, 0},
        {"server not connected", true, "Counter", false, 1},
        {"all there", true, "Counter", true, 1},
    };
    for (const Case& c : cases) {
        server.Connected = c.connected;
        EXPECT_EQ(CreateSNDataFile(builder, c.loaded, c.generator, "C", "A", ChecksumText(0x1234, ""), OneGroup(0),
                                   false),
                  c.created)
            << c.name;
    }
    SetSNClient(nullptr);
    EXPECT_TRUE(fsx::IsFile(fsx::Join(testsupport::ProgramFolder(), "tools/sndatafile/tmp.bin")));
    EXPECT_TRUE(fsx::IsFile(fsx::Join(testsupport::ProgramFolder(), "tools/sndatafile/tmp.db")));
    EXPECT_EQ(ChecksumText(0x1234, ""), "0x00001234");
    EXPECT_EQ(ChecksumText(0x100000000ull, "  ([a:b])"), "0x0000000100000000  ([a:b])");
}

// The loaded project's job-end call reaches the process's production record.
TEST_F(SnDataFiles, InstalledAsTheProjectsBuilder) {
    InstallProductionRecord(ProjInfo());
    RecordingClient server;
    ProductionRecord().SetClient(&server);
    const CString base = fsx::Join(dir, "tmp").c_str();
    ASSERT_EQ(ProductionRecord().CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    ProjInfo().WriteSNBuildData(4, "SiteZ", Record(OneGroup(5), 9));
    EXPECT_EQ(Sqlite((base + ".db").str(), "SELECT ProgramIndex FROM SNTable"), "9");
    ASSERT_EQ(server.Sent.size(), 2u);
    EXPECT_NE(server.Sent[1].second.find("\"Cur_Dev\":\t\"SiteZ\""), std::string::npos);
    ProductionRecord().Close();
    ResetProjInfo();
}

// Two sites whose first jobs end together both find the record not open yet: one of them
// makes it and the other writes into it, and neither chip's row is lost to a second creation.
TEST_F(SnDataFiles, SitesThatOpenTheRecordTogetherKeepEachOthersRows) {
    RecordingClient server;
    constexpr int kSites = 4;
    int lost = 0;
    for (int round = 0; round < 100 && lost == 0; round++) {
        const CString base = fsx::Join(fsx::Join(dir, "r" + std::to_string(round)), "tmp").c_str();
        CBuildSNDataFile builder;
        builder.SetClient(&server);
        std::atomic<int> ready{0};
        auto site = [&](uint32_t index) {
            ready++;
            while (ready.load() < kSites) std::this_thread::yield();
            const std::string name = "Site" + std::to_string(index);
            if (builder.OpenOrCreate(base, "C", "A", "0x0", "Counter", OneGroup(0), false) == 1)
                builder.WriteSNBuildJob(name.c_str(), {{0, Record(OneGroup(index), index)}});
        };
        std::vector<std::thread> sites;
        for (uint32_t i = 1; i <= kSites; i++) sites.emplace_back(site, i);
        for (std::thread& t : sites) t.join();
        builder.Close();
        const std::string rows = Sqlite((base + ".db").str(), "SELECT ProgramIndex FROM SNTable ORDER BY ProgramIndex");
        if (rows != "1\n2\n3\n4") {
            lost++;
            ADD_FAILURE() << "round " << round << ": rows " << rows;
        }
    }
    EXPECT_EQ(lost, 0);
}
