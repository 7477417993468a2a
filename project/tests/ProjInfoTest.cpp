// The loaded project: loading builder-made project files, what a failed or damaged load
// leaves, the serial-number configuration modes, variables and logging, the MES checksum
// check and the FTP road.
#include "project/ProjInfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "devices/MesRecords.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/ChipDb.h"
#include "project/ProjTagReaders.h"
#include "project/StdMesCfg.h"
#include "project/ReportProjectInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjFakes.h"
#include "tests/support/project/ProjectBuilder.h"

namespace fs = std::filesystem;
using projtest::ProjectBuilder;
using testsupport::LogCapture;

namespace {

using projtest::InstallStorageLibrary;

// A literal 0 matches the int overload exactly, so Setting(s, k, 0) writes the number 0 and not a
// null text. ASSERT_TRUE inside a void helper leaves just the helper; the calling test runs on,
// already marked as failed.
void Setting(const char* section, const char* key, int value) {
    ASSERT_TRUE(WriteProfileInt(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), section, key, value));
}
void Setting(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WriteProfileString(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), section, key, value));
}

// The explicit length keeps zero bytes, which a serialized record can hold anywhere.
std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

// The left fold streams the texts in argument order as (((s << a) << b) << c), each as a CString.
// Number and order are the record's layout: a PROJINFO record made from four texts instead of five
// is refused.
template <typename... T>
std::string Texts(const T&... texts) {
    CSerial s;
    (s << ... << CString(texts));
    return Bytes(s);
}

// A buffer of 0x20000 bytes with two regions and a gap: A [0, 0xFFFF], B [0x18000, 0x1FFFF].
const char* kTwoRegions =
    "<BufferMap>"
    "<Region Name=\"A\" Start=\"0x0\" End=\"0xFFFF\" Fill=\"0xFF\"/>"
    "<Region Name=\"B\" Start=\"0x18000\" End=\"0x1FFFF\" Fill=\"0xFF\"/>"
    "</BufferMap>";

// The size 0x20000 is one more than the last address of region B, 0x1FFFF, so both regions of
// kTwoRegions lie inside the chip's buffer.
ChipInfo Chip() {
    ChipInfo c = projtest::SampleChip();
    c.SetBuffSize(0x20000);
    return c;
}

// The OPTION stream of a chip with the main operations Erase, Program, Verify, Blank check.
std::string OptionBytes(uint64_t checksum = 0x1A2B3C, uint32_t ops = 0) {
    CChipOption opt;
    ChipInfo c = Chip();
    // The mask goes in before InitFromChip, which receives the chip as it then stands. With 0 the
    // sample chip's own mask is kept.
    if (ops) c.nOpCfgMask = ops;
    opt.InitFromChip(c);
    // Set after InitFromChip, so that this value is the one serialized. The default 0x1A2B3C is
    // what the MES cases compare with.
    opt.m_bufferChecksum = checksum;
    CSerial s;
    opt.Serialize(s);
    return Bytes(s);
}

// Byte i of a recognisable image.
uint8_t ImageByte(uint64_t i) { return uint8_t((i * 7 + (i >> 8)) & 0xFF); }

// The BUFF block: with `sequential` the two regions back to back (0x18000 bytes), else the
// whole address space (0x20000 bytes, the gap included).
std::string BuffBlock(bool sequential) {
    std::string b;
    if (sequential) {
        for (uint64_t a = 0; a <= 0xFFFF; ++a) b += char(ImageByte(a));
        // Region B follows region A without the gap: address 0x18000 lands at block offset
        // 0x10000. The total is 0x10000 + 0x8000 = 0x18000 bytes.
        for (uint64_t a = 0x18000; a <= 0x1FFFF; ++a) b += char(ImageByte(a));
    } else {
        // Here the block offset equals the address. The gap gets the constant 0x77, so bytes taken
        // from there by mistake do not follow the ImageByte pattern.
        for (uint64_t a = 0; a < 0x20000; ++a) b += char(a >= 0x10000 && a < 0x18000 ? 0x77 : ImageByte(a));
    }
    return b;
}

// Puts the content in a file of the given name and returns its path, the form that
// ProjectBuilder::File is given. The src folder keeps these inputs apart from the project files.
std::string Source(const char* name, const std::string& content) {
    std::string path = fsx::Join(fsx::Join(testsupport::ProgramFolder(), "src"), name);
    fsx::MakeDirs(fsx::DirName(path));
    fsx::WriteFileAtomic(path, content);
    return path;
}

// The gap of the whole-address-space block: written, not buffer data.
const std::vector<std::pair<size_t, size_t>> kGap = {{0x10000, 0x18000}};

// The mandatory records: buffer description, chip record, buffer, options, configuration.
// `gapInCrc` writes the whole-address-space block as earlier writers did, with the gap
// bytes in its CRC.
ProjectBuilder Minimal(bool sequential = true, bool gapInCrc = false) {
    ProjectBuilder b;
    std::string config(CChipSpcBuff::kSize, '\0');
    // Each byte repeats its offset modulo 256, so a single lookup tells whether the block was
    // copied in place: index 1000 must read 0xE8.
    for (size_t i = 0; i < config.size(); ++i) config[i] = char(i & 0xFF);
    // The order matters to tests that patch the file: the directory entries are 0 buffer
    // description, 1 chip, 2 buffer, 3 options, 4 configuration, and the first record a test adds
    // is entry 5. An empty range list lets the CRC run over the whole block; kGap leaves out block
    // bytes 0x10000 to 0x17FFF.
    b.DevType("KX050")
        .Tag(TAG_BUFFCFG, Texts(kTwoRegions))
        .Chip(Chip())
        .Buff(BuffBlock(sequential), sequential || gapInCrc ? std::vector<std::pair<size_t, size_t>>{} : kGap)
        .Tag(TAG_OPTION, OptionBytes())
        .Tag(TAG_CONFIG, config);
    return b;
}

// Gives each test a fresh project wired to fakes. proj is declared last and therefore destroyed
// first, while the log and the fakes it points to still exist.
class ProjInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallStorageLibrary();
        // proj is given plain addresses here, before the first load. A test that swaps a service
        // must keep its replacement alive for as long as loads use it.
        proj.m_Services.pSN = &sn;
        proj.m_Services.pSites = &sites;
        proj.m_Services.pUidLog = &uidlog;
        proj.m_Services.pSecurity = &security;
    }
    // A case that stopped at a failed assertion must not leave its report installed.
    void TearDown() override { SetReportProjectInfo(nullptr); }

    // The stem of the name becomes the project name, so with the default the extracted driver and
    // the serial-number file start with proj_. Loads under the same name overwrite the same
    // project file.
    std::string Path(const char* name = "proj.kxp") {
        std::string dir = fsx::Join(testsupport::ProgramFolder(), "projects");
        fsx::MakeDirs(dir);
        return fsx::Join(dir, name);
    }

    // Returns the load's own code, 0 or negative. A failed write is recorded as a test failure but
    // does not stop the load.
    int Load(const ProjectBuilder& b, const char* name = "proj.kxp") {
        std::string path = Path(name);
        EXPECT_EQ(b.Write(path), 0);
        return proj.LoadProject(CString(path));
    }

    // The vector starts zeroed, so a byte that Read does not deliver compares as 0 and not as
    // leftover memory.
    std::vector<uint8_t> ReadBuffer(uint64_t address, uint64_t n) {
        std::vector<uint8_t> out(n);
        proj.m_Buffer.Read(address, out.data(), n);
        return out;
    }

    // Nothing of a project is left.
    void ExpectEmpty() {
        // Records of many kinds are looked at because a load can fail after some of them were
        // filled; what was read before the stop has to be gone too.
        EXPECT_FALSE(proj.IsLoaded());
        EXPECT_TRUE(proj.m_strProjPath.IsEmpty());
        EXPECT_EQ(proj.m_ChipData.m_ChipInfo, ChipInfo());
        EXPECT_TRUE(proj.m_ChipOption.m_ops.empty());
        EXPECT_EQ(proj.m_SpcBuff.m_bPresent, 0u);
        EXPECT_TRUE(proj.m_Reader.m_Directory.empty());
        EXPECT_TRUE(proj.m_Buffer.GetConfigText().IsEmpty());
        EXPECT_EQ(proj.m_FactoryMode.m_bConfigured, 0);
        EXPECT_EQ(proj.m_SecurityCfg.nFlag, 0u);
        EXPECT_EQ(proj.m_nGang8, 0);
        for (int k = 0; k < CHIPFILE_COUNT; ++k) EXPECT_TRUE(proj.m_ChipFiles.GetFile(k).IsEmpty()) << k;
    }

    LogCapture log;
    projtest::FakeSNProvider sn;
    projtest::FakeProjSites sites;
    projtest::FakeUidLog uidlog;
    projtest::FakeSecuritySolution security;
    CProjInfo proj;
};

}  // namespace

