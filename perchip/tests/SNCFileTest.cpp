// SNC configuration files: round trip, checksums and tampering, the break-point (blocks
// reserved ahead, the exact progress at a clean stop), conversion of older projects' configurations, the .ser export,
// and the two modes that apply a file.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "SNTestSupport.h"
#include "foundation/Checksum.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ChipSN.h"

using sntest::Provider;

namespace {

std::string Path(const std::string& name) { return fsx::Join(fsx::ProgramFolder(), name); }

struct Bytes {
    std::string b;
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xFF);
        return *this;
    }
    Bytes& Text(const std::string& s) {
        b += s;
        b += '\0';
        return *this;
    }
    Bytes& Raw(const std::string& s) {
        b += s;
        return *this;
    }
    std::string WithCrc() const { return Bytes().U32(Crc32Buffer(b.size(), b.data())).b + b; }
};

// An SNC file as the format says, written by hand.
std::string SncFile(uint32_t start, uint32_t total, const std::string& chip, const std::string& generator,
                    const std::string& config, uint32_t programIndex, const std::vector<uint32_t>& queue) {
    Bytes p1;
    p1.U32(start).U32(total).Text(chip).Text(generator).U32(uint32_t(config.size())).Raw(config);
    Bytes p2;
    p2.U32(programIndex).U32(uint32_t(queue.size()));
    for (uint32_t q : queue) p2.U32(q);
    return p1.WithCrc() + p2.WithCrc();
}

// Remote-control mode for one scope.
struct RemoteMode {
    RemoteMode() { ServerRunning = 1; }
    ~RemoteMode() { ServerRunning = 0; }
};

void BindTestGen(Provider& sn, const std::string& config, uint32_t start = 1, uint32_t total = 100) {
    sntest::InstallGenerator("testgen", "TestGen");
    sntest::SetConfig(sn, config);
    sn.SetRange(start, total);
    ASSERT_TRUE(sn.LoadSNGenerator("TestGen"));
}

}  // namespace

TEST(SNCFile, SavedAsTheFormatSaysAndLoadedBack) {
    const std::string path = Path("round.snc");
    Provider sn;
    BindTestGen(sn, "zero=99", 10, 50);
    sn.SetChipName("AT24C02");
    CSerial out;
    uint32_t index = 0;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    sn.PutToReuseQueue(12);
    sn.PutToReuseQueue(11);
    ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
    const std::string expected = SncFile(10, 50, "AT24C02", "TestGen", "zero=99", 14, {12, 11});
    EXPECT_EQ(sntest::FileBytes(path), expected);
    EXPECT_EQ(sn.GetSNCPath(), path);
    EXPECT_EQ(sn.GetBreakPointOffset(), uint32_t(4 + 8 + 8 + 8 + 4 + 7));

    Provider back;
    back.answer = IDYES;
    ASSERT_TRUE(back.LoadSNCFile(path.c_str()));
    EXPECT_EQ(back.GetGeneratorName(), "TestGen");
    EXPECT_FALSE(back.IsGeneratorBound());
    EXPECT_EQ(back.GetStartIndex(), 10u);
    EXPECT_EQ(back.GetTotalNum(), 50u);
    EXPECT_EQ(back.GetEndIndex(), 60u);
    EXPECT_EQ(back.GetProgramIndex(), 14u);
    EXPECT_EQ(back.GetReuseQueue(), (std::vector<uint32_t>{12, 11}));
    EXPECT_EQ(std::string(back.Context().chipName), "AT24C02");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Context().cfgBuffer), back.Context().cfgUsed), "zero=99");
    EXPECT_EQ(back.Context().cfgCapacity, 7u);
    EXPECT_TRUE(back.Has("Load snc file: " + path));
    EXPECT_TRUE(back.Has("The SN in the reuse queue will be programmed again"));
    EXPECT_TRUE(back.Has("The program index in reuse queue are: [12] [11] "));
    ASSERT_EQ(back.questions.size(), 1u);
    EXPECT_EQ(back.questions[0],
              "There are 2 SN remained to be programmed in the SNC file, Do you want to try program those SN again?");
    // The queue goes on where it stopped.
    ASSERT_TRUE(back.LoadSNGenerator());
    ASSERT_EQ(back.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(index, 12u);
}

