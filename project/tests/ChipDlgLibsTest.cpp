// The option and driver-configuration libraries' system side: the chip-information
// callbacks over a programmer-software folder (copied from the generated one, with the
// driver-side files each case needs), the Config project parameters, the configuration
// block, and binding the libraries by their exported names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ChipDlgLibs.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::LogCapture;

namespace {

// A buffer that remembers what was written where.
class MapBuffer : public IDataBuffer {
public:
    // Bytes never written have no entry here, so comparing the whole map with an expected one also
    // proves that no other address was touched.
    std::map<uint64_t, uint8_t> bytes;
    int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) override {
        // Looks the address up with count() first, because operator[] alone would insert a zero
        // entry and a mere read would then show up as a write in the map.
        for (uint64_t i = 0; i < length; ++i) dest[i] = bytes.count(address + i) ? bytes[address + i] : 0xFF;
        return int64_t(length);
    }
    int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) override {
        for (uint64_t i = 0; i < length; ++i) bytes[address + i] = src[i];
        return int64_t(length);
    }
    int Init(uint64_t) override { return 0; }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int* result) override {
        if (result) *result = -1;
        return nullptr;
    }
    uint64_t GetSize() override { return 1 << 20; }
    int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }
};

// A programmer-software folder of the program folder: the generated databases and
// packetcfg.ini, and an empty bin/.
class ChipDlgFixture : public ::testing::Test {
protected:
    // Builds a private copy of the generated folder, so a test may add, remove or overwrite files
    // without touching the build output. The project state is reset before anything is read, since
    // it outlives a single test.
    void SetUp() override {
        ResetProjInfo();
        home = testsupport::ProgramFolder();
        kestro = fsx::Join(home, "Kestro");
        fs::copy(fsx::Join(testsupport::BuildDir(), "Kestro"), kestro, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The copied bin/ is thrown away and remade empty. Driver files from the build would
        // otherwise satisfy the lookups, and the cases that expect -304 or -305 could not occur.
        fs::remove_all(fsx::Join(kestro, "bin"));
        fsx::MakeDirs(fsx::Join(kestro, "bin"));
        fsx::MakeDirs(fsx::Join(home, "mes"));
        // The contexts handed to the callbacks carry no folder, so this key is what points at the
        // copied one.
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        // Overwrites the copied version entry with a fixed text that the tests can expect in
        // buildVersion.
        ASSERT_TRUE(WriteProfileString(fsx::Join(kestro, "packetcfg.ini"), "Version", "BuildVer", "Kestro 7.12"));
        startDir = fs::current_path();
    }
    // The working directory belongs to the process, so it is put back even if a callback moved it,
    // and the project state is cleared for the next test.
    void TearDown() override {
        fs::current_path(startDir);
        ResetProjInfo();
    }
    // The content is one dummy byte: these files stand for presence by name and cannot be loaded
    // as libraries. A failed ASSERT leaves this helper, not the test that called it.
    void Touch(const char* name) { ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(fsx::Join(kestro, "bin"), name), "x")); }
    // The built name and the installed name are separate so that a test can put one library in
    // another's place. Overwriting must be allowed because one test installs libtrelvo.so twice.
    void InstallLibrary(const char* built, const char* as) {
        fs::copy_file(fsx::Join(testsupport::BuildDir(), std::string("bin/") + built), fsx::Join(home, as),
                      fs::copy_options::overwrite_existing);
    }

    std::string home, kestro;
    fs::path startDir;
};

// A template because the option and config contexts are different types that share these two array
// members. Taking the context by reference keeps sizeof on the real arrays, so a long name is cut
// and still terminated.
template <class Ctx>
void Name(Ctx& ctx, const char* chip, const char* adapter) {
    std::snprintf(ctx.chipName, sizeof ctx.chipName, "%s", chip);
    std::snprintf(ctx.adapterName, sizeof ctx.adapterName, "%s", adapter);
}

