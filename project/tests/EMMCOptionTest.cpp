// eMMC options: the tag EMMCOPTION round trip, the programmer's stream, size rules,
// partition codes, the checksum report and the CID / command-response log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/emmc/eMMCOption.h"
#include "project/tests/EMMCFixture.h"

namespace {

using emmctest::Path;

// A copy selection 1 payload: partition entries, ExtCSD, write flags, key (i + 1).
void LayoutPayload(CSerial& s, uint32_t flags = 0, bool zeroKey = false) {
    uint8_t header[256] = {}, salt[16], ext[211] = {}, wf[512] = {}, key[32], scrambled[32];
    header[35] = 0x5A;
    for (int i = 0; i < 16; ++i) salt[i] = uint8_t(0x30 + i);
    for (int i = 0; i < 32; ++i) key[i] = zeroKey ? 0 : uint8_t(i + 1);
    ext[EXTCSD_PARTITION_CFG] = 0x48;
    wf[179] = 1;
    // The same routine scrambles and unscrambles, so running it over the plain key yields the
    // stored form, and Deserialize gets i + 1 back with the salt.
    UnscrambleKey(salt, key, scrambled);
    s.SerialInBuff(256, header);
    s.SerialInBuff(16, salt);
    // Operation 1, the flags, then copy selection 1, which means that partition entries follow
    // instead of a chunk list.
    s << uint32_t(1) << flags << uint32_t(1);
    // Each entry is an enable word and two 64-bit numbers, 20 bytes in all. Entry 3 becomes 1, 3,
    // 0x3000.
    for (int i = 0; i < 8; ++i) s << uint32_t(i & 1) << uint64_t(i) << uint64_t(0x1000 * i);
    s.SerialInBuff(211, ext);
    s.SerialInBuff(512, wf);
    s.SerialInBuff(32, scrambled);
}

TEST(EMMCOption, LayoutRoundTripToDevice) {
    CSerial s;
    LayoutPayload(s);
    CeMMCOption o;
    ASSERT_EQ(o.Deserialize(s), 1);
    EXPECT_EQ(o.m_loaded, 1u);
    EXPECT_EQ(o.m_checksumsPresent, 0u);  // the payload ends right after the key
    EXPECT_EQ(o.m_rpmbKey[0], 1);
    EXPECT_EQ(o.m_partitions[3].b, 0x3000u);

    CSerial dev;
    ASSERT_EQ(o.SerializeToDevice(dev), 0);
    // 903 bytes: the header and salt are not sent, and each partition entry shrinks from 20 to 17
    // bytes because its enable word becomes a single byte.
    ASSERT_EQ(dev.GetLength(), 12u + 8 * 17 + 211 + 512 + 32);
    uint32_t one, flags, sel;
    dev >> one >> flags >> sel;
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(sel, 1u);
    uint8_t enabled;
    uint64_t a, b;
    // The second entry overwrites what was read from the first, so the checks below concern
    // partition 1, which is enabled and has b = 0x1000.
    dev >> enabled >> a >> b >> enabled >> a >> b;
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(b, 0x1000u);
    EXPECT_EQ(dev.GetBuffer()[dev.GetLength() - 32], 1);  // the key, unscrambled

    const std::string report = o.ChecksumReportText();
    EXPECT_NE(report.find("ExtCSD[16]:5Ah\r\n"), std::string::npos);
    EXPECT_NE(report.find("ExtCSD[179]:48h\r\n"), std::string::npos);
    EXPECT_NE(report.find("[USER    ], VerifyEn:0, Checksum:0x00000000"), std::string::npos);
    EXPECT_EQ(report.find("Total Data"), std::string::npos);
}

// Checksum records follow the key only at their full size; the import list after them.
TEST(EMMCOption, TrailingRecords) {
    {
        CSerial s;
        LayoutPayload(s);
        s.SerialInBuff(55, std::string(55, '\x01').data());  // one byte short of the 8 records
        CeMMCOption o;
        ASSERT_EQ(o.Deserialize(s), 1);
        EXPECT_EQ(o.m_checksumsPresent, 0u);
        EXPECT_EQ(o.m_partSums[0].value, 0u);
    }
    CSerial s;
    LayoutPayload(s);
    // Record 1 is BOOT1 with its verify byte set and the value 0x20, stored as a little-endian
    // 32-bit number from byte 3 of the record.
    s.SerialInBuff(56, emmctest::ChecksumRecords().data());
    // Both records use the same seven-byte form. The data total 0x30 is the sum of the two
    // verified partitions, 0x10 + 0x20, and the chip total in the report adds the ExtCSD sum: 0x30
    // + 5 = 0x35.
    const uint8_t extSum[7] = {0, 1, 0, 5, 0, 0, 0}, total[7] = {0, 1, 128, 0x30, 0, 0, 0};
    s.SerialInBuff(7, extSum);
    s.SerialInBuff(7, total);
    s << std::string(R"({"InforSource":"EMIMG","FilesImports":[{"Index":0,"Path":"a.bin"}]})");
    CeMMCOption o;
    ASSERT_EQ(o.Deserialize(s), 1);
    EXPECT_EQ(o.m_checksumsPresent, 1u);
    const std::string report = o.ChecksumReportText();
    EXPECT_NE(report.find("FileIndex[0] Path: a.bin"), std::string::npos);
    EXPECT_NE(report.find("[BOOT1   ], VerifyEn:1, Checksum:0x00000020"), std::string::npos);
    EXPECT_NE(report.find("[ExtCSD  ], VerifyEn:1, Checksum:0x00000005"), std::string::npos);
    EXPECT_NE(report.find("Total Data ByteSum:0x00000030\r\nTotal Chip ByteSum:0x00000035"), std::string::npos);
}

TEST(EMMCOption, UnsupportedAndRefused) {
    CSerial s;
    // 272 bytes cover the 256-byte header and the 16-byte salt; the third word after them is copy
    // selection 2, which Deserialize refuses with 0.
    s.SerialInBuff(272, std::string(272, '\0').data());
    s << uint32_t(1) << uint32_t(0) << uint32_t(2);
    CeMMCOption o;
    EXPECT_EQ(o.Deserialize(s), 0);
    CSerial dev;
    EXPECT_EQ(o.SerializeToDevice(dev), -3);
    o.m_copySel = 0;
    o.m_operation = 2;
    EXPECT_EQ(o.SerializeToDevice(dev), -3);

    // Flags bit 3 with an all-zero key: the operator is asked; no operator means Cancel.
    CSerial zero;
    LayoutPayload(zero, 8, true);
    CeMMCOption z;
    ASSERT_EQ(z.Deserialize(zero), 1);
    EXPECT_EQ(z.SerializeToDevice(dev), -46);
    z.m_flags = 0;
    EXPECT_EQ(z.SerializeToDevice(dev), 0);
}

// A chunk count the payload cannot hold is refused before anything is reserved.
TEST(EMMCOption, ChunkCountBeyondPayload) {
    CSerial s;
    s.SerialInBuff(272, std::string(272, '\0').data());
    // Selection 0 continues with the chunk value 7 and the count. Nothing follows the count, so
    // 0x7FFFFFFF entries cannot be there and m_chunks must stay empty.
    s << uint32_t(1) << uint32_t(0) << uint32_t(0) << uint32_t(7) << uint32_t(0x7FFFFFFF);
    CeMMCOption o;
    EXPECT_THROW(o.Deserialize(s), CNVException);
    EXPECT_TRUE(o.m_chunks.empty());
}

TEST(EMMCOption, SizeRules) {
    struct Case {
        int which;  // 0 boot, 1 rpmb
        uint32_t kb;
        int ok;
        // The multiplier counts units of 128 KB: 32640 / 128 = 255, the largest value a byte
        // holds, and 16384 / 128 = 128 for RPMB. A refused size leaves the byte at 0.
        uint8_t mult;
        const char* message;
    } cases[] = {
        {0, 32640, 1, 255, ""},
        {0, 32768, 0, 0, "Sorry, the maximum size of boot zone is 255x128KBytes"},
        {0, 200, 0, 0, "Sorry, the boot zone size must be multiple of 128KBytes"},
        {1, 16384, 1, 128, ""},
        {1, 16512, 0, 0, "Sorry, the maximum size of RPMB zone is 16MBytes"},
        {1, 100, 0, 0, "Sorry, the RPMB zone size must be multiple of 128KBytes"},
    };
    for (const Case& c : cases) {
        uint8_t ext[211] = {};
        CString message;
        const int r = c.which == 0 ? SetBootSize(ext, c.kb, message) : SetRpmbSize(ext, c.kb, message);
        EXPECT_EQ(r, c.ok) << c.kb;
        EXPECT_EQ(ext[c.which == 0 ? EXTCSD_BOOT_SIZE_MULT : EXTCSD_RPMB_SIZE_MULT], c.mult) << c.kb;
        EXPECT_STREQ(message.GetString(), c.message);
    }
    uint8_t ext[211] = {};
    // Both group sizes are still 0 here, so there is no unit to divide the size by and the call
    // returns 0.
    EXPECT_EQ(SetGppSize(ext, 2, 1024), 0);
    ext[EXTCSD_HC_WP_GRP_SIZE] = 16;
    ext[EXTCSD_HC_ERASE_GRP_SIZE] = 1;
    // The size is in megabytes and a unit is 16 * 1 * 512 KB = 8 MB, so 1024 / 8 = 128. Partition
    // 2 starts at offset 6, since each takes three bytes.
    EXPECT_EQ(SetGppSize(ext, 2, 1024), 1);
    EXPECT_EQ(ext[EXTCSD_GPP_SIZE_MULT + 6], 128);
    EXPECT_EQ(SetGppSize(ext, 0, 0x100000), 1);  // 0x20000, 3 bytes little-endian
    EXPECT_EQ(ext[EXTCSD_GPP_SIZE_MULT + 2], 0x02);
}

TEST(EMMCOption, PartitionCodes) {
    uint32_t code = 99;
    EXPECT_EQ(CeMMCOption::PartitionCode("gpp3", code), 0);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(CeMMCOption::PartitionCode("ENHANCED", code), 0);
    EXPECT_EQ(code, 9u);
    // PartitionName gives this name for code 8, but the lookup by name does not accept it. Code 9
    // is found as ENHANCED and named USER, so the two functions are not inverses.
    EXPECT_EQ(CeMMCOption::PartitionCode("ExtCSD", code), -1);
    EXPECT_EQ(CeMMCOption::PartitionCode("Boot3", code), -1);
    EXPECT_STREQ(CeMMCOption::PartitionName(8), "ExtCSD");
    EXPECT_STREQ(CeMMCOption::PartitionName(9), "USER");
    EXPECT_STREQ(CeMMCOption::PartitionName(4096), "Undefined");
}

// Gives the text of the first file in dir whose name contains part. Without a match it returns a
// text that no log holds, so a comparison fails with a readable value.
std::string OnlyFile(const std::string& dir, const char* part) {
    for (const std::string& n : fsx::ListDir(dir))
        if (n.find(part) != std::string::npos) {
            std::string text;
            fsx::ReadFile(fsx::Join(dir, n), text);
            return text;
        }
    return "(none)";
}

TEST(EMMCOption, CIDLogLines) {
    uint8_t cid[16];
    // Each byte equals its index, so a printed line shows the order directly: PSNOnly picks bytes
    // 10 to 13, and MSBFirst=0 prints them as 0D 0C 0B 0A.
    for (int i = 0; i < 16; ++i) cid[i] = uint8_t(i);
    struct Case {
        int msb, space, psn;
        const char* line;
    } cases[] = {
        {0, 1, 0, "CID[00000001]:\t0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00 \n"},
        {1, 0, 0, "CID[00000001]:\t000102030405060708090A0B0C0D0E0F\n"},
        {1, 1, 1, "PSN[00000001]:\t0A 0B 0C 0D \n"},
        {0, 0, 1, "PSN[00000001]:\t0D0C0B0A\n"},
    };
    const std::string app = testsupport::ProgramFolder();
    for (const Case& c : cases) {
        fsx::RemoveTree(fsx::Join(app, "log"));
        fsx::MakeDirs(fsx::Join(app, "data"));
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(app, "data/eMMCCfg.ini"),
                                         "[Config]\nMSBFirst=" + std::to_string(c.msb) + "\nDelimiterSpace=" +
                                             std::to_string(c.space) + "\nPSNOnly=" + std::to_string(c.psn) + "\n"));
        CeMMCOption o;
        ASSERT_EQ(o.OpenCIDLog("job"), 0);
        o.LogCID(cid, 16);
        // A count byte, then 17 bytes a response: 16 of CID and one status byte, 1 for OK. The
        // second status, resp[34], stays 0 and gives NG.
        uint8_t resp[1 + 2 * 17] = {2};
        std::memcpy(resp + 1, cid, 16);
        resp[17] = 1;
        std::memcpy(resp + 18, cid, 16);
        o.LogCmdResp(resp, sizeof resp);
        o.LogCmdResp(resp, 20);  // a count beyond the payload: nothing past it
        o.CloseCIDLog();
        EXPECT_EQ(OnlyFile(fsx::Join(app, "log"), "job-CID-"), c.line);
        std::string body(c.line);
        body.pop_back();
        // Characters 3 to 12 are the bracketed number. The response log counts its own lines,
        // starting at 1 although LogCID has already written one.
        const std::string second = body.substr(0, 3) + "[00000002]" + body.substr(13);
        const std::string third = body.substr(0, 3) + "[00000003]" + body.substr(13);
        EXPECT_EQ(OnlyFile(fsx::Join(app, "log/Report"), "job-CMDRESP-"),
                  body + "\t RespStatus: OK\n" + second + "\t RespStatus: NG\n" + third + "\t RespStatus: OK\n");
    }
    // Without the settings file there are no logs.
    fsx::RemoveFile(fsx::Join(app, "data/eMMCCfg.ini"));
    fsx::RemoveTree(fsx::Join(app, "log"));
    CeMMCOption o;
    EXPECT_EQ(o.OpenCIDLog("job"), 0);
    o.LogCID(cid, 16);
    EXPECT_FALSE(fsx::Exists(fsx::Join(app, "log")));
}