TEST(SNCFile, TamperedAndShortFilesAreRefused) {
    const std::string good = SncFile(1, 100, "CHIP", "TestGen", "abc", 7, {3});
    const size_t part2 = good.size() - 16;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
        bool breakPointBox;
    };
    std::string config = good, programIndex = good, queue = good, crc1 = good;
    config[part2 - 2] ^= 0x01;          // a configuration byte
    programIndex[part2 + 4] ^= 0x01;    // ProgramIndex
    queue[part2 + 12] ^= 0x01;          // the queued index
    crc1[0] ^= 0x01;
    const Case cases[] = {
        {"configuration byte", config, "SNC file SNMode checksum compare error", false},
        {"CRC1", crc1, "SNC file SNMode checksum compare error", false},
        {"ProgramIndex", programIndex, nullptr, true},
        {"queued index", queue, nullptr, true},
        {"no break-point", good.substr(0, part2), "Read snc file failed", false},
        {"queue cut off", good.substr(0, good.size() - 2), nullptr, true},
        {"configuration cut off", good.substr(0, part2 - 2), "Read snc file failed", false},
        {"empty", std::string(), "Read snc file failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("bad.snc");
        ASSERT_TRUE(fsx::WriteFileAtomic(path, c.bytes));
        for (int remote = 0; remote < 2; ++remote) {
            std::unique_ptr<RemoteMode> mode(remote ? new RemoteMode() : nullptr);
            Provider sn;
            EXPECT_FALSE(sn.LoadSNCFile(path.c_str()));
            if (c.error) {
                EXPECT_TRUE(sn.HasError(c.error));
            }
            if (c.breakPointBox) {
                ASSERT_FALSE(sn.lines.empty());
                EXPECT_EQ(sn.lines.back().rfind("E SNC file breakpoint checksum compare error，CRCInFile:0x", 0), 0u)
                    << sn.lines.back();
                // The message box only when no remote client runs the bench.
                EXPECT_EQ(sn.questions.size(), remote ? 0u : 1u);
                if (!remote && !sn.questions.empty()) {
                    EXPECT_EQ(sn.questions[0], "SNC file breakpoint checksum compare error, load form file failed");
                }
            }
            // A failed load leaves the provider as it was (a fresh one here).
            EXPECT_EQ(sn.GetGeneratorName(), "Disable");
            EXPECT_EQ(sn.GetStartIndex(), 1u);
            EXPECT_EQ(sn.GetTotalNum(), 1u);
            EXPECT_TRUE(sn.GetSNCPath().IsEmpty());
        }
    }
    Provider sn;
    EXPECT_FALSE(sn.LoadSNCFile(Path("missing.snc").c_str()));
    EXPECT_EQ(sn.lines.back().rfind("E Read File Error Name=" + Path("missing.snc") + ", ErrMsg=", 0), 0u);
    // An empty path only forgets the file.
    EXPECT_TRUE(sn.LoadSNCFile(""));
}

TEST(SNCFile, TheQueueOfAFileRestoredOrDropped) {
    const std::string path = Path("queue.snc");
    // Bytes after the queue (left by an older, longer break-point) are ignored.
    ASSERT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 100, "C", "TestGen", "", 20, {4, 9}) + std::string(8, '\x5A')));
    {
        Provider sn;  // the operator says No
        ASSERT_TRUE(sn.LoadSNCFile(path.c_str()));
        EXPECT_TRUE(sn.GetReuseQueue().empty());
        EXPECT_EQ(sn.GetProgramIndex(), 20u);
        EXPECT_TRUE(sn.Has("The SN in the reuse queue are dropped"));
    }
    {
        RemoteMode remote;  // nobody to ask: restored
        Provider sn;
        ASSERT_TRUE(sn.LoadSNCFile(path.c_str()));
        EXPECT_TRUE(sn.questions.empty());
        EXPECT_EQ(sn.GetReuseQueue(), (std::vector<uint32_t>{4, 9}));
        EXPECT_TRUE(sn.Has("There are 2 SN remained to be programmed in the SNC file, Do you want to try program those SN again?"));
    }
    // The folder generator lists its files anew: back to index 1, no queue.
    ASSERT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 100, "C", "SNDirFiles", "", 20, {4, 9})));
    {
        Provider sn;
        ASSERT_TRUE(sn.LoadSNCFile(path.c_str()));
        EXPECT_EQ(sn.GetProgramIndex(), 1u);
        EXPECT_TRUE(sn.GetReuseQueue().empty());
        EXPECT_TRUE(sn.questions.empty());
        EXPECT_TRUE(sn.Has("Program index reset 20 to 1"));
    }
    ASSERT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 100, "C", "SNDirFiles", "", 20, {})));
    Provider sn;
    ASSERT_TRUE(sn.LoadSNCFile(path.c_str()));
    EXPECT_EQ(sn.GetProgramIndex(), 20u);
}