// One load of a project with many optional records on top of Minimal. Values set in the records
// are then looked for in the members of CProjInfo, in the extracted files, in the log and in the
// fakes, and Clear has to undo the load.
TEST_F(ProjInfoTest, FullProjectFillsEveryRecord) {
    ProjectBuilder b = Minimal();
    CSysCfg sys;
    sys.m_strFirmwareMin = "1.0";
    sys.m_strFirmwareMax = "9.9";
    // A distinctive stamp: the security record must show the same one after the load, although
    // Secure(7) is given no stamp.
    sys.m_nStamp = 0x1122334455667788ull;
    CFactoryMode factory;
    factory.m_nOpFlags = CHIPOP_PROGRAM;
    CreatePara para;
    para.strFuncMode = "Program";
    para.nQuantity = 500;
    CChipDrvTime time;
    time.m_entries[0].value = 77;
    CSerial timeStream;
    time.Serialize(timeStream);
    CChipDrvVoltage volt;
    volt.m_entries[1].value = 330;
    CSerial voltStream;
    volt.Serialize(voltStream);
    // File takes the path of a source file, Tag the bytes themselves. The literal "\x01\0\0\0"
    // needs its explicit length 4, or it would end at the first zero byte; that record is 272 + 4
    // + 8 + 8 + 211 + 32 + 1 = 536 bytes long. The MULTIFILESINFO entry is what brings the
    // NANDIMPORTS text along.
    b.File(TAG_ALOGFILE, Source("spinor.ko", "driver bytes"))
        .File(TAG_FPGAFILE, Source("f1.bin", "fpga bytes"))
        .File(TAG_APPFILE, Source("app.bin", "app bytes"))
        .File(TAG_FPGAFILEG8, Source("f8.bin", "gang8 bytes"))
        .Tag(TAG_ALVBUFF, "ALVF-map")
        .Tag(TAG_DRVTIME, Bytes(timeStream))
        .Tag(TAG_DRVVOLTAGE, Bytes(voltStream))
        .System(sys)
        .Factory(factory)
        .Secure(7)
        .Tag(TAG_PROJINFO, Texts("V2.1", "2026-01-05", "Ann", "my project", "PC-7"))
        .Tag(TAG_CFGINFO, "Chip: KX25Q64\n*hidden line\nlast line without LF")
        .Creation(para)
        .Tag(TAG_CHECKSUMEXT, std::string(R"({"ChecksumToShow":[{"Name":"CRC","Value":"12AB"}]})") + '\0')
        .Tag(TAG_DRVFEATURES, Texts(R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4,"SecuritySolution":"TPM"})"))
        .Tag(TAG_EMMCOPTION, std::string(272, '\0') + std::string("\x01\0\0\0", 4) + std::string(8 + 8 + 211 + 32 + 1, '\0'))
        .Tag(TAG_MULTIFILESINFO, "imports")
        .Tag(TAG_NANDIMPORTS, R"({"Platform":"P1","NandFileImports":[{"FileAttr":"Boot","FileName":"a.bin"}]})");

    // The file name supplies the project name "full", which prefixes the extracted driver and FPGA
    // files and is what the UID log is opened with.
    ASSERT_EQ(Load(b, "full.kxp"), 0);
    EXPECT_TRUE(log.Contains("Load Project Successfully"));
    EXPECT_EQ(proj.m_strProjName, "full");
    EXPECT_EQ(proj.m_strProjPath, CString(Path("full.kxp")));
    EXPECT_EQ(proj.GetProjDevType(), "KX050");
    EXPECT_EQ(proj.m_ChipData.m_ChipInfo, Chip());
    EXPECT_EQ(proj.m_ChipOption.m_bufferChecksum, 0x1A2B3Cu);
    EXPECT_FALSE(proj.m_ChipOption.m_ops.empty());
    EXPECT_EQ(proj.m_SpcBuff.m_bPresent, 1u);
    EXPECT_EQ(proj.m_SpcBuff.m_block[1000], uint8_t(1000 & 0xFF));
    EXPECT_EQ(proj.m_DrvTime.m_bPresent, 1u);
    EXPECT_EQ(proj.m_DrvTime.m_entries[0].value, 77);
    EXPECT_EQ(proj.m_DrvVoltage.m_entries[1].value, 330);
    EXPECT_EQ(proj.m_SysCfg.m_strFirmwareMax, "9.9");
    EXPECT_EQ(proj.m_SecurityCfg.nFlag, 1u);
    EXPECT_EQ(proj.m_SecurityCfg.nSecurityValue, 7u);
    EXPECT_EQ(proj.m_SecurityCfg.nStamp, sys.m_nStamp);  // the system record's stamp
    EXPECT_EQ(proj.m_FactoryMode.m_bConfigured, 1);
    // The factory record stores operation flags; the getter turns the program flag into the
    // matching command.
    EXPECT_EQ(proj.GetFactoryModeCmd(), int(CMD_PROGRAM));
    EXPECT_EQ(proj.m_BuildInfo.strAuthor, "Ann");
    EXPECT_EQ(proj.m_BuildInfo.strBuildOn, "PC-7");
    EXPECT_EQ(proj.m_CreatePara.nQuantity, 500u);
    EXPECT_EQ(proj.m_ChecksumExt.enabled, 1);
    EXPECT_EQ(proj.m_nGang8, 1);
    EXPECT_EQ(proj.m_bEMMC, 1);
    EXPECT_EQ(proj.m_Buffer.GetConfigText(), kTwoRegions);
    EXPECT_EQ(sn.chipName, "KX25Q64");

    // The chip files are extracted under the private temporary folder as <project>_<name>.
    const std::string tmp = fsx::ProcessTempFolder();
    // The application file is the exception to the naming: app.bin goes in and burn.app comes out,
    // without the project prefix.
    const struct { int kind; const char* name; const char* content; } files[] = {
        {CHIPFILE_DRIVER, "full_spinor.ko", "driver bytes"},
        {CHIPFILE_FPGA, "full_f1.bin", "fpga bytes"},
        {CHIPFILE_FPGA_G8, "full_f8.bin", "gang8 bytes"},
        {CHIPFILE_APP, "burn.app", "app bytes"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(proj.m_ChipFiles.GetFile(f.kind), CString(fsx::Join(tmp, f.name)));
        std::string content;
        EXPECT_TRUE(fsx::ReadFile(fsx::Join(tmp, f.name), content)) << f.name;
        EXPECT_EQ(content, f.content);
    }

    // Logged lines of the records.
    for (const char* line : {"Selected device : Acme KX25Q64 [AD-SOP8]", "Project Author : Ann",
                             "Project Build on : PC-7", "Quantity Number : 500", "Function Mode : Program",
                             "Checksum Extend Information :", "[CRC:12AB]", "NAND Platform: P1",
                             "This Is A Project With Factory Mode Function Configured",
                             "The setting of uid  is from project file", "UID Print Enable, Mode:2, SwapEn:Yes, SwapByte:4",
                             "*hidden line"})
        EXPECT_TRUE(log.Contains(line)) << line;
    // A line of the configuration text counts once an LF ends it. The remainder after the last LF
    // reaches neither the log nor the kept lines.
    EXPECT_FALSE(log.Contains("last line without LF"));
    // Configuration lines starting with '*' stay in the project log only.
    CString kept;
    proj.m_SysLog.JoinLines(kept);
    EXPECT_EQ(kept, "Chip: KX25Q64\n");
    // The driver features switch the UID log on with UIDEn 1, so it is opened, once, and under the
    // project's name.
    EXPECT_EQ(uidlog.opened, std::vector<std::string>{"full"});
    EXPECT_EQ(security.chip, "KX25Q64");
    EXPECT_EQ(security.solution, "TPM");
    EXPECT_EQ(sites.clears, 1);

    // Clearing deletes what was extracted, and forgets the operation window's command.
    proj.m_nOperationCmd = CMD_PROGRAM;
    proj.Clear();
    ExpectEmpty();
    EXPECT_EQ(proj.m_nOperationCmd.load(), 0u);
    for (const auto& f : files) EXPECT_FALSE(fsx::Exists(fsx::Join(tmp, f.name))) << f.name;
    // A lower bound, so the test does not fix how often a load or a clearing unloads the serial
    // numbers.
    EXPECT_GE(sn.unloads, 1);
}

// Both layouts have to give the same buffer contents at the region addresses, and the CRC decides
// which changed bytes are noticed.
TEST_F(ProjInfoTest, BufferRegionsInBothBlockLayouts) {
    const std::string regionBytes = BuffBlock(true);
    // Worked out here from the region bytes alone, 0x10000 of A followed by 0x8000 of B. Both
    // layouts must record this value when the gap is left out.
    const uint32_t regionCrc = Crc32Buffer(regionBytes.size(), regionBytes.data());
    const struct { const char* name; bool sequential, gapInCrc; } cases[] = {
        {"regions back to back", true, false},
        {"whole address space", false, false},
        {"whole address space, CRC of an earlier writer over the gap too", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path();
        ASSERT_EQ(Minimal(c.sequential, c.gapInCrc).Write(path), 0);
        // What the writer records is what the reader checks: the region bytes in order.
        if (!c.gapInCrc) {
            // In a directory entry the block's file offset is at +0, the tag at +10 and the CRC at
            // +11. The earlier-writer case is skipped because its CRC runs over 0x20000 bytes, gap
            // included.
            EXPECT_EQ(projtest::GetU32(projtest::ReadAll(path), projtest::EntryPos(2) + 11), regionCrc);
        }
        ASSERT_EQ(proj.LoadProject(CString(path)), 0);
        // The buffer spans the address space of 0x20000 bytes in either layout, even when the
        // block holds just 0x18000.
        EXPECT_EQ(proj.m_Buffer.GetSize(), 0x20000u);
        // The second region comes from block offset 0x10000 (back to back) or 0x18000.
        for (uint64_t a : {uint64_t(0), uint64_t(0x1234), uint64_t(0xFFFF), uint64_t(0x18000), uint64_t(0x1FFFF)})
            EXPECT_EQ(ReadBuffer(a, 1)[0], ImageByte(a)) << std::hex << a;
    }

    // A changed region byte fails either CRC; a changed gap byte only the earlier one.
    for (const bool gapInCrc : {false, true}) {
        // In the whole-address-space block offsets equal addresses: 0x18010 lies in region B,
        // 0x10010 in the gap. Three of the four combinations end in -38; the gap byte under a CRC
        // that leaves the gap out ends in 0.
        for (const size_t at : {size_t(0x18010), size_t(0x10010)}) {
            SCOPED_TRACE(testing::Message() << "gap in CRC " << gapInCrc << ", byte 0x" << std::hex << at);
            const std::string path = Path();
            ASSERT_EQ(Minimal(false, gapInCrc).Write(path), 0);
            std::string bytes = projtest::ReadAll(path);
            // The entry's first field gives the block's place in the file. XOR with a value other
            // than 0 is certain to change the byte.
            bytes[projtest::GetU32(bytes, projtest::EntryPos(2)) + at] ^= 0x5A;
            projtest::WriteAll(path, bytes);
            // Testing the upper bound is enough, as both offsets lie above region A's end at
            // 0xFFFF.
            const bool inGap = at < 0x18000;
            EXPECT_EQ(proj.LoadProject(CString(path)), inGap && !gapInCrc ? 0 : -38);
        }
    }
}

TEST_F(ProjInfoTest, BuffChecksum) {
    const std::string path = Path();
    ASSERT_EQ(Minimal().Write(path), 0);
    std::string bytes = projtest::ReadAll(path);
    const size_t buffEntry = projtest::EntryPos(2);  // 36, 9, then BUFF
    ASSERT_EQ(uint8_t(bytes[buffEntry + 10]), TAG_BUFF);
    const uint32_t offset = projtest::GetU32(bytes, buffEntry);
    // Offset 0x100 lies in region A, so the CRC covers the byte. The header and the directory stay
    // intact.
    bytes[offset + 0x100] ^= 0x5A;

    // With the block's CRC, one changed byte fails the load after the checksum line.
    projtest::WriteAll(path, bytes);
    EXPECT_EQ(proj.LoadProject(CString(path)), -38);
    EXPECT_TRUE(log.Contains("Data Buffer Internal Checksum Compare Error, Desired:0x"));
    ExpectEmpty();

    // A CRC of 0 means the block is not checked.
    projtest::PutU32(bytes, buffEntry + 11, 0);
    // The damaged byte is still in place. A changed directory entry needs no FixHeaderChecksum,
    // unlike the entry count, which is part of the header.
    projtest::WriteAll(path, bytes);
    ASSERT_EQ(proj.LoadProject(CString(path)), 0);
    // The damage arrives as stored: ImageByte(0x100) is 0x01, and 0x01 ^ 0x5A = 0x5B.
    EXPECT_EQ(ReadBuffer(0x100, 1)[0], uint8_t(ImageByte(0x100) ^ 0x5A));
}

// A buffer of several times the copy's ring of transfer buffers, ending in a part-filled
// one: every byte arrives, and the CRC, taken beside the copy, covers the first, a middle
// and the last byte.
TEST_F(ProjInfoTest, LargeBufferIsCopiedWholeAndChecked) {
    // 9 MiB plus 12345 bytes, 9449529 in all, so the copy does not end on a round block boundary.
    const size_t size = (9 << 20) + 12345;
    ChipInfo chip = projtest::SampleChip();
    chip.SetBuffSize(size);
    std::string image(size, '\0');
    // ImageByte alone repeats every 0x10000 bytes, so a transfer buffer that landed in another's
    // place could go unseen. XOR with i >> 16, which runs from 0 to 144 here, makes each 64 KiB
    // stretch differ from the others.
    for (size_t i = 0; i < size; ++i) image[i] = char(ImageByte(i) ^ (i >> 16));
    ProjectBuilder b;
    // There is no buffer description, so the buffer simply takes the chip's size, and BUFF is
    // directory entry 1 instead of 2.
    b.Chip(chip).Buff(image).Tag(TAG_OPTION, OptionBytes()).Tag(TAG_CONFIG, std::string(1024, '\0'));
    const std::string path = Path();
    ASSERT_EQ(b.Write(path), 0);
    ASSERT_EQ(proj.LoadProject(CString(path)), 0);
    ASSERT_EQ(proj.m_Buffer.GetSize(), size);
    const std::vector<uint8_t> back = ReadBuffer(0, size);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), reinterpret_cast<const uint8_t*>(image.data())));

    const std::string bytes = projtest::ReadAll(path);
    const uint32_t offset = projtest::GetU32(bytes, projtest::EntryPos(1));
    // Guards the entry number used above: a bit flipped at a wrong file offset would not test the
    // buffer's CRC.
    ASSERT_EQ(bytes.substr(offset, 64), image.substr(0, 64)) << "the block is the second entry";
    // Bytes 0, 4724771 and 9449528: the beginning, the middle and the part-filled end of the copy.
    for (const size_t at : {size_t(0), size / 2 + 7, size - 1}) {
        SCOPED_TRACE(at);
        // Each round must produce the checksum line itself, not find the one from the round
        // before.
        log.Clear();
        std::string changed = bytes;
        // One flipped bit is the smallest possible change, and a CRC detects any single-bit error.
        changed[offset + at] ^= 0x01;
        projtest::WriteAll(path, changed);
        EXPECT_EQ(proj.LoadProject(CString(path)), -38);
        EXPECT_TRUE(log.Contains("Data Buffer Internal Checksum Compare Error, Desired:0x"));
    }
}

