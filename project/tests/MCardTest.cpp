// The eMMC master card's own steps: the ExtCSD configuration from the default table and
// from the NVXML description (with its address checks), the configuration stream, the
// eMMC files of a request, the texts handed to the library, the site choice and the chip
// database question.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/sites/DevMng.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/emmc/MCard.h"
#include "project/tests/EMMCFixture.h"

namespace {

using emmctest::Path;

// Keeps every line with its level.
class Lines : public CLogMsg {
public:
    // A line longer than 2047 characters is cut by the buffer, so an exact comparison in Has could
    // not match it.
    void LogV(int type, const char* format, va_list ap) override {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, ap);
        lines.push_back({type, text});
    }
    // Nothing is shown: the text goes to boxes, where Has and All do not look, and the caller gets
    // 1 as its answer at once.
    int MessageBoxV(unsigned, const char* format, va_list ap) override {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, ap);
        boxes.push_back(text);
        return 1;
    }
    // Level and whole text must both match; a part of a line is not enough.
    bool Has(int level, const std::string& text) const {
        for (const auto& l : lines)
            if (l.first == level && l.second == text) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const auto& l : lines) all += std::to_string(l.first) + " " + l.second + "\n";
        return all;
    }
    std::vector<std::pair<int, std::string>> lines;
    std::vector<std::string> boxes;
};

// Wraps register and partition entries in the smallest document the tests use. An empty argument
// leaves an ExtCSD element without entries.
std::string Nvxml(const std::string& extCSD) {
    return "<?xml version=\"1.0\"?>\n<eMMC>\n<Checksum/>\n<Partitions/>\n<ExtCSD>\n" + extCSD + "</ExtCSD>\n</eMMC>\n";
}

// Each test works on a fresh context whose card record holds a recognisable ExtCSD block. Tests
// write a table or an NVXML file, run the configuration on ctx and then look at cfg, which is the
// context's own configuration, and at log.
class MCardConfig : public ::testing::Test {
protected:
    // Since each byte holds its own index modulo 256, a value taken from the card can be told from
    // one set by the table or the NVXML file: byte 179 reads 179.
    void SetUp() override {
        // The card: block byte j = j, erase group 1, write-protect group 16.
        for (uint32_t j = 0; j < kExtCSDBlockSize; ++j) ctx.image.cardRecord[kCardRecordExtCSDOffset + j] = uint8_t(j);
        // The two group sizes replace the pattern because GPP sizes are divided by their product;
        // 16 * 1 keeps the expected numbers simple.
        ctx.image.cardRecord[kCardRecordExtCSDOffset + EXTCSD_HC_ERASE_GRP_SIZE] = 1;
        ctx.image.cardRecord[kCardRecordExtCSDOffset + EXTCSD_HC_WP_GRP_SIZE] = 16;
        // Chip name and adapter must equal those in the row that WriteTable writes, or the table
        // would hold no entry for this chip.
        ctx.chip.strChipName = "KMC16G";
        ctx.chip.strAdapter = "BGA153-E01";
    }
    // The same file is rewritten on each call, but ctx is not reset, so configuration, error text
    // and log lines carry over from one call to the next within a test.
    int FromNvxml(const std::string& xml) {
        const std::string path = Path("card.nvxml");
        EXPECT_TRUE(fsx::WriteFileAtomic(path, xml));
        return ConfigExtCSDFromNvxml(ctx, path);
    }
    // Writes a table with a single chip row; regs is the inside of its ExtCSD array, JSON objects
    // separated by commas. The function has to return void because ASSERT_TRUE returns from it on
    // failure.
    void WriteTable(const std::string& folder, const std::string& regs) {
        fsx::MakeDirs(fsx::Join(folder, "data/eMMC"));
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(folder, "data/eMMC/extcsd_cfg.json"),
                                         R"({"Config":[{"ChipName":"KMC16G","Adapter":"BGA153-E01","ExtCSD":[)" + regs +
                                             "]}]}"));
    }

    // The order of these three members matters: ctx is initialised with log, and cfg refers into
    // ctx.
    Lines log;
    CMCardContext ctx{log};
    ImgDeviceConfig& cfg = ctx.image.config;
};