// What a crash leaves: the file as it stands, read by a fresh provider while the first one
// is still alive (it never stops cleanly).
struct AfterCrash {
    uint32_t programIndex = 0;
    std::vector<uint32_t> queue;
};
AfterCrash ReadAfterCrash(const std::string& path) {
    RemoteMode remote;
    Provider back;
    EXPECT_TRUE(back.LoadSNCFile(path.c_str()));
    return {back.GetProgramIndex(), back.GetReuseQueue()};
}

// Numbers are reserved ahead in blocks: the file holds the block's end (and no queue)
// before any number of the block leaves, one write per block; given-back numbers are
// reused from memory. A crash at any point skips numbers, never repeats one.
TEST(SNCFile, NumbersAreReservedInBlocksAndACrashOnlySkips) {
    const std::string path = Path("progress.snc");
    Provider sn;
    BindTestGen(sn, "", 1, 100);
    EXPECT_EQ(sn.GetReserveBlock(), kSNReserveBlockDefault);
    sn.SetReserveBlock(4);
    ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
    EXPECT_EQ(sn.GetReservedEnd(), 0u);
    CSerial out;
    uint32_t index = 0;
    std::vector<uint32_t> handed;
    const auto fetch = [&] {
        EXPECT_EQ(sn.FetchSN(index, "S", 0, out), 0);
        handed.push_back(index);
        return index;
    };
    for (int i = 0; i < 3; ++i) fetch();
    EXPECT_EQ(handed, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(sn.GetReservedEnd(), 5u);
    const std::string firstBlock = sntest::FileBytes(path);
    EXPECT_EQ(ReadAfterCrash(path).programIndex, 5u);
    fetch();  // 4: still inside the block, nothing written
    EXPECT_EQ(sntest::FileBytes(path), firstBlock);
    fetch();  // 5: the next block, written before the number leaves
    EXPECT_EQ(ReadAfterCrash(path).programIndex, 9u);

    // A failed chip's number is reused in the same run; the file does not list it.
    EXPECT_EQ(sn.PutToReuseQueue(2), 1);
    EXPECT_TRUE(sn.SaveBreakPoint());  // a job's end while running: nothing to write
    EXPECT_EQ(ReadAfterCrash(path).queue, std::vector<uint32_t>{});
    EXPECT_EQ(fetch(), 2u);
    EXPECT_EQ(sn.PutToReuseQueue(3), 1);
    // A site whose third socket gets none gives its first two back: memory only.
    Provider failing;
    BindTestGen(failing, "fail=8", 1, 100);
    failing.SetReserveBlock(4);
    const std::string other = Path("progress-site.snc");
    ASSERT_TRUE(failing.SaveSNCFile(other.c_str()));
    failing.SetProgramIndex(6);
    std::vector<CMultiChipSN::SocketSN> got;
    EXPECT_EQ(failing.FetchSNForSockets("S", {0, 1, 2}, got), SN_NO_SERIAL);
    EXPECT_EQ(failing.GetReuseQueue(), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(ReadAfterCrash(other).programIndex, 10u);
    EXPECT_TRUE(ReadAfterCrash(other).queue.empty());

    // The crash: a fresh provider over the same file goes on above every number handed
    // out, and the queued 3 is never handed out again.
    RemoteMode remote;
    Provider next;
    ASSERT_TRUE(next.LoadSNCFile(path.c_str()));
    ASSERT_TRUE(next.LoadSNGenerator());
    std::set<uint32_t> seen(handed.begin(), handed.end());
    EXPECT_EQ(seen.size(), handed.size() - 1);  // 2 twice: reused, once failed
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(next.FetchSN(index, "S", 0, out), 0);
        EXPECT_GT(index, *seen.rbegin());
        EXPECT_TRUE(seen.insert(index).second) << index;
    }
}

// A clean stop writes the exact progress and queue: a reload skips nothing. The block
// stops at the range's end.
TEST(SNCFile, ACleanStopWritesTheExactProgress) {
    struct Case {
        const char* name;
        std::function<bool(Provider&)> stop;
    };
    const Case cases[] = {
        {"unbind", [](Provider& sn) { sn.UnloadSNGenerator(); return true; }},
        {"exact save", [](Provider& sn) { return sn.SaveExactBreakPoint(); }},
        {"reset", [](Provider& sn) { sn.Reset(); return true; }},
        {"window save", [](Provider& sn) { return sn.SaveSNCFile(sn.GetSNCPath().GetString()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("clean.snc");
        Provider sn;
        BindTestGen(sn, "", 1, 10);
        ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
        CSerial out;
        uint32_t index = 0;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
        EXPECT_EQ(sn.GetReservedEnd(), 11u);  // 4 + 256, at most the range's end
        EXPECT_EQ(sn.PutToReuseQueue(2), 1);
        ASSERT_TRUE(c.stop(sn));
        EXPECT_EQ(sn.GetReservedEnd(), 0u);
        const AfterCrash back = ReadAfterCrash(path);
        EXPECT_EQ(back.programIndex, 4u);
        EXPECT_EQ(back.queue, std::vector<uint32_t>{2});
        RemoteMode remote;
        Provider next;
        ASSERT_TRUE(next.LoadSNCFile(path.c_str()));
        ASSERT_TRUE(next.LoadSNGenerator());
        ASSERT_EQ(next.FetchSN(index, "S", 0, out), 0);
        EXPECT_EQ(index, 2u);
        ASSERT_EQ(next.FetchSN(index, "S", 0, out), 0);
        EXPECT_EQ(index, 4u);
        fsx::RemoveFile(path);
    }
}

// When the progress cannot be written, the number is not handed out: a crash then could
// hand it out again.
TEST(SNCFile, ANumberWhoseProgressCannotBeWrittenIsNotHandedOut) {
    const std::string folder = Path("gone");
    ASSERT_TRUE(fsx::MakeDirs(folder));
    const std::string path = fsx::Join(folder, "x.snc");
    Provider sn;
    BindTestGen(sn, "", 1, 100);
    ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
    sn.PutToReuseQueue(1);
    ASSERT_TRUE(fsx::RemoveTree(folder));
    CSerial out;
    uint32_t index = 0;
    EXPECT_EQ(sn.FetchSN(index, "S", 0, out), SN_NO_SERIAL);
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_EQ(sn.GetReuseQueue(), std::vector<uint32_t>{1});
    EXPECT_EQ(sn.lines.back().rfind("E Save File Error Name=" + path + ", ErrMsg=", 0), 0u) << sn.lines.back();
    sn.UpdateReuseQueue(1);
    EXPECT_EQ(sn.FetchSN(index, "S", 0, out), SN_NO_SERIAL);
    EXPECT_EQ(sn.GetProgramIndex(), 1u);
    // Once the folder is back, numbering goes on where it stood.
    ASSERT_TRUE(fsx::MakeDirs(folder));
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(index, 1u);
}

// Mend: a save that fails leaves the previous file as it was, and committing the
// generator's values (an empty path) keeps the configuration bound to its file.
TEST(SNCFile, AFailedSaveKeepsThePreviousFileAndCommitKeepsTheFile) {
    const std::string path = Path("keep.snc");
    Provider sn;
    BindTestGen(sn, "", 1, 100);
    ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
    const std::string before = sntest::FileBytes(path);
    Provider failing;
    BindTestGen(failing, "ctrls=fail", 1, 100);
    EXPECT_FALSE(failing.SaveSNCFile(path.c_str()));
    EXPECT_TRUE(failing.HasError("Get SN config buffer failed"));
    EXPECT_EQ(sntest::FileBytes(path), before);
    EXPECT_TRUE(failing.GetSNCPath().IsEmpty());
    // Unwritable target: the file stays, the provider keeps its own.
    EXPECT_FALSE(sn.SaveSNCFile(Path("no/such/folder/x.snc").c_str()));
    EXPECT_EQ(sn.GetSNCPath(), path);

    // "Get SER" commits the values with an empty path: still bound.
    ASSERT_TRUE(sn.SaveSNCFile(""));
    EXPECT_EQ(sn.GetSNCPath(), path);
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    {
        // While running the file holds the reserved block's end.
        RemoteMode remote;
        Provider back;
        ASSERT_TRUE(back.LoadSNCFile(path.c_str()));
        EXPECT_EQ(back.GetProgramIndex(), 101u);
    }
    // "Project" keeps the configuration with the project only.
    ASSERT_TRUE(sn.SaveSNCFile("Project"));
    EXPECT_EQ(sn.GetSNCPath(), "Project");
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    EXPECT_TRUE(sn.SaveBreakPoint());
    RemoteMode remote;
    Provider back;
    ASSERT_TRUE(back.LoadSNCFile(path.c_str()));
    EXPECT_EQ(back.GetProgramIndex(), 2u);
}

TEST(SNCFile, OlderProjectConfigurationsConvert) {
    CChipSN file;
    file.m_kind = SNCFG_FILE;
    file.m_fileName = "serials.txt";
    file.m_fileIndex = "25";
    const std::string path = Path("conv.snc");
    Provider sn;
    ASSERT_TRUE(sn.ConvertProjectSNCfg(file, "W25Q64", path.c_str()));
    EXPECT_EQ(sntest::FileBytes(path), SncFile(1, 99999999, "W25Q64", "SNFile", std::string("serials.txt\0\0\0\0", 15), 25, {}));
    // This provider is left as it was.
    EXPECT_EQ(sn.GetTotalNum(), 1u);
    EXPECT_TRUE(sn.GetSNCPath().IsEmpty());

    CChipSN step;
    step.m_kind = SNCFG_STEP;
    step.m_stepValue = 0x1122334455667788ull;
    const uint32_t words[4] = {1, 0x100, 4, 0};
    std::copy(words, words + 4, step.m_stepWords);
    step.m_stepText = "SN";
    step.m_stepLast = 9;
    ASSERT_TRUE(sn.ConvertProjectSNCfg(step, "W25Q64", path.c_str()));
    Bytes block;
    block.b += char(1);
    block.U32(0x55667788).U32(0x11223344).U32(1).U32(0x100).U32(4).U32(0).Text("SN").U32(9);
    EXPECT_EQ(sntest::FileBytes(path), SncFile(1, 99999999, "W25Q64", "SNStep", block.b, 1, {}));

    CChipSN none;
    none.m_kind = SNCFG_SNC;
    EXPECT_FALSE(sn.ConvertProjectSNCfg(none, "W25Q64", Path("none.snc").c_str()));
    EXPECT_FALSE(fsx::Exists(Path("none.snc")));
}

TEST(SNCFile, SerExportByteForByte) {
    Provider sn;
    BindTestGen(sn, "extra=1", 10, 2);
    sn.SetChipName("AT24C02");
    const std::string path = Path("out.ser");
    ASSERT_TRUE(sn.ExportSERFile(path.c_str()));
    EXPECT_EQ(sntest::FileBytes(path),
              ";============Norvane Co.,Ltd.======================\r\n"
              ";This file is created by SN generator automatically\r\n"
              ";Please don't modify it manually\r\n"
              ";==================================================\r\n"
              "\r\n"
              "[Chip Info]\r\n"
              "ChipName:AT24C02\r\n"
              "ByteMode:BE\r\n"
              "DataMode:Data\r\n"
              "\r\n"
              "\r\n"
              ";<label><address1><size1><data1>,<address2><size2><data2>,...\r\n"
              "[SN Info]\r\n"
              "<00000001><1000><4><0A 00 00 00>,<0><2><01 0A>\r\n"
              "<00000002><1000><4><0B 00 00 00>,<0><2><01 0A>\r\n"
              "END");
    // A number that cannot be made: no file.
    Provider failing;
    BindTestGen(failing, "zero=11", 10, 2);
    EXPECT_FALSE(failing.ExportSERFile(path.c_str()));
    EXPECT_FALSE(fsx::Exists(path));
}

TEST(SNCFile, ConfigurationFileModeAppliesAFileHeadless) {
    sntest::InstallGenerator("testgen", "TestGen");
    const std::string record = sntest::NewRecord("sncmode");
    const auto write = [&](const std::string& config, const std::string& generator = "TestGen") {
        const std::string path = Path("mode.snc");
        EXPECT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 50, "C", generator, config + "\nrecord=" + record, 5, {})));
        return path;
    };
    Provider sn;
    ASSERT_EQ(sn.LoadSNCForSNCMode(write("").c_str()), 0);
    EXPECT_EQ(sn.IsSNCLoaded(), 1);
    EXPECT_TRUE(sn.IsGeneratorBound());
    EXPECT_FALSE(sn.IsRunUnfinished());
    EXPECT_TRUE(sn.Has("SNC Mode Load SNC File Pass,SNGenerator[TestGen],StartIndex:1       ,TotalNum:50      ,ProgramIndex:5       "));
    const auto lines = sntest::ReadLines(record);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "create host=0 rect=0,0,0,0");
    EXPECT_EQ(lines[1].rfind("init chip=C used=", 0), 0u);
    EXPECT_EQ(lines.back(), "preload");

    const struct { std::string config, generator, line; } fails[] = {
        {"", "Absent", "SNC Mode Load SN Generator Failed"},
        {"create=0", "TestGen", "SNC Mode Create SN generator window failed"},
        {"init=0", "TestGen", "SNC Mode Init SN generator controls value failed"},
        {"ctrls=fail", "TestGen", "SNC Mode SaveSNGerCtrlsValue Execute Failed"},
        {"notready=1", "TestGen", "SNC Mode Preload SN module failed, Please Check!"},
    };
    for (const auto& f : fails) {
        Provider p;
        EXPECT_EQ(p.LoadSNCForSNCMode(write(f.config, f.generator).c_str()), -1) << f.line;
        EXPECT_TRUE(p.HasError(f.line)) << f.line;
        EXPECT_EQ(p.IsSNCLoaded(), 0);
    }
    Provider missing;
    EXPECT_EQ(missing.LoadSNCForSNCMode(Path("missing.snc").c_str()), -1);
}