TEST_F(ProjInfoTest, BuffBlockShorterThanItsRegionsFailsTheLoad) {
    // Back to back, the second region finds only 0x1000 of its 0x8000 bytes.
    ProjectBuilder b;
    // Region A uses up 0x10000 of the 0x11000 bytes, which leaves the 0x1000 that the log line
    // gives as RealRead.
    b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(Chip()).Buff(BuffBlock(true).substr(0, 0x11000))
        .Tag(TAG_OPTION, OptionBytes()).Tag(TAG_CONFIG, std::string(1024, '\0'));
    EXPECT_EQ(Load(b), -38);
    EXPECT_TRUE(log.Contains("Read Data Buffer From Project Failed, BufferAddr=0x18000,SizeToRead=0x8000,RealRead=0x1000"));
    ExpectEmpty();
}

TEST_F(ProjInfoTest, ManyEntriesOnOneBlockReadItOnce) {
    // A thousand entries naming one 64 KiB driver-file block, and a thousand file-import
    // entries that each bring the NAND import text (another 64 KiB block) along: each block
    // is read once, so the load reads no more block bytes than the file holds.
    constexpr size_t kMany = 1000;
    const std::string driver(0x10000, 'D');
    // The JSON is padded to over 64 KiB by its Pad member, so reading it again would show clearly
    // in the byte count.
    const std::string nand = R"({"Platform":"P1","NandFileImports":[],"Pad":")" + std::string(0x10000, 'p') + "\"}";
    ProjectBuilder b = Minimal();
    // Reserves directory room for the 5 records of Minimal, the 3 added here and 2000 copies, so
    // that entries can be filled in later without moving a block.
    b.Reserve(8 + 2 * kMany)
        .File(TAG_ALOGFILE, Source("spinor.ko", driver))
        .Tag(TAG_MULTIFILESINFO, "imports")
        .Tag(TAG_NANDIMPORTS, nand);
    const std::string path = Path();
    ASSERT_EQ(b.Write(path), 0);
    std::string bytes = projtest::ReadAll(path);
    // The entry count is at header offset 4. This check and the next two confirm the positions
    // that the copying below relies on.
    ASSERT_EQ(projtest::GetU32(bytes, 4), 8u);
    ASSERT_EQ(uint8_t(bytes[projtest::EntryPos(5) + 10]), TAG_ALOGFILE);
    ASSERT_EQ(uint8_t(bytes[projtest::EntryPos(6) + 10]), TAG_MULTIFILESINFO);
    // Even i copies entry 5, the driver file, and odd i copies entry 6, the imports, into slots 8
    // to 2007. An entry copied whole names the same block with the same CRC.
    for (size_t i = 0; i < 2 * kMany; ++i)
        bytes.replace(projtest::EntryPos(8 + i), kTagEntrySize, bytes.substr(projtest::EntryPos(5 + i % 2), kTagEntrySize));
    projtest::PutU32(bytes, 4, uint32_t(8 + 2 * kMany));
    // The count in the header has changed, and a header whose checksum does not fit is refused
    // with -10.
    projtest::FixHeaderChecksum(bytes);
    projtest::WriteAll(path, bytes);

    ASSERT_EQ(proj.LoadProject(CString(path)), 0);
    EXPECT_EQ(proj.m_Reader.m_Directory.size(), 8 + 2 * kMany);
    // Reading the driver block anew for each of its 1001 entries would take over 65 million bytes,
    // far more than the file has.
    EXPECT_LE(proj.m_Reader.m_nBytesRead, bytes.size());
    std::string extracted;
    ASSERT_TRUE(fsx::ReadFile(proj.m_ChipFiles.GetFile(CHIPFILE_DRIVER).str(), extracted));
    EXPECT_EQ(extracted, driver);
    const auto lines = log.Lines();
    // The 1001 import entries must lead to a single report of the NAND text, so the text is not
    // only read once but also logged once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("NAND Platform: P1") != std::string::npos; }),
              1);
}