// Four sites' jobs write the CID log at once while another site's download opens it again:
// one file for the run, every line whole, every line number once.
TEST(EMMCOption, CIDLogSharedBySitesKeepsEveryLine) {
    const std::string app = testsupport::ProgramFolder();
    fsx::RemoveTree(fsx::Join(app, "log"));
    fsx::MakeDirs(fsx::Join(app, "data"));
    // The blanks between bytes are left to the default; the length check below relies on them,
    // with three characters a byte.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(app, "data/eMMCCfg.ini"), "[Config]\nPSNOnly=0\n"));
    CeMMCOption o;
    ASSERT_EQ(o.OpenCIDLog("run"), 0);
    constexpr int kThreads = 4, kLines = 20000;
    std::vector<std::thread> sites;
    for (int t = 0; t < kThreads; ++t)
        sites.emplace_back([&o, t] {
            uint8_t cid[16] = {};
            cid[0] = uint8_t(t);
            for (int i = 0; i < kLines; ++i) {
                o.LogCID(cid, 16);
                // Opening again under the same name while others write must neither start a second
                // file nor restart the numbering.
                if (t == 0 && i == kLines / 2) o.OpenCIDLog("run");   // a re-download of one site
            }
        });
    for (std::thread& t : sites) t.join();
    o.CloseCIDLog();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(fsx::Join(app, "log")))
        if (e.path().filename().string().rfind("run-CID-", 0) == 0) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(files[0], text));
    std::istringstream in(text);
    std::set<int> numbers;
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        // 15 characters of prefix and 48 of data. Lines torn or run together by concurrent writers
        // would have another length.
        ASSERT_EQ(line.size(), std::string("CID[00000001]:\t").size() + 16 * 3) << line;
        numbers.insert(std::stoi(line.substr(4, 8)));
    }
    EXPECT_EQ(lines, size_t(kThreads * kLines));
    EXPECT_EQ(numbers.size(), size_t(kThreads * kLines));
    EXPECT_EQ(*numbers.rbegin(), kThreads * kLines);
    fsx::RemoveFile(fsx::Join(app, "data/eMMCCfg.ini"));
}

