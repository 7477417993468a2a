// The reference generators, bound through the provider as a customer's would be.
#include <gtest/gtest.h>

#include "SNTestSupport.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipSN.h"

using sntest::Provider;

namespace {

std::string Path(const std::string& name) { return fsx::Join(fsx::ProgramFolder(), name); }

// Put writes as many bytes as its argument's type has, lowest byte first, so the casts at the call
// sites fix the field widths: Put(uint32_t(1)) gives 01 00 00 00. Text ends with a NUL, which
// separates the fields of a configuration block.
struct Block {
    std::string b;
    template <class T>
    Block& Put(T v) {
        // Widened to 64 bits first, so that the shift stays within the type for narrow values too.
        for (size_t i = 0; i < sizeof(T); ++i) b += char(uint64_t(v) >> (8 * i) & 0xFF);
        return *this;
    }
    Block& Text(const std::string& s) {
        b += s;
        b += '\0';
        return *this;
    }
};

// SNData of one group.
std::string Data(uint64_t address, const std::string& bytes) {
    // Group count (4 bytes), address (8), size (4), then the bytes: the layout ReadSNGroups reads.
    // "A1" at address 0 makes 18 bytes in all.
    return Block().Put(uint32_t(1)).Put(address).Put(uint32_t(bytes.size())).b + bytes;
}

// Asks for the number of a given index, so a test can pick indexes in any order. A failure comes
// back as text such as "error -1", which lets one comparison check either outcome.
std::string Query(CMultiChipSN& sn, uint32_t index) {
    CSerial out;
    const int r = sn.QuerySN(index, out);
    if (r < 0) return "error " + std::to_string(r);
    return std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
}

// Binds a reference generator with a configuration block and applies it headless.
void Apply(Provider& sn, const std::string& name, const std::string& block, uint32_t start = 1) {
    // The library is installed under the lower-case name, "snstep" for "SNStep".
    std::string lib;
    for (char c : name) lib += char(std::tolower(static_cast<unsigned char>(c)));
    sntest::InstallGenerator(lib, name);
    sntest::SetConfig(sn, block);
    sn.SetRange(start, 1000);
    ASSERT_TRUE(sn.LoadSNGenerator(name.c_str()));
    // Hosting the window is the step that applies the block: a block with a bad form still binds
    // and fails only here.
    ASSERT_EQ(sn.HostGeneratorWindow(nullptr), 0);
}

// The same field order as ConvertProjectSNCfg writes for a step configuration. The forms used
// below are 0 little-endian, 1 big-endian, 2 decimal and 3 hexadecimal; length counts the prefix
// as well as the digits.
std::string StepBlock(uint64_t base, uint32_t step, uint32_t address, uint32_t length, uint32_t form, const std::string& prefix) {
    return Block().Put(uint8_t(1)).Put(base).Put(step).Put(address).Put(length).Put(form).Text(prefix).Put(uint32_t(0)).b;
}

}  // namespace

TEST(SNStep, NumbersInEachForm) {
    // The number is base + (index - StartIndex) * step. For index 3 that is 1000 + 2 * 5 = 1010,
    // padded with zeros to 8 characters including "SN": "SN001010". An empty block falls back to
    // the plain index, eight decimal digits at address 0.
    const struct { const char* name; std::string block; uint32_t index; std::string data; uint64_t address; } cases[] = {
        {"decimal with prefix", StepBlock(1000, 5, 0x20, 8, 2, "SN"), 3, "SN001010", 0x20},
        {"counted from StartIndex", StepBlock(1000, 5, 0x20, 8, 2, "SN"), 1, "SN001000", 0x20},
        {"hexadecimal", StepBlock(255, 1, 0, 4, 3, "H"), 1, "H0FF", 0},
        {"little-endian", StepBlock(0x01020304, 1, 0x8000, 4, 0, ""), 1, "\x04\x03\x02\x01", 0x8000},
        {"big-endian", StepBlock(0x01020304, 1, 0x8000, 4, 1, ""), 1, "\x01\x02\x03\x04", 0x8000},
        {"defaults", "", 7, "00000007", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Provider sn;
        Apply(sn, "SNStep", c.block);
        EXPECT_EQ(sn.CallPreLoad(), 0);
        EXPECT_EQ(Query(sn, c.index), Data(c.address, c.data));
        // The block comes back as it went in.
        ASSERT_TRUE(sn.SaveSNGerCtrlsValue());
        // With an empty block only the number is checked, not what the generator saves in its
        // place.
        if (!c.block.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(sn.Context().cfgBuffer), sn.Context().cfgUsed), c.block);
        }
    }
    // A number that does not fit its length is no number; a length of 0 is not ready.
    Provider sn;
    // Index 6 gives 250 + 5 = 255, the last value one byte holds; index 7 gives 256 and is refused
    // instead of wrapping to 0.
    Apply(sn, "SNStep", StepBlock(250, 1, 0, 1, 0, ""));
    EXPECT_EQ(Query(sn, 6), Data(0, "\xFF"));
    EXPECT_EQ(Query(sn, 7), "error -1");
    Provider zero;
    // The window accepts a length of 0, since Apply asserts that; the preload is what turns it
    // down.
    Apply(zero, "SNStep", StepBlock(1, 1, 0, 0, 2, ""));
    EXPECT_NE(zero.CallPreLoad(), 0);
    Provider bad;
    // Done by hand because Apply asserts that the window succeeds. The library is already
    // installed by the Apply calls above.
    sntest::SetConfig(bad, StepBlock(1, 1, 0, 4, 9, ""));
    ASSERT_TRUE(bad.LoadSNGenerator("SNStep"));
    EXPECT_EQ(bad.HostGeneratorWindow(nullptr), -1);
}