TEST_F(ProjInfoTest, MissingFixedTags) {
    // Without the buffer description the project still loads, with a buffer of the chip's size.
    ProjectBuilder noCfg;
    // One fill value is enough here: finding it at the last address, 0x1FFFF, shows that the
    // buffer covers the chip's size although no region says so.
    noCfg.Chip(Chip()).Buff(std::string(0x20000, '\x11')).Tag(TAG_OPTION, OptionBytes()).Tag(TAG_CONFIG, std::string(1024, '\0'));
    ASSERT_EQ(Load(noCfg), 0);
    EXPECT_TRUE(log.Contains("Buffer Information Can't Find"));
    EXPECT_TRUE(log.Contains("But It Will Not Affect You If You Insist On Using This Project"));
    EXPECT_EQ(ReadBuffer(0x1FFFF, 1)[0], 0x11);

    // Each row leaves out one mandatory record and keeps the other three; the buffer description
    // is written throughout.
    const struct { const char* name; bool chip, buff, option, config; } cases[] = {
        {"no chip record", false, true, true, true},
        {"no buffer", true, false, true, true},
        {"no options", true, true, false, true},
        {"no configuration block", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectBuilder b;
        b.Tag(TAG_BUFFCFG, Texts(kTwoRegions));
        if (c.chip) b.Chip(Chip());
        if (c.buff) b.Buff(BuffBlock(true));
        if (c.option) b.Tag(TAG_OPTION, OptionBytes());
        if (c.config) b.Tag(TAG_CONFIG, std::string(1024, '\0'));
        EXPECT_EQ(Load(b), -12);
        // In the first round proj still held the project loaded above, so this also shows that a
        // refused load drops the earlier project.
        ExpectEmpty();
    }
}

TEST_F(ProjInfoTest, DriverRecordsOfAnotherVersionFailTheLoad) {
    // A project made with timing or voltage settings this program cannot read would
    // otherwise load without them, and the programmer would run its driver's defaults.
    struct Case {
        // For the timing record, versions on either side of the expected 2 are tried: a newer
        // record is refused just like an older one.
        uint8_t tag;
        uint32_t version;
        const char* line;
    } const cases[] = {
        {TAG_DRVTIME, 1, "DRVTIME Version=1 Not Support, Expected 2"},
        {TAG_DRVTIME, 3, "DRVTIME Version=3 Not Support, Expected 2"},
        {TAG_DRVVOLTAGE, 2, "DRVVOLTAGE Version=2 Not Support, Expected 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Something must be loaded beforehand, or ExpectEmpty would hold without any clearing.
        ASSERT_EQ(Load(Minimal(), "good.kxp"), 0);
        ProjectBuilder b = Minimal();
        // The version is the record's first 32-bit word. The 11 * 12 = 132 bytes after it give the
        // record a body, so it is not just a bare version.
        b.Tag(c.tag, projtest::U32(c.version) + std::string(11 * 12, '\x05'));
        log.Clear();
        EXPECT_EQ(Load(b, "other.kxp"), -38);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_TRUE(log.Contains("Load Project Failed"));
        ExpectEmpty();
    }
}

TEST_F(ProjInfoTest, DamagedFilesFailWithTheirCodeAndLeaveNothing) {
    // extra adds records before the file is written, so the builder gives them proper entries;
    // damage alters the finished bytes, which the builder no longer sees. An empty std::function
    // tests as false and is skipped.
    struct Case {
        const char* name;
        int code;
        std::function<void(std::string&)> damage;  // on the bytes of the minimal project
        std::function<void(ProjectBuilder&)> extra;  // or more records
    };
    // Finds a directory entry by its tag byte at +10 and returns the entry's position. The scan
    // has no end condition, so the tag has to be present, as TAG_OPTION is in a Minimal project.
    const auto entry = [](std::string& bytes, uint8_t tag) -> size_t {
        for (size_t i = 0;; ++i) {
            if (uint8_t(bytes[projtest::EntryPos(i) + 10]) == tag) return projtest::EntryPos(i);
        }
    };
    // The codes tell the stages apart: -8 to -11 for the file's header and extent, -14 for a block
    // that does not match its CRC, -38 for a record that was read but cannot be used.
    const Case cases[] = {
        {"shorter than a header", -8, [](std::string& b) { b.resize(40); }, nullptr},
        {"not a project", -9, [](std::string& b) { b[0] = 'X'; }, nullptr},
        {"header checksum", -10, [](std::string& b) { b[20] ^= 1; }, nullptr},
        {"block beyond the end", -11, [](std::string& b) { b.resize(b.size() - 100); }, nullptr},
        {"block CRC", -14, [&](std::string& b) { b[projtest::GetU32(b, entry(b, TAG_OPTION)) + 3] ^= 1; }, nullptr},
        {"SECURE of 8 bytes", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_SECURE, std::string(8, '\1')); }},
        {"PROJINFO of four texts", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_PROJINFO, Texts("a", "b", "c", "d")); }},
        {"SYSTEM cut short", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_SYSTEM, Texts("1.0")); }},
        {"driver timing cut short", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_DRVTIME, projtest::U32(CChipDrvTime::kVersion)); }},
        {"creation parameters cut short", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_CREATEPARA, "x"); }},
        {"checksum extension not JSON", -38, nullptr, [](ProjectBuilder& b) { b.Tag(TAG_CHECKSUMEXT, "{oops"); }},
        {"unknown must-know tag", -38,
         [](std::string& b) {
             // The SECURE entry becomes an unknown tag that must be known.
             size_t pos = projtest::EntryPos(5);
             // SECURE is the first record after Minimal's five, hence entry 5. Byte 10 of an entry
             // is the tag and byte 27 the flags. The block itself is not touched, so the tag is
             // what is refused.
             b[pos + 10] = char(77);
             b[pos + 27] = char(kTagFlagMustKnow);
         },
         [](ProjectBuilder& b) { b.Tag(TAG_SECURE, projtest::U32(1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good project first: the failed load must not leave any of it either.
        ASSERT_EQ(Load(Minimal(), "good.kxp"), 0);
        ASSERT_TRUE(proj.IsLoaded());
        ProjectBuilder b = Minimal();
        // Order matters: the extra records must be in the builder before Write, while the damage
        // has to come after it.
        if (c.extra) c.extra(b);
        const std::string path = Path("bad.kxp");
        ASSERT_EQ(b.Write(path), 0);
        if (c.damage) {
            std::string bytes = projtest::ReadAll(path);
            c.damage(bytes);
            projtest::WriteAll(path, bytes);
        }
        // Drops the lines of the good load and of the case before, so the failure line has to come
        // from this load.
        log.Clear();
        EXPECT_EQ(proj.LoadProject(CString(path)), c.code);
        EXPECT_TRUE(log.Contains("Load Project Failed"));
        ExpectEmpty();
    }

    // A missing file: the two open-error lines and -7.
    log.Clear();
    EXPECT_EQ(proj.LoadProject(CString(Path("missing.kxp"))), -7);
    EXPECT_TRUE(log.Contains("Open Project Error, ProjName="));
    EXPECT_TRUE(log.Contains("ErrMsg="));
    ExpectEmpty();

    // A FIFO is not opened (the open would wait for a writer for ever): -7 with the reason.
    const std::string fifo = Path("pipe.kxp");
    // Mode 0600 lets the test's own user open the pipe, so missing permission cannot be the reason
    // for the -7.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    log.Clear();
    // Runs on another thread, so that a blocking open can be noticed here instead of hanging the
    // test.
    auto load = std::async(std::launch::async, [&] { return proj.LoadProject(CString(fifo)); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked open go, so that the test ends with its failure.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds if a reader is waiting in its own open, and
        // thereby releases that reader; with no reader it returns -1. Without it, load.get() below
        // would never return from a blocked load.
        ADD_FAILURE() << "the load of a FIFO blocks";
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(load.get(), -7);
    EXPECT_TRUE(log.Contains("not a regular file"));
    ExpectEmpty();
}

TEST_F(ProjInfoTest, ConfigurationBlockOfAnotherLengthIsMarkedButNotFilled) {
    ProjectBuilder b;
    // The block is longer than 1000 bytes, since the full project reads its byte 1000. The 0x55
    // fill would show a partial copy, as byte 0 is expected to stay 0.
    b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(Chip()).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
        .Tag(TAG_CONFIG, std::string(1000, '\x55'));
    ASSERT_EQ(Load(b), 0);
    EXPECT_EQ(proj.m_SpcBuff.m_bPresent, 1u);
    EXPECT_EQ(proj.m_SpcBuff.m_block[0], 0);
}

TEST_F(ProjInfoTest, ChipFilesAreExtractedOnlyUnderPlainNames) {
    // A chip record naming a file outside the temporary folder fails the load.
    for (const char* name : {"../evil.ko", "sub/drv.ko", "..", "a\\b.ko"}) {
        SCOPED_TRACE(name);
        ChipInfo chip = Chip();
        chip.strAlgoFile = name;
        ProjectBuilder b;
        b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
            .Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_ALOGFILE, "code");
        // A refused name fails the whole load, in contrast to the write error below, which is
        // logged while the project loads.
        EXPECT_EQ(Load(b), -38);
        EXPECT_TRUE(log.Contains("Chip File Name Refused"));
        ExpectEmpty();
    }
    EXPECT_FALSE(fsx::Exists(fsx::Join(fsx::ProgramFolder(), "evil.ko")));

    // A file that cannot be written is only logged: the project loads, and no file is
    // there for a download to send (it fails for want of it).
    const std::string blocker = fsx::Join(fsx::ProcessTempFolder(), "proj_spinor.ko");
    // Puts a folder with an entry in it at the very path the driver would be extracted to, project
    // proj plus spinor.ko. A file cannot be written there whatever rights the user has.
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(blocker, "x")));
    ProjectBuilder b = Minimal();
    b.Tag(TAG_ALOGFILE, "code");
    EXPECT_EQ(Load(b), 0);
    EXPECT_TRUE(log.Contains("SaveTmp File Error Name=" + blocker));
    // IsFile and not Exists, because the path does exist, as the folder made above.
    EXPECT_FALSE(fsx::IsFile(proj.m_ChipFiles.GetFile(CHIPFILE_DRIVER).str()));
    // The folder would get in the way of another load that extracts its driver as proj_spinor.ko.
    fsx::RemoveTree(blocker);

    // A file tag whose file the chip record does not name: not used, the project loads.
    ChipInfo chip = Chip();
    // With this name empty the tag's bytes have nowhere to go. Unlike a refused name, that does
    // not fail the load.
    chip.strFPGAFile = "";
    ProjectBuilder c;
    c.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
        .Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_FPGAFILE, "fpga");
    EXPECT_EQ(Load(c), 0);
    EXPECT_TRUE(log.Contains("Tag[17] Carries A File The Chip Record Does Not Name, It Is Not Used"));
    EXPECT_TRUE(proj.m_ChipFiles.GetFile(CHIPFILE_FPGA).IsEmpty());
}