TEST_F(MCardConfig, NvxmlStartsFromTheCardAndKeepsEachRegistersFirstValue) {
    const std::string folder = Path("kestro-a");
    WriteTable(folder, R"({"ByteAddr":162,"Value":"0xAA"},{"ByteAddr":179,"Value":"0x08"})");
    // The table goes first, so that the checks below can show which of its values survive the
    // NVXML file.
    ASSERT_EQ(ConfigExtCSDFromDB(ctx, folder), 0);
    ASSERT_EQ(cfg.extCSD[EXTCSD_PARTITION_CFG], 0x08);

    ASSERT_EQ(FromNvxml(Nvxml(R"(<Reg Addr="162" Value="1" Name="RST_N_FUNCTION"/>
<Reg Addr="162" Value="2" Name="RST_N_FUNCTION"/>
<Reg Addr="167" Value="1F" Name="WR_REL_SET"/>
<Reg Addr="53-52" Value="0x1234" Name="EXT_PARTITIONS_ATTRIBUTE"/>
<Reg Addr="139-136" Value="11223344" Name="ENH_START_ADDR"/>
<PartitionSize Name="GPP1" Unit="MBytes" Size="8"/>
<PartitionSize Name="GPP3" Unit="KBytes" Size="2048"/>
<PartitionSize Name="RPMB" Unit="KBytes" Size="512"/>
<PartitionSize Name="BOOT" Unit="MBytes" Size="4"/>
)")),
              0)
        << log.All();
    EXPECT_EQ(cfg.extCSD[EXTCSD_RST_N_FUNCTION], 1);  // the NVXML's first value, not the table's
    // The table had set 0x08 here. The NVXML has no entry for the register, so the byte goes back
    // to the card's value, which equals its index, and its write flag is cleared.
    EXPECT_EQ(cfg.extCSD[EXTCSD_PARTITION_CFG], EXTCSD_PARTITION_CFG);  // the card's byte again
    EXPECT_EQ(cfg.writeFlags[179], 0);
    EXPECT_EQ(cfg.extCSD[EXTCSD_WR_REL_SET], 0x1F);
    EXPECT_EQ(cfg.extCSD[EXTCSD_WR_REL_MARK], 5);
    // A range is stored low byte first: for 53-52, the value 0x1234 puts 0x34 in byte 52 and 0x12
    // in byte 53.
    EXPECT_EQ(cfg.extCSD[EXTCSD_EXT_PARTITIONS_ATTRIBUTE], 0x34);
    EXPECT_EQ(cfg.extCSD[EXTCSD_EXT_PARTITIONS_ATTRIBUTE + 1], 0x12);
    // Values are hexadecimal with or without 0x, so 11223344 puts 0x44 in byte 136 and 0x11 in
    // byte 139.
    EXPECT_EQ(cfg.extCSD[EXTCSD_ENH_START_ADDR], 0x44);
    EXPECT_EQ(cfg.extCSD[EXTCSD_ENH_START_ADDR + 3], 0x11);
    // A range does not get a flag on each of its bytes: here the lowest address is flagged and the
    // highest is not, while for 53-52 the loop below expects the flag on 53.
    EXPECT_EQ(cfg.writeFlags[136], 1);
    EXPECT_EQ(cfg.writeFlags[139], 0);
    EXPECT_EQ(cfg.extCSD[EXTCSD_GPP_SIZE_MULT], 1);  // 8 MB * 2 / (16 * 1)
    // Each GPP size takes three bytes, so GPP3 starts at offset 6. Its 2048 KB are 2 MB, and 2 * 2
    // / 16 is 0 in whole numbers.
    EXPECT_EQ(cfg.extCSD[EXTCSD_GPP_SIZE_MULT + 6], 0);  // GPP3: 2 MB gives 0
    // RPMB and boot sizes count units of 128 KB: 512 / 128 = 4 here, and 4 MB, or 4096 / 128 = 32,
    // for the boot zone.
    EXPECT_EQ(cfg.extCSD[EXTCSD_RPMB_SIZE_MULT], 4);
    EXPECT_EQ(cfg.extCSD[EXTCSD_BOOT_SIZE_MULT], 32);
    // Byte 149 belongs to GPP3 and is flagged although its size came out as 0; byte 146 below
    // belongs to GPP2, which has no entry, and stays clear.
    for (uint32_t a : {162u, 167u, 53u, 143u, 149u, 168u, 226u}) EXPECT_EQ(cfg.writeFlags[a], 1) << a;
    EXPECT_EQ(cfg.writeFlags[146], 0);
    EXPECT_EQ(cfg.flags & 0x100, 0x100u);

    EXPECT_TRUE(log.Has(0, "Config RST_N_FUNCTION[162] as 0x01 automatically")) << log.All();
    EXPECT_FALSE(log.Has(0, "Config RST_N_FUNCTION[162] as 0x02 automatically"));
    EXPECT_TRUE(log.Has(0, "Config EXT_PARTITIONS_ATTRIBUTE[53:52] as 0x1234 automatically"));
    EXPECT_TRUE(log.Has(0, "Config GPP1 Size as 8 MBytes automatically"));
    EXPECT_TRUE(log.Has(0, "Config RPMB Size as 512 KBytes automatically"));
    // The boot size is logged in KBytes whatever unit the entry used, whereas the GPP line keeps
    // the entry's own unit.
    EXPECT_TRUE(log.Has(0, "Config BOOT Size as 4096KBytes automatically"));
}

// An ExtCSD element without entries and an empty path both succeed and change nothing. The return
// to the card's bytes, seen in the test above, therefore must not happen here.
TEST_F(MCardConfig, NvxmlWithoutEntriesLeavesTheTableValues) {
    cfg.writeFlags[162] = 1;
    cfg.extCSD[EXTCSD_RST_N_FUNCTION] = 0xAA;
    EXPECT_EQ(FromNvxml(Nvxml("")), 0);
    EXPECT_EQ(ConfigExtCSDFromNvxml(ctx, ""), 0);
    EXPECT_EQ(cfg.extCSD[EXTCSD_RST_N_FUNCTION], 0xAA);
    EXPECT_EQ(cfg.writeFlags[162], 1);
}

// Each failure: -1 with its text, and nothing past the failing entry is applied.
TEST_F(MCardConfig, NvxmlFailures) {
    // The numeric limits are chosen at or near the edge: 4194304 MB is exactly 2^32 KB, 200 KB is
    // no multiple of 128, and 32768 KB would be 256 boot units where 255 is the maximum.
    const struct {
        std::string xml, error;
    } cases[] = {
        {"<eMMC><ExtCSD>", "Error Happened At Parsing Nvxml["},
        {"<Card><ExtCSD/></Card>", "Can't find eMMC Element"},
        {Nvxml(R"(<PartitionSize Name="GPP1" Unit="GBytes" Size="1"/>)"),
         "ExtCSD ParationSize's Unit[GBytes] is not supported, please check"},
        {Nvxml(R"(<PartitionSize Name="GPP1" Unit="MBytes" Size="8x"/>)"), "ExtCSD Get PartitinSize Failed, Size:8x"},
        {Nvxml(R"(<PartitionSize Name="GPP1" Unit="MBytes" Size="4194304"/>)"),
         "ExtCSD Get PartitinSize Failed, Size:4194304"},  // more KB than a u32 holds
        {Nvxml(R"(<Reg Addr="200" Value="0x1" Name="X"/>)"), "Not Support Addr:200 Value:0x1"},
        {Nvxml(R"(<Reg Addr="x7" Value="0x1" Name="X"/>)"), "Format ExtCSD Reg Addr Failed, Addr:x7"},
        {Nvxml(R"(<Reg Addr="162" Value="0xG1" Name="X"/>)"), "Format ExtCSD Reg Value Failed, Value:0xG1"},
        {Nvxml(R"(<PartitionSize Name="GPP5" Unit="MBytes" Size="8"/>)"),
         "Config ExtCSD PartitionSize [GPP5] is not supported"},
        {Nvxml(R"(<PartitionSize Name="RPMB" Unit="KBytes" Size="200"/>)"),
         "Sorry, the RPMB zone size must be multiple of 128KBytes"},
        {Nvxml(R"(<PartitionSize Name="BOOT" Unit="KBytes" Size="32768"/>)"),
         "Sorry, the maximum size of boot zone is 255x128KBytes"},
    };
    for (const auto& c : cases) {
        // Cleared so that the text of an earlier case cannot satisfy this one.
        ctx.error.clear();
        EXPECT_EQ(FromNvxml(c.xml), -1) << c.xml;
        // Finding the text at position 0 checks only the beginning, which leaves room for details
        // such as the XML parser's own message after the bracket.
        EXPECT_EQ(ctx.error.rfind(c.error, 0), 0u) << c.xml << "\n" << ctx.error;
    }
    // Failures also reach the log at level 2. For the RPMB size the log line differs from the text
    // in ctx.error.
    EXPECT_TRUE(log.Has(2, "Not Support Addr:200 Value:0x1"));
    EXPECT_TRUE(log.Has(2, "Config RMPB Size Failed, Size:200 KBytes"));
}

// Register addresses index the 512 write flags: one that is no ExtCSD byte index is a
// format failure before it reaches them, from either file.
TEST_F(MCardConfig, RegisterAddressesAreCheckedBeforeTheyIndex) {
    // 512 is the first index past the end, 99999999999 does not fit in 32 bits, and 162-600 has
    // one valid and one invalid end. The error must repeat the address text unchanged, also when
    // it is empty.
    for (const char* addr : {"512", "70000", "4294967295", "99999999999", "-3", "162-600", ""}) {
        ctx.error.clear();
        EXPECT_EQ(FromNvxml(Nvxml(std::string("<Reg Addr=\"") + addr + "\" Value=\"1\" Name=\"X\"/>")), -1) << addr;
        EXPECT_EQ(ctx.error, std::string("Format ExtCSD Reg Addr Failed, Addr:") + addr);
    }
    // Address 200 is a register byte the master card does not set: a warning from the
    // table, a failure from the NVXML file.
    const std::string folder = Path("kestro-b");
    // The good entry comes last on purpose: the result 0 and the value in byte 177 show that the
    // two entries before it do not stop the table from being applied.
    WriteTable(folder, R"({"ByteAddr":200,"Value":"0x01"},{"ByteAddr":70000,"Value":"0x01"},{"ByteAddr":177,"Value":"0x02"})");
    // Drops what the loop above left behind, so that the register and the flag bit checked below
    // come from the table.
    cfg = ImgDeviceConfig{};
    EXPECT_EQ(ConfigExtCSDFromDB(ctx, folder), 0);
    EXPECT_TRUE(log.Has(1, "Not Support ByteAddr[200]")) << log.All();
    EXPECT_EQ(cfg.extCSD[EXTCSD_BOOT_BUS_CONDITIONS], 2);
    EXPECT_EQ(cfg.flags & 0x100, 0x100u);
}

TEST_F(MCardConfig, GppNeedsTheCardsGroupSizes) {
    // A zero group size would make the divisor of the GPP size zero, so the entry has to be
    // refused with -1.
    ctx.image.cardRecord[kCardRecordExtCSDOffset + EXTCSD_HC_WP_GRP_SIZE] = 0;
    EXPECT_EQ(FromNvxml(Nvxml(R"(<PartitionSize Name="GPP2" Unit="MBytes" Size="8"/>)")), -1);
    EXPECT_TRUE(log.Has(2, "Config GPP2 Size Failed, Size:8 MBytes")) << log.All();
}

// The stream is 4 bytes of operation, 4 bytes of flags, 211 ExtCSD bytes, 512 write flags and a
// 32-byte key field, 763 bytes in all.
TEST_F(MCardConfig, ConfigurationStream) {
    cfg.flags = 0x1F7;
    cfg.extCSD[0] = 0x11;
    cfg.writeFlags[511] = 1;
    cfg.rpmbKey[0] = 0x77;  // never sent in this flow
    ctx.operation = 0;
    const std::string s = MCardConfigStream(ctx);
    ASSERT_EQ(s.size(), kMCardConfigSize);
    // Building the stream also changes the context: operation goes from 0 to 2, and that value is
    // what the first four bytes carry.
    EXPECT_EQ(ctx.operation, 2u);
    // Both numbers are little-endian, so 0x1F7 becomes F7 01 00 00. The explicit length 8 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(s.substr(0, 8), std::string("\x02\0\0\0\xF7\x01\0\0", 8));
    EXPECT_EQ(uint8_t(s[8]), 0x11);
    EXPECT_EQ(uint8_t(s[8 + 211 + 511]), 1);
    // The key field remains in the stream but is all zero, although rpmbKey was filled above.
    EXPECT_EQ(s.substr(8 + 211 + 512), std::string(32, '\0'));
}

TEST_F(MCardConfig, MakeImageNeedsTheLibraryReady) {
    EXPECT_EQ(MakeImage(ctx, Path("x.emimg"), "{}"), -1);
    EXPECT_TRUE(log.Has(2, "Need to Initialize the Programmer first!"));
}

TEST(MCardRequest, EMMCFilesFromTheParameters) {
    // Only parameters keyed eMMC count, in either spelling. The unknown tag and the unbalanced
    // text are passed over without an error, and the last one does not disturb the NVMBN path
    // already found.
    CreatePara request;
    request.Params = {{"Config", "{NVXML}{not-this.xml}"},
                      {"eMMC", "{NVMBN}{/cards/a.mbn}"},
                      {"emmc", "{NVXML}{/cards/b.nvxml}"},
                      {"eMMC", "{Other}{x}"},
                      {"eMMC", "{NVMBN}{unbalanced"}};
    Lines log;
    std::string nvmbn, nvxml;
    EXPECT_EQ(SetEMMCFiles(request, nvmbn, nvxml, log), 0);
    EXPECT_EQ(nvmbn, "/cards/a.mbn");
    EXPECT_EQ(nvxml, "/cards/b.nvxml");
    EXPECT_TRUE(log.Has(0, "Set NVXML File: /cards/b.nvxml"));
    EXPECT_FALSE(log.Has(0, "No NVXML File Selected"));

    // No file at all is no failure either: the result is 0 and the log says which files were not
    // selected.
    Lines none;
    nvmbn.clear(), nvxml.clear();
    EXPECT_EQ(SetEMMCFiles(CreatePara{}, nvmbn, nvxml, none), 0);
    EXPECT_TRUE(none.Has(0, "No NVMBN File Selected"));
    EXPECT_TRUE(none.Has(0, "No NVXML File Selected"));
}

TEST(MCardRequest, TextsForTheLibrary) {
    Json::Value v;
    Json::Reader reader;
    // Without an NVXML path the image is described by a Files list, with the data loaded at 0 of
    // the USER partition.
    ASSERT_TRUE(reader.parse(MCardImageJson("/d/user.bin", "/d/a.mbn", ""), v));
    EXPECT_EQ(v["Platform"].asString(), "SeperatedBin");
    ASSERT_EQ(v["Files"].size(), 1u);
    EXPECT_EQ(v["Files"][0]["FilePath"].asString(), "/d/user.bin");
    EXPECT_EQ(v["Files"][0]["LoadAddr"].asString(), "0");
    EXPECT_EQ(v["Files"][0]["Partition"].asString(), "USER");
    EXPECT_EQ(v["NVMBN"].asString(), "/d/a.mbn");

    // With an NVXML path the platform changes and the data file moves to BIN. Parsing replaces the
    // old content of v, so the missing Files member is a property of this second text.
    ASSERT_TRUE(reader.parse(MCardImageJson("/d/user.bin", "/d/a.mbn", "/d/c.nvxml"), v));
    EXPECT_EQ(v["Platform"].asString(), "Semtrel");
    EXPECT_EQ(v["BIN"].asString(), "/d/user.bin");
    EXPECT_EQ(v["NVXML"].asString(), "/d/c.nvxml");
    EXPECT_FALSE(v.isMember("Files"));

    ChipInfo chip;
    chip.strChipName = "KMC16G", chip.strChipType = "eMMC", chip.strPackage = "BGA153";
    chip.strManufacture = "Dunmore Memory", chip.strAdapter = "BGA153-E01";
    // The version is written in decimal, the two IDs in upper-case hexadecimal without a prefix:
    // 0x15011 becomes "15011" and 0xE01 becomes "E01".
    chip.nVersion = 3, chip.nDevID = 0x15011, chip.nAdapterValue = 0xE01;
    ASSERT_TRUE(reader.parse(MCardChipJson(chip), v));
    const std::pair<const char*, const char*> members[] = {
        {"Name", "KMC16G"}, {"Type", "eMMC"},  {"Pack", "BGA153"},    {"Manu", "Dunmore Memory"},
        {"Adapter", "BGA153-E01"}, {"Version", "3"}, {"ChipID", "15011"}, {"SkbID", "E01"}};
    for (const auto& [key, value] : members) EXPECT_EQ(v[key].asString(), value) << key;
}

// The device manager is shared by the whole process, so it is reset before and after each test to
// keep connected sites from leaking into others.
class MCardSites : public ::testing::Test {
protected:
    void SetUp() override { ResetDevMng(); }
    void TearDown() override { ResetDevMng(); }
    void Connect(const char* alias) {
        SiteInfo* s = new SiteInfo;
        s->SN = std::string("SN-") + alias;
        s->Alias = alias;
        s->Type = "KX200C";
        ASSERT_EQ(GetDevMng().AppendSite(QUEUE_CONNECTED, s), 0);
    }
};

TEST_F(MCardSites, SiteByAliasOrTheOnlyOne) {
    const std::string ini = Path("data/eMMCCfg.ini");
    // Without the ini file the site name falls back to Site01, which the next check relies on.
    fsx::RemoveFile(ini);
    EXPECT_EQ(GetSiteToMakeMCard(), "Site01");
    EXPECT_EQ(FindMCardSite("Site01"), nullptr);  // none connected
    Connect("Bench-7");
    // No site has the alias Site01, yet the single connected one is taken.
    auto only = FindMCardSite("Site01");
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->Alias.str(), "Bench-7");

    // With two sites connected the choice is ambiguous, so an unmatched alias finds nothing and
    // the automatic run fails with -1.
    Connect("Bench-8");
    Lines log;
    EXPECT_EQ(FindMCardSite(GetSiteToMakeMCard()), nullptr);
    EXPECT_EQ(MakeMCardAuto(CreatePara{}, Path("p.kxp"), &log), -1);

    fsx::MakeDirs(Path("data"));
    // Once the ini file names an alias, that site is found even with several connected.
    ASSERT_TRUE(WriteProfileString(ini, "Config", "SiteToMakeMCard", "Bench-8"));
    auto named = FindMCardSite(GetSiteToMakeMCard());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->SN.str(), "SN-Bench-8");
    fsx::RemoveFile(ini);
}

TEST(MCardChipDb, IsEMMCChip) {
    fsx::MakeDirs(Path("mes"));
    // The chip question is answered from the database under KestroPath for the device type given,
    // so both keys are set before the first call.
    ASSERT_TRUE(WriteProfileString(Path("mes/StdMes.ini"), "Config", "KestroPath",
                                   fsx::Join(testsupport::BuildDir(), "Kestro")));
    ASSERT_TRUE(WriteProfileString(Path("mes/StdMes.ini"), "Config", "DevType", "KX200C"));
    // The value -5 is neither of the two answers, which makes it visible whether the function
    // wrote to the flag.
    int flag = -5;
    EXPECT_EQ(IsEMMCChip("KMC16G", "BGA153-E01", flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(IsEMMCChip("KMC8G", "BGA153-E01", flag), 0);  // program type 1
    EXPECT_EQ(flag, 0);
    flag = -5;
    // The chip is known, but not with this adapter. The lookup fails and leaves the flag as it
    // was.
    EXPECT_EQ(IsEMMCChip("KMC16G", "SOP8-U01", flag), -1);
    EXPECT_EQ(flag, -5);
    fsx::RemoveFile(Path("mes/StdMes.ini"));
}

}  // namespace