// Copies each text into a string, so a line stays readable after the callback's own buffer is
// gone.
struct RecordingLog : IChipDlgLog {
    std::vector<std::pair<int, std::string>> lines;
    void Log(int32_t level, const char* text) override { lines.emplace_back(level, text); }
};

TEST_F(ChipDlgFixture, OptionCallbackFindsTheChecksumLibrary) {
    Touch("spinor.chk");
    OptionDlgContext ctx{};
    RecordingLog log;
    ctx.logger = &log;
    Name(ctx, "KM25Q80", "SOP8-U01");
    ChipDlgChip chip{};
    ASSERT_EQ(CDlgOption::LoadChipInfoCallback(&ctx, &chip), 0);
    // The driver name and the library name share a stem: spinor.ko leads to bin/spinor.chk, the
    // file created above.
    EXPECT_STREQ(chip.driverFile, "spinor.ko");
    EXPECT_STREQ(ctx.checksumLib, fsx::Join(kestro, "bin/spinor.chk").c_str());
    EXPECT_EQ(ctx.drvParam, chip.drvParam);
    EXPECT_STREQ(ctx.buildVersion, "Kestro 7.12");
    EXPECT_EQ(fs::current_path(), startDir);   // no change of the working directory
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ChipDlgFixture, OptionCallbackWithoutChecksumLibraryOrChip) {
    OptionDlgContext ctx{};
    RecordingLog log;
    ctx.logger = &log;
    // A value no lookup would leave by chance, which tells "not written" apart from "written as 0"
    // in the check further down.
    ctx.drvParam = -7;
    Name(ctx, "KM25Q80", "SOP8-U01");
    ChipDlgChip chip{};
    EXPECT_EQ(CDlgOption::LoadChipInfoCallback(&ctx, &chip), -305);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::make_pair(0, "Can't Find Checksum Dll, Name=" + fsx::Join(kestro, "bin/spinor.chk")));
    EXPECT_EQ(ctx.drvParam, -7);             // untouched without the library
    EXPECT_STREQ(ctx.checksumLib, "");
    EXPECT_STREQ(ctx.buildVersion, "Kestro 7.12");  // still set
    // A chip the database does not have: its code, nothing else set.
    OptionDlgContext other{};
    Name(other, "NOSUCHCHIP", "SOP8-U01");
    // With no chip found the build version stays empty, whereas the missing library above still
    // left it filled in. The two failures therefore stop at different points.
    EXPECT_EQ(CDlgOption::LoadChipInfoCallback(&other, &chip), -303);
    EXPECT_STREQ(other.buildVersion, "");
}