TEST_F(ProjInfoTest, PasswordAndConnectedDeviceType) {
    // Returns whatever answer holds at the time, so one object serves the wrong and the right
    // password in turn.
    struct Inputer : CPasswdInputer {
        CString answer;
        CString GetPasswd() override { return answer; }
    } inputer;
    ProjectBuilder b = Minimal();
    b.Password("123456");
    // No inputer is set yet, so there is no one to ask and the protected project is refused.
    EXPECT_EQ(Load(b), -38);
    EXPECT_TRUE(log.Contains("Project Has Password, Need Password Inputer"));
    // The reader holds a raw pointer to a local object, so it is set back to null below, before
    // the object goes.
    proj.m_Reader.m_pPasswdInputer = &inputer;
    inputer.answer = "654321";
    EXPECT_EQ(Load(b), -38);
    EXPECT_TRUE(log.Contains("Project Password Is Incorrect"));
    inputer.answer = "123456";
    EXPECT_EQ(Load(b), 0);

    // Mend: a wrong password keeps the project loaded before and tells the operator.
    ASSERT_EQ(Load(Minimal(), "keep.kxp"), 0);
    struct Asked : IPrompt {
        int Ask(unsigned, const std::string& text) override {
            Texts.push_back(text);
            return IDOK;
        }
        std::vector<std::string> Texts;
    } prompt;
    // The prompt is installed globally but is a local object, so it is taken out again straight
    // after the load.
    SetPrompt(&prompt);
    inputer.answer = "654321";
    EXPECT_EQ(Load(b, "locked.kxp"), -38);
    SetPrompt(nullptr);
    // Unlike the failed loads that are checked with ExpectEmpty, a wrong password must not cost
    // the earlier project: the name is still keep, not locked.
    EXPECT_EQ(proj.m_strProjName, "keep");
    EXPECT_TRUE(proj.IsLoaded());
    ASSERT_EQ(prompt.Texts.size(), 1u);
    // rfind(text, 0) can match at position 0 alone, which makes it a starts-with test.
    EXPECT_EQ(prompt.Texts[0].rfind("Project Password Is Incorrect", 0), 0u);
    EXPECT_NE(prompt.Texts[0].find("the project loaded before stays loaded"), std::string::npos);
    proj.m_Reader.m_pPasswdInputer = nullptr;

    // The project's device type must suit the site connected first (KX100 runs KX050 projects).
    sites.connectedType = "KX100";
    EXPECT_EQ(Load(Minimal()), 0);
    sites.connectedType = "KX200";
    EXPECT_EQ(Load(Minimal()), -38);
    EXPECT_TRUE(log.Contains("Sorry, Project Is Suit For KX050, But The Site Type Which Had Connected Is KX200"));
    // With KX200 still connected, the same load passes once matching is switched off in the
    // settings.
    Setting("Project", "MatchDevTypeEn", 0);
    EXPECT_EQ(Load(Minimal()), 0);
}

TEST_F(ProjInfoTest, ChipLookupForTemplates) {
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "mes")));
    // The ini file has to exist before cfg.Load reads it. KestroPath leads the lookup to the
    // folder prepared in the build directory.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini"),
                                     "[Config]\nKestroPath=" + fsx::Join(testsupport::BuildDir(), "Kestro") +
                                         "\nDevType=KX100\n"));
    StdMesCfg cfg;
    cfg.Load();
    ChipInfo db;
    // The expected record comes from a lookup with the same chip name and adapter, so the test
    // does not depend on the figures in the database.
    ASSERT_EQ(GetChipInfo(cfg, "KM25Q80", "SOP8-U01", db), 0);
    for (const char* chipName : {"KM25Q80", "NOSUCHCHIP"}) {
        SCOPED_TRACE(chipName);
        ChipInfo chip = Chip();
        chip.strChipName = chipName;
        chip.strAdapter = "SOP8-U01";
        // Cleared, so the sector size compared below has to come from the database.
        chip.nSectorSize = 0;
        ProjectBuilder b;
        b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip);
        const std::string path = Path("template.kxp");
        ASSERT_EQ(b.Write(path), 0);
        // LoadProject would refuse this file with -12, because the template has no buffer, options
        // or configuration. The head and the directory are therefore read by hand, in that order,
        // and the chip record's reader is called for entry 1, which follows the buffer
        // description.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        proj.Clear();
        // LoadProject takes the name from the file; as it is not involved here, the name is set by
        // hand.
        proj.m_strProjName = "template";
        ASSERT_EQ(proj.m_Reader.ReadProjectHead(f, proj.m_Header), 0);
        ASSERT_EQ(proj.m_Reader.ReadDirectory(f, proj.m_Header), 0);
        const int r = ReadChipDataTag(f, proj, 1);
        std::fclose(f);
        if (std::string(chipName) == "KM25Q80") {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(proj.m_ChipData.m_ChipInfo.nSectorSize, db.nSectorSize);
            EXPECT_TRUE(log.Contains(CString::Formatted("SetSectorSize: 0x%X", unsigned(db.nSectorSize)).str()));
        } else {
            EXPECT_EQ(r, -1);
        }
    }
}

TEST_F(ProjInfoTest, ProjectNameIsTheFileStem) {
    // The dot in the folder's name must not be taken for the start of an extension: the stem is a,
    // not v1.
    const std::string dir = fsx::Join(testsupport::ProgramFolder(), "v1.2");
    fsx::MakeDirs(dir);
    const std::string path = fsx::Join(dir, "a.kxp");
    ASSERT_EQ(Minimal().Write(path), 0);
    ASSERT_EQ(proj.LoadProject(CString(path)), 0);
    EXPECT_EQ(proj.m_strProjName, "a");
    EXPECT_EQ(proj.GetVariable("$PRJNAME"), "a");
    EXPECT_EQ(proj.GetVariable("$PRJPATH"), CString(dir));
    CString text("$PRJPATH/$PRJNAME.txt");
    // Expands in place. The dot after $PRJNAME ends the variable's name, so .txt stays as it is.
    proj.ExpandVariables(text);
    EXPECT_EQ(text, CString(dir + "/a.txt"));
    // An unknown variable is empty (and entered).
    EXPECT_EQ(proj.GetVariable("$NOPE"), "");
}