TEST(SNStep, TakesTheConvertedStepConfigurationOfAnOlderProject) {
    CChipSN step;
    // The path under test runs from the old project's fields through ConvertProjectSNCfg into an
    // SNC file, which the configuration-file mode then loads, binds and preloads by itself, so
    // Apply is not needed.
    step.m_kind = SNCFG_STEP;
    step.m_stepValue = 5000;
    const uint32_t words[4] = {10, 0x40, 6, 2};  // step, address, length, decimal
    std::copy(words, words + 4, step.m_stepWords);
    step.m_stepText = "K";
    sntest::InstallGenerator("snstep", "SNStep");
    const std::string path = Path("step.snc");
    Provider sn;
    ASSERT_TRUE(sn.ConvertProjectSNCfg(step, "AT24C02", path.c_str()));
    ASSERT_EQ(sn.LoadSNCForSNCMode(path.c_str()), 0) << sn.lines.back();
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    // The second fetch replaces the first one's index and data: 5000 + 10 = 5010, padded to 6
    // characters with the prefix, "K05010".
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), Data(0x40, "K05010"));
}

TEST(SNFile, OneNumberALine) {
    const std::string numbers = Path("numbers.txt");
    // Both line endings are mixed on purpose: the CR must not end up in the number, and the final
    // newline must not count as a fourth line.
    ASSERT_TRUE(fsx::WriteFileAtomic(numbers, "A1\r\nB22\nC333\n"));
    Provider sn;
    // The first three texts are the file, the address in hexadecimal and the size in decimal. With
    // address and size empty, the data goes to address 0 and is as long as its line.
    Apply(sn, "SNFile", Block().Text(numbers).Text("").Text("").Text("").b);
    EXPECT_EQ(sn.CallPreLoad(), 0);
    EXPECT_EQ(Query(sn, 1), Data(0, "A1"));
    EXPECT_EQ(Query(sn, 3), Data(0, "C333"));
    EXPECT_EQ(Query(sn, 4), "error -1");
    Provider sized;
    // With a size of 3, "A1" is filled up with one NUL, while the four characters of "C333" are
    // refused, not cut.
    Apply(sized, "SNFile", Block().Text(numbers).Text("100").Text("3").Text("").b);
    EXPECT_EQ(Query(sized, 1), Data(0x100, std::string("A1\0", 3)));
    EXPECT_EQ(Query(sized, 3), "error -1");
    Provider missing;
    // A missing file does not stop the window; only the preload reports it.
    Apply(missing, "SNFile", Block().Text(Path("absent.txt")).Text("").Text("").Text("").b);
    EXPECT_NE(missing.CallPreLoad(), 0);

    // An older project's file configuration goes on at its line.
    CChipSN file;
    file.m_kind = SNCFG_FILE;
    file.m_fileName = numbers;
    file.m_fileIndex = "2";
    const std::string snc = Path("file.snc");
    Provider converted;
    ASSERT_TRUE(converted.ConvertProjectSNCfg(file, "C", snc.c_str()));
    ASSERT_EQ(converted.LoadSNCForSNCMode(snc.c_str()), 0);
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(converted.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), Data(0, "B22"));
}

// A size beyond any serial number (up to one past what an unsigned long holds) is refused
// by the query like a line that does not fit, never made into that many bytes.
TEST(SNFile, ASizeBeyondAnySerialNumberIsRefused) {
    const std::string numbers = Path("numbers-size.txt");
    ASSERT_TRUE(fsx::WriteFileAtomic(numbers, "A1\n"));
    // One past the limit, then a value too big for 32 bits, then one too big for 64 bits. Apply
    // accepts them all; the refusal comes with the query.
    for (const char* size : {"4097", "999999999999", "99999999999999999999999"}) {
        SCOPED_TRACE(size);
        Provider sn;
        Apply(sn, "SNFile", Block().Text(numbers).Text("").Text(size).Text("").b);
        EXPECT_EQ(Query(sn, 1), "error -1");
    }
    // The limit itself still works: 2 characters and 4094 NULs make 4096 bytes.
    Provider largest;
    Apply(largest, "SNFile", Block().Text(numbers).Text("").Text("4096").Text("").b);
    EXPECT_EQ(Query(largest, 1), Data(0, "A1" + std::string(4094, '\0')));
}