TEST(EMMCOption, ExtCSDConfigFile) {
    CeMMCOption o;
    CSerial out;
    EXPECT_EQ(o.SerializeExtCSDCfg(out), 0);  // no stored file, no file on disk
    CSerial tag;
    tag << std::string("{}");
    ASSERT_EQ(o.SetExtCSDCfg(tag), 0);
    ASSERT_EQ(o.SerializeExtCSDCfg(out), 0);
    // The stored text goes out with a closing zero byte, three bytes in total; the explicit length
    // keeps that zero in the expected string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), std::string("{}\0", 3));
    o.Clear();
    EXPECT_TRUE(o.m_extCSDCfg.empty());
}

}  // namespace

#include "project/emmc/ExtCsdCfg.h"

namespace {

// Addresses from the default table are checked before they index the write flags.
TEST(EMMCOption, ExtCSDDefaultTable) {
    const std::string app = testsupport::ProgramFolder();
    fsx::MakeDirs(fsx::Join(app, "data/eMMC"));
    // Six rows must be dropped: addresses 512 and -1 lie outside the 512 write flags, "162" is
    // text, 4294967296 would wrap to 0 in 32 bits, "12" lacks the 0x prefix and 0x100 does not fit
    // a byte. The second entry repeats the chip and adapter, and the first one wins, so 162 is 5
    // and not 9.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(app, "data/eMMC/extcsd_cfg.json"), R"({"Config":[
        {"ChipName":"KXE8G","Adapter":"BGA153","ExtCSD":[
            {"ByteAddr":179,"Value":"0x48"},{"ByteAddr":167,"Value":"0x1F"},{"ByteAddr":200,"Value":"0x1"},
            {"ByteAddr":512,"Value":"0x1"},{"ByteAddr":-1,"Value":"0x1"},{"ByteAddr":"162","Value":"0x1"},
            {"ByteAddr":4294967296,"Value":"0x1"},{"ByteAddr":162,"Value":"12"},{"ByteAddr":177,"Value":"0x100"},
            {"ByteAddr":162,"Value":"0x5"}]},
        {"ChipName":"KXE8G","Adapter":"BGA153","ExtCSD":[{"ByteAddr":162,"Value":"0x9"}]}]})"));
    CLogMsg log;
    ExtCsdCfg table;
    ASSERT_EQ(table.Load("", log), 0);
    ExtCsdEntry e;
    // The adapter name is compared with case, unlike partition names.
    EXPECT_EQ(table.Find("KXE8G", "bga153", e), 0);
    ASSERT_EQ(table.Find("KXE8G", "BGA153", e), 1);
    ASSERT_EQ(e.regs.size(), 4u);  // 179, 167, 200, 162=5
    ImgDeviceConfig config;
    config.writeFlags[162] = 1;  // already configured: kept
    config.extCSD[EXTCSD_RST_N_FUNCTION] = 7;
    EXPECT_EQ(ConfigExtCSDFromEntry(e, config, log), 0);
    EXPECT_EQ(config.extCSD[EXTCSD_PARTITION_CFG], 0x48);
    EXPECT_EQ(config.extCSD[EXTCSD_WR_REL_SET], 0x1F);
    EXPECT_EQ(config.extCSD[EXTCSD_WR_REL_MARK], 5);
    EXPECT_EQ(config.extCSD[EXTCSD_RST_N_FUNCTION], 7);
    EXPECT_EQ(config.writeFlags[179], 1);
    // Address 200 passed the table checks and is among the four registers, yet it gets no write
    // flag: being loaded is not enough to be configured.
    EXPECT_EQ(config.writeFlags[200], 0);
    EXPECT_EQ(config.flags & 0x100, 0x100u);
}

}  // namespace