// SNCfgInProjectHandle decides what happens to a serial-number configuration inside a project: 0
// refuses the project, 1 keeps the configuration as it is, 2 converts it to an SNC file, loads
// that and binds a generator.
TEST_F(ProjInfoTest, SerialNumberConfigurationModes) {
    CChipSN cfg;
    cfg.m_kind = SNCFG_STEP;
    cfg.m_stepValue = 1000;
    CSerial s;
    cfg.Serialize(s);
    const std::string snBytes = Bytes(s);
    // The configuration is in the project in either case; snAllowed controls whether the chip's
    // mask permits serial numbers.
    const auto project = [&](bool snAllowed) {
        ChipInfo chip = Chip();
        if (snAllowed) chip.nOpCfgMask |= CHIPOP_SNALLOWED;
        ProjectBuilder b;
        b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
            .Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_SNCFG, snBytes);
        return b;
    };

    Setting("SNCfg", "SNCfgInProjectHandle", 0);
    EXPECT_EQ(Load(project(true)), -38);
    EXPECT_TRUE(log.Contains("Project Include SN Config, It Is Not Allow To Load Project Like This"));
    ExpectEmpty();

    Setting("SNCfg", "SNCfgInProjectHandle", 1);
    ASSERT_EQ(Load(project(true)), 0);
    EXPECT_TRUE(log.Contains("It Will Not Work Well When More Than One Sites Connected"));
    EXPECT_EQ(proj.m_ChipSN.m_kind, uint32_t(SNCFG_STEP));
    // Mode 1 leaves the provider's conversion alone, which is why the kind is still STEP.
    EXPECT_TRUE(sn.convertedTo.empty());

    Setting("SNCfg", "SNCfgInProjectHandle", 2);
    // Mode 2 needs the chip's permission. The log line says that the driver in the project does
    // not support programming serial numbers.
    EXPECT_EQ(Load(project(false)), -38);
    EXPECT_TRUE(log.Contains("工程中的驱动不支持序列号烧录"));

    log.Clear();
    ASSERT_EQ(Load(project(true)), 0);
    // The numbering's file outlives the process, keyed by the project's name and record.
    const std::string snc = sn.convertedTo;
    const std::string folder = fsx::Join(fsx::ProgramFolder(), "tools/sndatafile") + "/proj_";
    EXPECT_EQ(snc.rfind(folder, 0), 0u) << snc;
    // An ends-with test: from the last _SNAuto.snc to the end of the path there must be exactly
    // its 11 characters.
    EXPECT_EQ(snc.size() - snc.rfind("_SNAuto.snc"), std::string("_SNAuto.snc").size()) << snc;
    EXPECT_EQ(sn.loadedFile, snc);
    EXPECT_EQ(sn.generatorLoads, 1);
    EXPECT_TRUE(log.Contains("Save SNC File Pass : " + snc));
    EXPECT_TRUE(log.Contains("Load SNC File Pass"));
    // The configuration question goes to the prompt; without an operator it is logged.
    EXPECT_TRUE(log.Contains("Question without an operator"));
    // After the conversion the numbers come from the SNC file and its generator, so the project's
    // own configuration is expected to be reset to NONE.
    EXPECT_EQ(proj.m_ChipSN.m_kind, uint32_t(SNCFG_NONE));

    // Failures of the conversion road.
    const struct { const char* name; bool convert, load, generator, ctrls; int code; const char* line; } fails[] = {
        {"conversion", false, true, true, true, -38, "Save SNC File Fail"},
        {"loading the SNC file", true, false, true, true, -38, "Load SNC File Failed"},
        {"binding the generator", true, true, false, true, -1, "Load SN Generator Failed"},
        {"collecting the generator's values", true, true, true, false, -38, "Save SN Generator Values Failed"},
    };
    // Each row lets one step fail while the others pass: conversion, loading, generator, values.
    // The provider's four flags are set anew in every round, so no failure carries over to the
    // next. A failed binding returns -1, the other three -38.
    for (const auto& f : fails) {
        SCOPED_TRACE(f.name);
        fsx::RemoveFile(snc);   // a progress file there is resumed, not converted again
        sn.convertOk = f.convert;
        sn.loadOk = f.load;
        sn.generatorOk = f.generator;
        sn.ctrlsOk = f.ctrls;
        EXPECT_EQ(Load(project(true)), f.code);
        EXPECT_TRUE(log.Contains(f.line));
        ExpectEmpty();
    }
}

TEST_F(ProjInfoTest, SerialNumberConfigurationOfAnUnknownKindFailsTheLoad) {
    ChipInfo chip = Chip();
    // Serial numbers are permitted for this chip, so a missing permission cannot be the reason for
    // the failure.
    chip.nOpCfgMask |= CHIPOP_SNALLOWED;
    ProjectBuilder b;
    b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
        .Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_SNCFG, projtest::U32(7) + "settings");
    EXPECT_EQ(Load(b), -38);
    EXPECT_TRUE(log.Contains("Project SN Config Kind=7 Is Not Known, Its Serial Numbers Cannot Be Made"));
    ExpectEmpty();
}

TEST_F(ProjInfoTest, SncModeProjectNamesItsFile) {
    CChipSN cfg;
    cfg.m_kind = SNCFG_SNC;
    CSerial s;
    cfg.Serialize(s);
    // Pairs the same SNC-kind configuration with varying TAG_SNCINFO text, from which the load
    // takes the path of the SNC file.
    const auto project = [&](const std::string& sncInfo) {
        ChipInfo chip = Chip();
        chip.nOpCfgMask |= CHIPOP_SNALLOWED;
        ProjectBuilder b;
        b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(chip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
            .Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_SNCFG, Bytes(s)).Tag(TAG_SNCINFO, sncInfo);
        return b;
    };
    sn.convertOk = false;  // nothing to convert: the SNC file is named by the project
    ASSERT_EQ(Load(project(R"({"SelectDestPath":"/data/run.snc"})")), 0);
    EXPECT_TRUE(log.Contains("This is SNC Mode"));
    EXPECT_EQ(sn.sncModePath, "/data/run.snc");

    // Text that parses but names no path gets a line of its own, different from the one for text
    // that is not JSON.
    EXPECT_EQ(Load(project(R"({"SelectDestPath":""})")), -1);
    EXPECT_TRUE(log.Contains("Parse File SncDestPath Information Failed"));
    EXPECT_EQ(Load(project("not json")), -1);
    EXPECT_TRUE(log.Contains("Parse File TAG_SNCINFO Information Failed"));
    // Path and JSON are good this time, so the -1 is the provider's own failure making the load
    // fail.
    sn.sncModeResult = -1;
    EXPECT_EQ(Load(project(R"({"SelectDestPath":"/data/run.snc"})")), -1);
}

TEST_F(ProjInfoTest, DeeplyNestedJsonIsAParseFailure) {
    // The checked-in inputs, each in every tag that carries JSON and in a remote chip-VID
    // record: refused as text that does not parse, with that failure's line.
    const std::string dir = fsx::Join(testsupport::SourceDir(), "testdata/json-nesting");
    std::vector<std::string> inputs;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json") inputs.push_back(e.path().string());
    // A folder without inputs would let the loops below pass without testing anything.
    ASSERT_GE(inputs.size(), 4u) << dir;

    CChipSN sncMode;
    sncMode.m_kind = SNCFG_SNC;
    CSerial sncStream;
    sncMode.Serialize(sncStream);
    sn.convertOk = false;
    ChipInfo snChip = Chip();
    snChip.nOpCfgMask |= CHIPOP_SNALLOWED;
    Setting("SysLog", "SysLogEnable", 1);

    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::string json;
        ASSERT_TRUE(fsx::ReadFile(input, json));
        // Built inside the loop because the lambdas refer to the current json. The same parse
        // failure has two outcomes: the checksum extension and the SNC information fail the load,
        // the NAND imports and the driver features do not.
        const struct {
            const char* name;
            std::function<void(ProjectBuilder&)> add;
            int result;
            const char* line;  // null: none is logged
        } cases[] = {
            {"checksum extension", [&](ProjectBuilder& b) { b.Tag(TAG_CHECKSUMEXT, json + '\0'); }, -38,
             "Parse Checksum Extend Information Failed"},
            {"NAND imports", [&](ProjectBuilder& b) { b.Tag(TAG_MULTIFILESINFO, "imports").Tag(TAG_NANDIMPORTS, json); },
             0, "Parse File Imported Information Failed"},
            {"SNC information", [&](ProjectBuilder& b) { b.Tag(TAG_SNCFG, Bytes(sncStream)).Tag(TAG_SNCINFO, json); },
             -1, "Parse File TAG_SNCINFO Information Failed"},
            {"driver features", [&](ProjectBuilder& b) { b.Tag(TAG_DRVFEATURES, Texts(json.c_str())); }, 0, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            log.Clear();
            ProjectBuilder b;
            b.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(snChip).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes())
                .Tag(TAG_CONFIG, std::string(1024, '\0'));
            c.add(b);
            EXPECT_EQ(Load(b), c.result);
            // The driver-features row has no line to look for; it is judged by the load's result
            // and by UID support staying 0.
            if (c.line) {
                EXPECT_TRUE(log.Contains(c.line));
            }
            EXPECT_EQ(proj.m_DrvFeatures.IsUIDSupported(), 0);
        }
        // A refused remote record must not leave a value behind for a site either.
        EXPECT_EQ(proj.SetChipVID(json.c_str()), -1);
        EXPECT_EQ(proj.GetChipVID("SITE-A"), "");
    }
}

TEST_F(ProjInfoTest, LogDropsOverlongTexts) {
    log.Clear();
    // Too long means dropped, not cut: 3000 characters give -3 and no line from either call.
    EXPECT_EQ(proj.Log(LOG_NORMAL, "%s", std::string(3000, 'x').c_str()), -3);
    EXPECT_EQ(proj.MessageBox(MB_OK, "%s", std::string(3000, 'x').c_str()), -3);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(proj.Log(LOG_NORMAL, "%s", "short"), 0);
    EXPECT_TRUE(log.Contains("short"));
}