// The XML file wins over the shared library when both exist, and the library's path is then left
// empty. With neither, the callback fails with -304 and both paths stay empty.
TEST_F(ChipDlgFixture, ConfigCallbackDriverFiles) {
    struct Case {
        std::vector<const char*> files;
        int result;
        // Both paths are relative to the software folder; an empty text means the context field
        // must stay empty.
        const char* xml;
        const char* dll;
    } cases[] = {
        {{"spinor.xml", "libspinor.so"}, 0, "bin/spinor.xml", ""},
        {{"libspinor.so"}, 0, "", "bin/libspinor.so"},
        {{}, -304, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Starts each case from an empty bin/, or the spinor.xml of the first case would still be
        // found in the second.
        fs::remove_all(fsx::Join(kestro, "bin"));
        fsx::MakeDirs(fsx::Join(kestro, "bin"));
        for (const char* f : c.files) Touch(f);
        DlgConfigContext ctx{};
        Name(ctx, "KM25Q80", "SOP8-U01");
        ChipDlgChip chip{};
        ASSERT_EQ(CDlgSpc::LoadChipInfoCallback(&ctx, &chip), c.result);
        EXPECT_EQ(std::string(ctx.driverXml), *c.xml ? fsx::Join(kestro, c.xml) : "");
        EXPECT_EQ(std::string(ctx.driverDll), *c.dll ? fsx::Join(kestro, c.dll) : "");
        if (c.result == 0) {
            EXPECT_EQ(ctx.drvParam, chip.drvParam);
            EXPECT_EQ(ctx.bufferSize, uint32_t(chip.bufferSize));
            EXPECT_EQ(std::string(ctx.helpPath), fsx::Join(kestro, "Device.chm"));
            EXPECT_STREQ(ctx.buildVersion, "Kestro 7.12");
        }
    }
}

// One object runs through the whole table, so bytes stored by an accepted case stay in place and
// the checks after the loop see whether a refused one disturbed them.
TEST_F(ChipDlgFixture, ConfigParameters) {
    CDlgSpc spc;
    MapBuffer buffer;
    spc.SetDataBuffer(&buffer);
    // Both sums are planted by hand, so the comparisons have known operands that do not depend on
    // the block's content.
    spc.Context().sramChecksum = 0x12345678;
    spc.Context().dramChecksum = 0x5A;
    LogCapture capture;
    // A range is inclusive and needs one byte, two hex digits, per address: sram[0-3] takes eight
    // digits. The five bytes for sram[1020-1024] do match its span, so that refusal is about the
    // position, past the end of the 1024-byte block. An SRAM sum may have extra leading bytes,
    // while a two-byte DRAM sum is refused.
    struct Case {
        const char* name;
        const char* value;
        int result;
        const char* line;  // a line the refusal logs ("" none)
    } cases[] = {
        {"sram[0-3]", "A1B2C3D4", 0, ""},
        {"SRAM[0-3]", "A1B2C3", -3, "SRAM Property Value Is Invalid, Please Check It"},
        {"sram[1020-1024]", "0102030405", -3, "SRAM Property Range Is Invalid, Please Check It"},
        {"dram[1000-1001]", "AABB", 0, ""},
        {"dram[1000-1001]", "AA", -3, "DRAM Property Value Is Invalid, Please Check It"},
        {"SRAMOrgChkSum", "12345678", 0, ""},
        {"sramorgchksum", "0012345678", 0, ""},  // only the last four bytes count
        {"sramorgchksum", "12345679", -101, "SRAMOrgChkSum Current=12345678"},
        {"dramorgchksum", "5A", 0, ""},
        {"dramorgchksum", "5A5A", -3, "DRAMOrgChkSum Property Value Is Invalid, Please Check It"},
        {"dramorgchksum", "5B", -101, "DRAMOrgChkSum Current=5A"},
        {"voltage", "01", -3, "Property Name Is Not Support, Please Check It"},
        {"sram[0-0]", "ABC", -3, "Str2Hex Property Value Is Invalid, Please Check It"},
        {"sram[0-0]", "XY", -3, "Str2Hex Property Value Is Invalid, Please Check It"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Emptied before each call, so the "no lines" check of an accepted case is not upset by
        // the refusal before it.
        capture.Clear();
        EXPECT_EQ(spc.SetConfigProperty(c.name, c.value), c.result);
        if (*c.line) EXPECT_TRUE(capture.Contains(c.line));
        else EXPECT_TRUE(capture.Lines().empty());
    }
    // A mismatch logs two lines and the table holds one per case, so both are checked here.
    capture.Clear();
    spc.SetConfigProperty("sramorgchksum", "00000001");
    EXPECT_TRUE(capture.Contains("SRAMOrgChkSum Compare Failed, Please Check It First"));
    EXPECT_TRUE(capture.Contains("SRAMOrgChkSum Current=12345678"));
    const uint8_t* block = spc.Context().cfgBlock;
    // The fifth byte is still 0, so the four-byte write stopped where its range ends, and the
    // later refused writes to sram[0-0] left 0xA1 alone.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 5), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0x00}));
    // DRAM addresses are read as hexadecimal: "1000" became 0x1000. They go to the attached data
    // buffer, not to the configuration block.
    EXPECT_EQ(buffer.bytes, (std::map<uint64_t, uint8_t>{{0x1000, 0xAA}, {0x1001, 0xBB}}));
    // The block as a raw stream.
    CSerial stream;
    // Four bytes already in the stream must vanish: a length of 1024 rather than 1028 shows that
    // the block replaces the content and has no length in front.
    stream << uint32_t(7);
    ASSERT_EQ(spc.GetConfigBlock(stream), 0);
    ASSERT_EQ(stream.GetLength(), 1024u);
    EXPECT_EQ(stream.GetBuffer()[0], 0xA1);
}

// The steps go from no library to a wrong one to the real one. Each object lives in its own scope
// because the library is bound at construction, and a new object is needed to see the newly
// installed file.
TEST_F(ChipDlgFixture, LibrariesBoundByTheirExportedNames) {
    LogCapture capture;
    {
        // No library: the load and the show say so.
        CDlgOption option;
        EXPECT_FALSE(option.IsLoaded());
        EXPECT_EQ(option.Show(), -18);
        EXPECT_TRUE(capture.Contains("Open DLL Failed : " + fsx::Join(home, "libtrelvo.so") + " , ErroNo=2"));
        EXPECT_TRUE(capture.Contains("Trelvo had not loaded yet"));
    }
    // A library without ShowOptionDlg (the driver-configuration one under the option's name).
    InstallLibrary("libkadrel.so", "libtrelvo.so");
    {
        CDlgOption option;
        ASSERT_TRUE(option.IsLoaded());
        // Loading succeeds since the file opens; the export is missed when Show looks for it. That
        // gives 0 and a log line, not the -18 of an absent library.
        EXPECT_EQ(option.Show(), 0);
        EXPECT_TRUE(capture.Contains("Can't Find Function: ShowOptionDlg"));
    }
    // The real option library refuses without a window to build into.
    InstallLibrary("libtrelvo.so", "libtrelvo.so");
    {
        CDlgOption option;
        EXPECT_EQ(option.Show(), -41);
        EXPECT_TRUE(capture.Contains("Show Option Dialog failed"));
    }
    InstallLibrary("libkadrel.so", "libkadrel.so");
    {
        CDlgSpc spc;
        ASSERT_TRUE(spc.IsLoaded());
        // No driver file known and not asked to open anyway.
        EXPECT_EQ(spc.ShowDlgConfig(), -41);
        EXPECT_TRUE(capture.Contains("Can't Find XML Or Driver DLL File Under tmp or bin Directory"));
        // Passes the driver-file check, so the next call gets as far as the controls. Both
        // refusals return -41, and the log text tells them apart.
        spc.Context().showWithoutDriver = 1;
        EXPECT_EQ(spc.ShowDlgConfig(), -41);  // headless: no controls
        EXPECT_TRUE(capture.Contains("Load Controls On Config Dialog Error"));
        // The defaults of project creation, and the checksum they give.
        spc.Context().drvParam = 0x21;
        // The size 0x100000 is 00 00 10 00 in little-endian order, which fits the 0x10 expected at
        // offset 10 for a field starting at offset 8.
        spc.Context().bufferSize = 0x100000;
        EXPECT_EQ(spc.GetDefaults(), 1);
        const uint8_t* b = spc.Context().cfgBlock;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 4), "KDRL");
        EXPECT_EQ(b[4], 0x21);
        EXPECT_EQ(b[10], 0x10);
        char sum[16];
        std::snprintf(sum, sizeof sum, "%08X", spc.Context().sramChecksum);
        // Feeds the checksum left by GetDefaults back as text. The eight-digit format matters
        // because an odd number of digits is refused: 0x5A has to go in as 0000005A.
        EXPECT_EQ(spc.SetConfigProperty("sramorgchksum", sum), 0);
    }
}

}  // namespace
