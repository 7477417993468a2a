// The checksum plug-in through the system: a known CRC-32 of a real buffer, the types the
// library names, a missing library, and a library whose name list overruns its buffer.
#include <gtest/gtest.h>

#include "project/imports/ChecksumPlugin.h"
#include "project/imports/PluginOutput.h"
#include "project/tests/ImportTestUtil.h"

using namespace importtest;
using testsupport::LogCapture;

namespace {

// Each test gets its own settings, chip record and buffer. SetUp leaves nine known bytes in the
// buffer but installs no plug-in, so a test that needs a library calls Install before
// CalcBufferChecksum.
class ChecksumPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary(nullptr);
        cfg.strKestroPath = fsx::Join(fsx::ProgramFolder(), "Kestro");
        // copy_file in Install does not create folders, so bin has to exist before it runs.
        fsx::MakeDirs(cfg.strKestroPath.str() + "/bin");
        chip.strAlgoFile = "Drv_A.KO";
        buf.SetXmlSetup(1, "", 0xFF);
        ASSERT_EQ(buf.Init(9), 0);
        // These nine digits are the customary check input for CRC-32, whose result is the
        // 0xCBF43926 expected below.
        ASSERT_EQ(buf.Write(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 9);
    }
    // The target is the path that ChecksumPluginPath derives from the algorithm file: Drv_A.KO
    // becomes bin/drv_a.chk, in lower case and with the extension replaced.
    void Install(const std::string& from) {
        std::string to = ChecksumPluginPath(cfg, chip);
        ASSERT_EQ(to, cfg.strKestroPath.str() + "/bin/drv_a.chk");
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
    LogCapture capture;
    CLogMsg log;
    StdMesCfg cfg;
    ChipInfo chip;
    CProjDataMultiBuffer buf;
    uint8_t block[1024] = {};
};

}  // namespace

TEST_F(ChecksumPluginTest, KnownCrc32AndTheTypesOffered) {
    Install(BuildDir() + "/bin/libcrcchk.so");
    BufferChecksumState st;
    uint64_t sum = 1;
    const auto cwd = std::filesystem::current_path();
    ASSERT_EQ(CalcBufferChecksum(cfg, chip, &buf, block, st, &sum, log), 0);
    EXPECT_EQ(std::filesystem::current_path(), cwd);  // the library is loaded by absolute path
    EXPECT_EQ(sum, 0xCBF43926u);
    EXPECT_EQ(st.names, (std::vector<std::string>{"CRC32", "Sum32"}));
    EXPECT_EQ(st.checksumName, "CRC32");
    EXPECT_EQ(st.secondValue, 9u);
    EXPECT_TRUE(capture.Contains("User Buffer Checksum : 0xCBF43926 - CRC32"));
    EXPECT_EQ(st.show.enabled, 1);
    ASSERT_EQ(st.show.pairs.size(), 1u);
    EXPECT_EQ(st.show.pairs[0].second, "0x9");

    // Types count from 1 in the order of st.names, so 2 selects Sum32. The digits add up to 49 +
    // 50 + ... + 57 = 477.
    st.requestedType = 2;
    ASSERT_EQ(CalcBufferChecksum(cfg, chip, &buf, block, st, &sum, log), 0);
    EXPECT_EQ(sum, uint64_t('1' + '2' + '3' + '4' + '5' + '6' + '7' + '8' + '9'));
    EXPECT_EQ(st.checksumName, "Sum32");

    // Only two names are offered, so 3 is out of range, and the 477 left in sum must be cleared to
    // 0.
    st.requestedType = 3;
    EXPECT_EQ(CalcBufferChecksum(cfg, chip, &buf, block, st, &sum, log), -3);
    EXPECT_EQ(sum, 0u);
}

TEST_F(ChecksumPluginTest, MissingLibrary) {
    BufferChecksumState st;
    // A start value other than 0 shows that the failing call itself clears the sum.
    uint64_t sum = 7;
    EXPECT_EQ(CalcBufferChecksum(cfg, chip, &buf, block, st, &sum, log), -18);
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(capture.Contains("Sorry, Can't load library: "));
}

TEST_F(ChecksumPluginTest, NameCountIsBoundedByTheNamesBuffer) {
    // The library claims 500 names and fills all 1024 bytes without a terminator: no name
    // is read past the buffer, none counts, and no type can be asked for.
    Install(BuildDir() + "/tests/plugins/libcrcchk_greedy.so");
    BufferChecksumState st;
    uint64_t sum = 0;
    EXPECT_EQ(CalcBufferChecksum(cfg, chip, &buf, block, st, &sum, log), -3);
    EXPECT_EQ(st.nameCount, 0u);
    EXPECT_TRUE(st.names.empty());
}

TEST(PluginOutputTest, QueriesAndForwarding) {
    LogCapture capture;
    CLogMsg inner;
    // fwd has a logger behind it and silent has none, so text printed through silent must leave no
    // trace in the log.
    CChecksumOutput fwd(&inner), silent;
    CPorjIOutput proj;
    EXPECT_EQ(fwd.QueryTrue(), 1);
    EXPECT_EQ(proj.QueryTrue(), 1);
    EXPECT_EQ(silent.QueryFalse(), 0);
    EXPECT_EQ(proj.QueryFalse(), 0);
    // The bare percent sign must arrive as it is, which it would not if the text were taken as a
    // printf format.
    fwd.PrintError("forwarded 50%");
    fwd.PrintNote("note not forwarded");
    silent.Print("nobody hears this");
    proj.PrintLine("project line");
    EXPECT_TRUE(capture.Contains("forwarded 50%"));
    EXPECT_FALSE(capture.Contains("note not forwarded"));
    EXPECT_FALSE(capture.Contains("nobody hears this"));
    EXPECT_TRUE(capture.Contains("project line"));
}