TEST_F(ProjInfoTest, MesChecksumCheck) {
    Setting("MES", "MESEn", 1);
    // The project's checksum is 0x1A2B3C, the default of OptionBytes. Letter case and a closing H
    // make no difference: 1A2B3CH, 1a2b3ch and 1A2B3C are the same number. For the kind "Other"
    // nothing is compared, so junk passes.
    const struct { const char* kind; const char* text; int code; } cases[] = {
        {"Excel MES", "1A2B3CH", 0},
        {"Excel MES", "1a2b3ch", 0},
        {"Excel MES", "1A2B3DH", -38},
        {"Excel MES", "1A2B3C", 0},      // the digits are what is compared
        {"Excel MES", "", -38},          // no digits: 0, which is not the checksum
        {"Excel MES", "XYZH", -38},
        {"Ambrel", "1A2B3CH", 0},
        {"Ambrel", "0H", -38},
        {"Veltra", "", -38},             // without the Veltra object
        {"Other", "junk", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.text);
        Setting("MES", "MESManu", c.kind);
        // Both fields get the same text; the MESManu setting decides which of them is compared.
        proj.m_MES.ExcelChecksum = c.text;
        proj.m_MES.AmbrelChecksum = c.text;
        EXPECT_EQ(Load(Minimal()), c.code);
        if (c.code) {
            EXPECT_TRUE(proj.m_MES.ExcelChecksum == c.text);  // the MES record stays
        }
    }
    // The two lines read: checksum mismatch, 0x1A2B3C in the file, and in the database 0x1A2B3D
    // or, for a text that gives no number, 0x0.
    EXPECT_TRUE(log.Contains("校验码不匹配，文件中的校验码为0x1A2B3C,数据库中的为0x1A2B3D"));
    EXPECT_TRUE(log.Contains("校验码不匹配，文件中的校验码为0x1A2B3C,数据库中的为0x0"));

    // A text that does not read as a number passes only when the project's checksum is 0.
    Setting("MES", "MESManu", "Excel MES");
    proj.m_MES.ExcelChecksum = "XYZH";
    ProjectBuilder zero;
    // XYZH reads as 0, which equals the checksum that OptionBytes(0) writes.
    zero.Tag(TAG_BUFFCFG, Texts(kTwoRegions)).Chip(Chip()).Buff(BuffBlock(true)).Tag(TAG_OPTION, OptionBytes(0))
        .Tag(TAG_CONFIG, std::string(1024, '\0'));
    EXPECT_EQ(Load(zero), 0);

    class Veltra : public CMESVeltra {
    public:
        // The upper half is all ones; cut to 32 bits the value is 0x001A2B3C, equal to the
        // project's checksum.
        uint64_t GetRecordChecksum() const override { return 0xFFFFFFFF001A2B3Cull; }
    } veltra;
    Setting("MES", "MESManu", "Veltra");
    proj.m_pMESVeltra = &veltra;
    EXPECT_EQ(Load(Minimal()), 0);  // the low 32 bits are compared
}

TEST_F(ProjInfoTest, SystemEventsOfLoadsAndClosing) {
    struct Report : IReportProjectInfo {
        std::string BuildProjectInfoJson(const char* id) override { return std::string(R"({"ProjectID":")") + id + "\"}"; }
        std::string BuildTaskDoneJson(const char* id, const char*, const char* flag) override {
            return std::string(R"({"ProjectID":")") + id + R"(","Finish":")" + flag + "\"}";
        }
    } report;
    // Installed globally although it is a local object, so it has to be removed before the test
    // returns.
    SetReportProjectInfo(&report);
    // Has to be set before the load whose events are to be written.
    Setting("SysLog", "SysLogEnable", 1);
    ASSERT_EQ(Load(Minimal(), "one.kxp"), 0);
    const CString id = proj.m_strProjectId;
    EXPECT_FALSE(id.IsEmpty());
    // Kept now, because the next load replaces the path with that of its own event file.
    const std::string first = proj.m_SysLog.GetFilePath().str();
    EXPECT_NE(first.find("SysLog_one_"), std::string::npos) << first;

    // Replacing the project writes its task-done event; a failed load still writes its
    // project-load event, into the event file of the new load.
    EXPECT_EQ(proj.LoadProject(CString(Path("missing.kxp"))), -7);
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(first, text));
    // Both events belong to the first project's file, with the event of its loading ahead of the
    // one for its end.
    const size_t load = text.find("LOADPROJECT"), done = text.find("TASKDONE");
    ASSERT_NE(load, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(load, done);
    // The blanks around the colon are not in the text that BuildTaskDoneJson returns, so the event
    // is written in a formatting of its own and not copied byte for byte.
    EXPECT_NE(text.find(R"("Finish" : "ChangeKxp")"), std::string::npos) << text;
    EXPECT_NE(text.find(id.str()), std::string::npos);
    // Even the load of a missing file starts an event file of its own.
    ASSERT_NE(proj.m_SysLog.GetFilePath().str(), first);
    ASSERT_TRUE(fsx::ReadFile(proj.m_SysLog.GetFilePath().str(), text));
    EXPECT_NE(text.find("LOADPROJECT"), std::string::npos);
    SetReportProjectInfo(nullptr);
}

TEST_F(ProjInfoTest, NewMainLogForEachReplacingProject) {
    // Gives the run a main log first, so that the path after each load can be compared with it.
    ASSERT_EQ(OpenRunMainLog(&proj.m_Logger, &log), 0);
    const std::string runLog = GetMainLogPath().str();
    Setting("Log", "CreateNewLogWhenLoadProj", 1);
    ASSERT_EQ(Load(Minimal(), "one.kxp"), 0);
    EXPECT_EQ(GetMainLogPath().str(), runLog);  // the first load of a run keeps the run's log
    ASSERT_EQ(Load(Minimal(), "two.kxp"), 0);
    const std::string second = GetMainLogPath().str();
    EXPECT_NE(second, runLog);
    // The new log carries the name of the project being loaded, not of the one it replaces.
    EXPECT_NE(fsx::BaseName(second).find("log_two_"), std::string::npos) << second;
    Setting("Log", "CreateNewLogWhenLoadProj", 0);
    ASSERT_EQ(Load(Minimal(), "three.kxp"), 0);
    // With the setting off, the log started for two.kxp stays in use; there is no return to the
    // run's first one.
    EXPECT_EQ(GetMainLogPath().str(), second);
}

TEST_F(ProjInfoTest, FactoryModeLineGoesWhereTheOtherLoadLinesGo) {
    ASSERT_EQ(OpenRunMainLog(&proj.m_Logger, &log), 0);
    const std::string mainLog = GetMainLogPath().str();
    CFactoryMode factory;
    factory.m_nOpFlags = CHIPOP_PROGRAM;
    ProjectBuilder b = Minimal();
    b.Factory(factory);
    // With the project logger's file lines off, no load line reaches the main log file,
    // the factory-mode line included; the view sees them all.
    proj.m_Logger.EnableLog(0);
    ASSERT_EQ(Load(b), 0);
    proj.m_Logger.EnableLog(1);
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(mainLog, text));
    // (The file holds the lines as HTML, blanks included: single words are looked for.)
    for (const char* word : {"Loading", "Factory"}) {
        // Absent from the file but present in the view: the second check shows that the line was
        // produced at all.
        EXPECT_EQ(text.find(word), std::string::npos) << word;
        EXPECT_TRUE(log.Contains(word)) << word;
    }
    EXPECT_TRUE(log.Contains("This Is A Project With Factory Mode Function Configured"));
}

TEST_F(ProjInfoTest, ReportOnClose) {
    struct Report : IReportProjectInfo {
        int saves = 0;
        int answer = 0;
        // answer picks success or failure. The path is filled in either way, since the failure
        // line shows it too.
        int SaveReport(const char* name, int, int, int, CString& path) override {
            ++saves;
            path = CString("/r/") + name + ".html";
            return answer;
        }
    } report;
    SetReportProjectInfo(&report);
    Setting("Log", "ReportAutoSave", 1);
    Setting("Log", "SaveAdapterInfo", 1);
    ASSERT_EQ(Load(Minimal(), "one.kxp"), 0);
    EXPECT_EQ(report.saves, 0);  // nothing was loaded before
    // The report is saved on replacement and belongs to the project being closed: loading two
    // writes one.html.
    ASSERT_EQ(Load(Minimal(), "two.kxp"), 0);
    EXPECT_EQ(report.saves, 1);
    EXPECT_TRUE(log.Contains("Save Report Pass   /r/one.html"));
    EXPECT_EQ(sites.adapterSaves, 1);

    // Mend: a report that cannot be saved is told to the operator, not only logged.
    struct Asked : IPrompt {
        int Ask(unsigned style, const std::string& text) override {
            Texts.push_back({style, text});
            return IDOK;
        }
        std::vector<std::pair<unsigned, std::string>> Texts;
    } prompt;
    SetPrompt(&prompt);
    report.answer = -1;
    // A report for two that cannot be saved does not keep three from loading.
    ASSERT_EQ(Load(Minimal(), "three.kxp"), 0);
    SetPrompt(nullptr);
    EXPECT_TRUE(log.Contains("Save Report Fail   /r/two.html"));
    ASSERT_EQ(prompt.Texts.size(), 1u);
    // 0xF0 masks the icon bits of a message-box style, so other bits, such as those for the
    // buttons, do not affect the comparison.
    EXPECT_EQ(prompt.Texts[0].first & 0xF0u, unsigned(MB_ICONERROR));
    EXPECT_NE(prompt.Texts[0].second.find("Save Report Fail   /r/two.html"), std::string::npos);
    report.answer = 0;

    // At program exit with autosave off nothing is logged.
    Setting("Log", "ReportAutoSave", 0);
    log.Clear();
    // The argument decides whether a switched-off autosave is mentioned: false stays silent, true
    // logs it.
    proj.SaveReportOnClose(false);
    EXPECT_TRUE(log.Lines().empty());
    proj.SaveReportOnClose(true);
    EXPECT_TRUE(log.Contains("Report AutoSave Is Not Enabled"));
    SetReportProjectInfo(nullptr);
}