TEST(SNCFile, RemoteConfigurationAndItsLimits) {
    sntest::InstallGenerator("testgen", "TestGen");
    const std::string path = Path("remote.snc");
    ASSERT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 500, "C", "TestGen", "", 40, {30, 120, 7})));
    RemoteMode remote;
    const auto json = [&](const std::string& more) { return "{\"SNCPath\":\"" + path + "\"" + more + "}"; };
    struct Case {
        std::string more;
        int result;
        uint32_t start, total, programIndex;
        std::vector<uint32_t> queue;
        std::string line;
    };
    const Case cases[] = {
        {"", 0, 1, 500, 40, {30, 120, 7}, "ReInit Enable: FALSE"},
        {",\"ReInitIndex\":0,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":100", 0, 1, 500, 40, {30, 120, 7}, "ReInit Enable: FALSE"},
        {",\"ReInitIndex\":1,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":100", 0, 1, 100, 100, {30, 7},
         "Program Index is changed manually, Update the program index in reuse queue"},
        {",\"ReInitIndex\":true,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":40", 0, 1, 100, 40, {30, 120, 7},
         "ReInit: StartIndex:1       ,TotalNum:100     ,ProgramIndex:40      "},
        {",\"ReInitIndex\":1,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":101", -1, 0, 0, 0, {},
         "Sorry, The Index to Program must larger than Max Index,ProgramIdx:101,MaxIdx:101"},
        {",\"ReInitIndex\":1,\"StartIndex\":99999990,\"TotalNum\":11,\"ProgramIndex\":99999990", -1, 0, 0, 0, {},
         "Sorry, The Start Index add the Total Number should less 100000000"},
        // Mend: numbers beyond 64 bits signed are refused, and so is a sum beyond them (it
        // threw, or wrapped round to a negative end).
        {",\"ReInitIndex\":1,\"StartIndex\":18446744073709551615,\"TotalNum\":1,\"ProgramIndex\":1", -1, 0, 0, 0, {},
         "LoadSNCfgFileForRemoteCtrl: Parser Json String Failed"},
        {",\"ReInitIndex\":1,\"StartIndex\":9223372036854775807,\"TotalNum\":9223372036854775807,\"ProgramIndex\":1", -1,
         0, 0, 0, {}, "Sorry, The Start Index add the Total Number should less 100000000"},
        {",\"ReInitIndex\":1,\"StartIndex\":0,\"TotalNum\":10,\"ProgramIndex\":1", -1, 0, 0, 0, {},
         "LoadSNCfgFileForRemoteCtrl: Parser Json String Failed"},
        {",\"ReInitIndex\":1,\"StartIndex\":99999990,\"TotalNum\":10,\"ProgramIndex\":99999990", 0, 99999990, 10, 99999990,
         {30, 120, 7}, "Load SNC File Pass,SNGenerator[TestGen],StartIndex:99999990,TotalNum:10      ,ProgramIndex:99999990"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        Provider sn;
        EXPECT_EQ(sn.LoadSNCfgFileForRemoteCtrl(json(c.more).c_str()), c.result);
        EXPECT_TRUE(sn.Has(c.line)) << (sn.lines.empty() ? "" : sn.lines.back());
        if (c.result != 0) {
            EXPECT_EQ(sn.IsSNCLoaded(), 0);
            continue;
        }
        EXPECT_EQ(sn.IsSNCLoaded(), 1);
        EXPECT_EQ(sn.GetStartIndex(), c.start);
        EXPECT_EQ(sn.GetTotalNum(), c.total);
        EXPECT_EQ(sn.GetProgramIndex(), c.programIndex);
        EXPECT_EQ(sn.GetEndIndex(), c.start + c.total);
        EXPECT_EQ(sn.GetReuseQueue(), c.queue);
    }
    Provider sn;
    EXPECT_EQ(sn.LoadSNCfgFileForRemoteCtrl("{not json"), -1);
    EXPECT_TRUE(sn.HasError("LoadSNCfgFileForRemoteCtrl: Parser Json String Failed"));
    ASSERT_TRUE(fsx::WriteFileAtomic(path, SncFile(1, 500, "C", "Absent", "", 40, {})));
    EXPECT_EQ(sn.LoadSNCfgFileForRemoteCtrl(json("").c_str()), -1);
    EXPECT_TRUE(sn.HasError("Load SN Generator Failed"));
}

// A running configuration asked to load a file that was cut off keeps its generator and
// its progress: numbering never starts again at the file's (or the first) index.
TEST(SNCFile, ATruncatedFileLeavesTheRunningNumberingAsItWas) {
    const std::string path = Path("cut.snc");
    Provider sn;
    BindTestGen(sn, "", 10, 50);
    CSerial out;
    uint32_t index = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    ASSERT_TRUE(sn.SaveSNCFile(path.c_str()));
    const std::string whole = sntest::FileBytes(path);
    ASSERT_TRUE(fsx::WriteFileAtomic(path, whole.substr(0, whole.size() - 6)));
    EXPECT_FALSE(sn.LoadSNCFile(path.c_str()));
    EXPECT_TRUE(sn.HasError("The SNC file " + path + " is truncated or unreadable: nothing of it was loaded"));
    EXPECT_TRUE(sn.IsGeneratorBound());
    EXPECT_EQ(sn.GetGeneratorName(), "TestGen");
    EXPECT_EQ(sn.GetProgramIndex(), 13u);
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(index, 13u);
}