TEST(SNScan, ScriptedScansAndUniqueIds) {
    const std::string script = Path("scans.txt");
    const std::string record = sntest::NewRecord("snscan");
    ASSERT_TRUE(fsx::WriteFileAtomic(script, "X0001\nFAIL\nCANCEL\nX0002\n"));
    Provider sn;
    // Address in hexadecimal, the unique-id switch, the script that stands in for the scanner, and
    // the file where the generator notes its calls.
    Apply(sn, "SNScan", Block().Text("10").Text("1").Text(script).Text(record).b);
    EXPECT_TRUE(sn.IsScanWithUID());
    // Sockets are counted from 1 here and from 0 in FetchSN, so socket 0 gets the id AB01 and
    // socket 1 gets AB02, as the record below shows.
    sn.SetUidSource([](const CString&, uint32_t socket1, CSerial& reply) {
        reply << uint16_t(2) << uint16_t(0) << uint8_t(0xAB) << uint8_t(socket1);
        return 0;
    });
    CSerial out;
    uint32_t index = 0;
    // Nothing scanned yet: no number.
    EXPECT_EQ(sn.FetchSN(index, "SITE", 0, out), SN_NO_SERIAL);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 0), 0);
    ASSERT_EQ(sn.FetchSN(index, "SITE", 0, out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), Data(0x10, "X0001"));
    sn.TellSNResult(int(index), 0);
    // Returns 0, not the 1 a queued number gives: a scanned number is not kept for reuse.
    EXPECT_EQ(sn.PutToReuseQueue(index), 0);
    // Each call uses up one line of the script, so socket 1 fails, is cancelled and then gets
    // X0002.
    EXPECT_EQ(sn.FetchScannedSN("SITE", 1), SN_SCAN_FAILED);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 1), SN_SCAN_CANCELLED);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 1), 0);
    ASSERT_EQ(sn.FetchSN(index, "SITE", 1, out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), Data(0x10, "X0002"));
    // The first line comes from the fetch that found nothing scanned: the unique id is handed over
    // before the number is asked for, whether or not there is one.
    EXPECT_EQ(sntest::ReadLines(record),
              (std::vector<std::string>{"uid 0 AB01", "scan X0001", "uid 0 AB01", "result 1 0", "scan FAIL", "scan CANCEL",
                                        "scan X0002", "uid 1 AB02"}));
}

TEST(SNDirFiles, OneNumberAFileAndTheListingStartsAgain) {
    const std::string folder = Path("numbers");
    ASSERT_TRUE(fsx::MakeDirs(folder));
    // Created out of order to show that the listing is sorted by name. Each file holds its own
    // name, so the data tells which file was used.
    for (const char* name : {"b.bin", "a.bin", "c.bin"}) ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(folder, name), name));
    const std::string snc = Path("dir.snc");
    {
        Provider sn;
        Apply(sn, "SNDirFiles", Block().Text(folder).Text("2000").b);
        EXPECT_EQ(sn.CallPreLoad(), 0);
        CSerial out;
        uint32_t index = 0;
        ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength()), Data(0x2000, "a.bin"));
        // A result of 1 moves a.bin into "done"; the 0 given for b.bin below leaves it in the
        // folder.
        sn.TellSNResult(int(index), 1);
        ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
        sn.TellSNResult(int(index), 0);
        sn.PutToReuseQueue(index);
        // Saved with ProgramIndex 3 and index 2 in the queue. Both refer to the old listing and
        // would point at the wrong files in the new one.
        ASSERT_TRUE(sn.SaveSNCFile(snc.c_str()));
    }
    EXPECT_TRUE(fsx::Exists(fsx::Join(folder, "done/a.bin")));
    // Loaded again: b.bin (failed, queued) is now index 1 of the new listing.
    ServerRunning = 1;
    Provider sn;
    ASSERT_EQ(sn.LoadSNCForSNCMode(snc.c_str()), 0);
    ServerRunning = 0;
    EXPECT_EQ(sn.GetProgramIndex(), 1u);
    EXPECT_TRUE(sn.GetReuseQueue().empty());
    EXPECT_EQ(Query(sn, 1), Data(0x2000, "b.bin"));
    EXPECT_EQ(Query(sn, 2), Data(0x2000, "c.bin"));
    // Only b.bin and c.bin are left to number; a.bin in the "done" subfolder is not listed.
    EXPECT_EQ(Query(sn, 3), "error -1");
}