TEST_F(ProjInfoTest, UidLogComesFromTheSettingsWhenTheProjectHasNone) {
    ProjectBuilder b = Minimal();
    // UIDSupport without UIDEn leaves the choice open in the project, so UIDEn in the ini file
    // decides.
    b.Tag(TAG_DRVFEATURES, Texts(R"({"UIDSupport":1})"));
    Setting("UID", "UIDEn", 0);
    ASSERT_EQ(Load(b), 0);
    EXPECT_TRUE(log.Contains("The setting of uid  is from ini file"));
    // Support alone does not open the UID log while the setting is 0.
    EXPECT_TRUE(uidlog.opened.empty());
    Setting("UID", "UIDEn", 1);
    ASSERT_EQ(Load(b), 0);
    EXPECT_EQ(uidlog.opened, std::vector<std::string>{"proj"});
}

TEST_F(ProjInfoTest, FailingSecuritySolutionOnlyLogs) {
    ProjectBuilder b = Minimal();
    b.Tag(TAG_DRVFEATURES, Texts(R"({"SecuritySolution":"SE"})"));
    // The failure reaches the log and goes no further: the load still returns 0.
    security.initOk = false;
    ASSERT_EQ(Load(b), 0);
    EXPECT_TRUE(log.Contains(" execute the security solution of  \"SE\" failed"));
}

TEST_F(ProjInfoTest, LoadFromFtp) {
    const std::string path = Path("remote.kxp");
    ASSERT_EQ(Minimal().Write(path), 0);
    std::string content = projtest::ReadAll(path);
    struct Reader : IFtpReader {
        std::string* content;
        std::string* asked;
        // Accepts just the host of the good URL. The -5 for the other one shows that the host was
        // taken from the URL and that the reader's code is passed on.
        int Connect(const FtpPara& p) override { return p.Host == "127.0.0.1" ? 0 : -5; }
        int GetFile(const char* remote, std::string& data) override {
            *asked = remote;
            // Copies from the test's string, so shortening that string later changes what the next
            // download delivers.
            data = *content;
            return 0;
        }
        void Close() override {}
    };
    std::string asked;
    // The factory captures this test's locals by reference, which is why it is removed at the end
    // of the test.
    SetFtpReaderFactory([&] {
        auto r = std::make_unique<Reader>();
        r->content = &content;
        r->asked = &asked;
        return std::unique_ptr<IFtpReader>(std::move(r));
    });
    const int clears = sites.clears;
    ASSERT_EQ(proj.LoadProjectFromFtp("ftp://u:pw@127.0.0.1:21/lines/A/remote.kxp"), 0);
    // The remote path is what follows host and port, leading slash included.
    EXPECT_EQ(asked, "/lines/A/remote.kxp");
    // The connected sites forget their project, so the next initialisation downloads it.
    EXPECT_EQ(sites.clears, clears + 1);
    EXPECT_EQ(proj.m_strProjName, "remote");
    // For a remote project the path variable is the folder on the server, not that of a local
    // copy.
    EXPECT_EQ(proj.GetVariable("$PRJPATH"), "/lines/A");
    EXPECT_EQ(ReadBuffer(0x18000, 1)[0], ImageByte(0x18000));

    EXPECT_EQ(proj.LoadProjectFromFtp("ftp://u:pw@127.0.0.2:21/x.kxp"), -5);
    // A connection that fails costs the project loaded before, just as a failed local load does.
    ExpectEmpty();
    // 60 bytes are less than a header, so the load fails with the same -8 that a short local file
    // gets.
    content.resize(60);
    EXPECT_EQ(proj.LoadProjectFromFtp("ftp://u:pw@127.0.0.1:21/x.kxp"), -8);
    ExpectEmpty();
    EXPECT_TRUE(log.Contains("Load Project Failed"));
    SetFtpReaderFactory(nullptr);
}

TEST_F(ProjInfoTest, RemoteQueryDuringALoadWaitsBoundedly) {
    // The device manager is told to forget its projects while the load holds the data lock:
    // a remote query made then waits at most the bound and answers "no project".
    struct Sites : projtest::FakeProjSites {
        CProjInfo* proj = nullptr;
        // Starts at a value that neither outcome gives, so a query that never ran would be
        // noticed.
        int answer = 1;
        void ClearSitesProjectInfo() override {
            // The query needs a thread of its own, as this one belongs to the load, which holds
            // the lock. join keeps the load waiting for the answer, so without a bound on the
            // query's wait the two would block each other for good.
            std::thread remote([this] {
                CSerial s;
                answer = proj->GetProjectInfo(s);
            });
            remote.join();
        }
    } busy;
    busy.proj = &proj;
    proj.m_Services.pSites = &busy;
    // A short bound keeps the test quick, because the query has to wait it out in full.
    proj.m_nLockWaitMs = 20;
    ASSERT_EQ(Load(Minimal()), 0);
    EXPECT_EQ(busy.answer, -38);
    CSerial s;
    // Once the load has let go of the lock, the same query succeeds.
    EXPECT_EQ(proj.GetProjectInfo(s), 0);
}

TEST(ProjInfoDriverFiles, DescriptionAndLibraryOfTheDriver) {
    CProjInfo proj;
    // The mixed case matters: the description is looked for as SpiNor.xml with the case kept, the
    // library as libspinor.so in lower case.
    proj.m_ChipData.m_ChipInfo.strAlgoFile = "SpiNor.ko";
    EXPECT_EQ(proj.GetDriverXmlPath(), "");  // in neither folder
    const std::string bin = fsx::Join(fsx::ProgramFolder(), "bin");
    fsx::MakeDirs(bin);
    fsx::WriteFileAtomic(fsx::Join(bin, "SpiNor.xml"), "<x/>");
    // Placeholder contents are enough, as the test asks for the paths and loads neither file.
    fsx::WriteFileAtomic(fsx::Join(bin, "libspinor.so"), "elf");
    EXPECT_EQ(proj.GetDriverXmlPath(), CString(fsx::Join(bin, "SpiNor.xml")));
    EXPECT_EQ(proj.GetDriverDllPath(), CString(fsx::Join(bin, "libspinor.so")));
    // The private temporary folder comes first.
    const std::string tmp = fsx::Join(fsx::ProcessTempFolder(), "SpiNor.xml");
    fsx::WriteFileAtomic(tmp, "<y/>");
    EXPECT_EQ(proj.GetDriverXmlPath(), CString(tmp));
    // Only the driver's base name is used: a folder in it leads nowhere else.
    proj.m_ChipData.m_ChipInfo.strAlgoFile = "../../elsewhere/SpiNor.ko";
    EXPECT_EQ(proj.GetDriverXmlPath(), CString(tmp));
}

TEST(ProjInfoGlobal, OneObjectResettableByTests) {
    CProjInfo& a = ProjInfo();
    a.SetVariables("$X", "1");
    EXPECT_EQ(&ProjInfo(), &a);
    ResetProjInfo();
    // Asks ProjInfo() again instead of using a, so the check does not depend on whether the reset
    // keeps or replaces the object.
    EXPECT_EQ(ProjInfo().GetVariable("$X"), "");
}

TEST(ProjTagReaders, BufferPatches) {
    InstallStorageLibrary();
    CProjInfo proj;
    ASSERT_EQ(proj.m_Buffer.Init(0x1000), 0);
    CSerial s;
    // Layout of the stream: a 32-bit count, then for each patch a 64-bit address, a 32-bit length
    // and the bytes. The first patch puts 3 bytes at 0x10.
    s << uint32_t(2) << uint64_t(0x10) << uint32_t(3);
    s.SerialInBuff(3, "abc");
    // The length field and the bytes that follow agree on 257, so the patch is well formed and
    // refused for its length alone.
    s << uint64_t(0x20) << uint32_t(257);
    s.SerialInBuff(257, std::string(257, 'z').data());
    // Patches are written as they are read, with no check of the whole stream beforehand, so a
    // caller that gets -1 is left with a partly patched buffer.
    EXPECT_EQ(ApplyBufferPatches(proj, s), -1);  // the second patch is too long
    std::vector<uint8_t> out(3);
    proj.m_Buffer.Read(0x10, out.data(), 3);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");  // the first stays written
}
