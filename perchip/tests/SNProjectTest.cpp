// The loaded project and the provider: a project that carries a serial-number
// configuration binds its generator when it loads, and clearing the project unbinds it.
#include <gtest/gtest.h>

#include "SNTestSupport.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipSN.h"
#include "project/ProjInfo.h"
#include "tests/support/project/ProjectBuilder.h"

using projtest::ProjectBuilder;

namespace {

std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

// A small project whose chip allows serial numbers, with these blocks added.
ProjectBuilder SnProject(const std::string& snCfg, const std::string& sncInfo = "") {
    ChipInfo chip = projtest::SampleChip();
    // The chip's buffer size, the region 0x0 to 0xFF and the 0x100 bytes of 0x5A below describe
    // the same 256 bytes, so a change to one needs the others changed too.
    chip.SetBuffSize(0x100);
    chip.nOpCfgMask |= CHIPOP_SNALLOWED;
    CSerial region;
    region << CString("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFF\" Fill=\"0xFF\"/></BufferMap>");
    CChipOption opt;
    opt.InitFromChip(chip);
    CSerial options;
    opt.Serialize(options);
    ProjectBuilder b;
    b.DevType("KX050").Tag(TAG_BUFFCFG, Bytes(region)).Chip(chip).Buff(std::string(0x100, '\x5A'))
        .Tag(TAG_OPTION, Bytes(options)).Tag(TAG_CONFIG, std::string(1024, '\0')).Tag(TAG_SNCFG, snCfg);
    // The block is left out when there is no text, so a project with its own step configuration
    // carries no such block at all, not an empty one.
    if (!sncInfo.empty()) b.Tag(TAG_SNCINFO, sncInfo);
    return b;
}

std::string Stream(const CChipSN& cfg) {
    CSerial s;
    cfg.Serialize(s);
    return Bytes(s);
}

// A project's own step configuration starting at that value.
CChipSN StepConfig(uint64_t value) {
    CChipSN step;
    step.m_kind = SNCFG_STEP;
    step.m_stepValue = value;
    const uint32_t words[4] = {1, 0x10, 4, 2};
    std::copy(words, words + 4, step.m_stepWords);
    return step;
}

// Members are destroyed in reverse order, so proj goes first, while the provider it points to
// still exists. Keep sn declared above proj.
class SNProject : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary();
        sntest::InstallGenerator("snstep", "SNStep");
        proj.m_Services.pSN = &sn;
    }
    // Writes the project to one fixed path, replacing what an earlier call left there, and returns
    // LoadProject's code, 0 on success. The write is checked with EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    int Load(const ProjectBuilder& b) {
        const std::string path = fsx::Join(fsx::ProgramFolder(), "sn.kxp");
        EXPECT_EQ(b.Write(path), 0);
        return proj.LoadProject(CString(path));
    }
    sntest::Provider sn;
    CProjInfo proj;
};

}  // namespace

TEST_F(SNProject, AProjectsOwnStepConfigurationBindsSNStepAndClearingUnbindsIt) {
    ASSERT_EQ(Load(SnProject(Stream(StepConfig(700)))), 0);
    EXPECT_EQ(sn.GetGeneratorName(), "SNStep");
    EXPECT_TRUE(sn.IsGeneratorBound());
    EXPECT_EQ(std::string(sn.Context().chipName), std::string(projtest::SampleChip().strChipName));
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), 0);
    EXPECT_EQ(index, 1u);
    // The first index carries the start value itself: 700 shows up as the digits 0700.
    EXPECT_NE(Bytes(out).find("0700"), std::string::npos);
    // The converted file keeps the progress, beside the program's other serial-number files.
    EXPECT_EQ(sn.GetSNCPath().str().rfind(fsx::Join(fsx::ProgramFolder(), "tools/sndatafile/sn_"), 0), 0u)
        << sn.GetSNCPath().str();

    proj.Clear();
    EXPECT_EQ(sn.GetGeneratorName(), "Disable");
    EXPECT_FALSE(sn.IsGeneratorBound());
    EXPECT_EQ(sn.GetTotalNum(), 1u);
    EXPECT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), SN_NO_SERIAL);
}

// A reload, or a restart (a new provider), goes on after the last number handed out; a
// progress file that was cut off stops the load instead of numbering from 1 again.
TEST_F(SNProject, AProjectsOwnConfigurationGoesOnAcrossReloadsAndRestarts) {
    const ProjectBuilder project = SnProject(Stream(StepConfig(900)));
    ASSERT_EQ(Load(project), 0);
    CSerial out;
    uint32_t index = 0;
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), 0);
        EXPECT_EQ(index, i);
    }
    // Taken while the project is loaded, because the end of the test cuts this very file short.
    const std::string file = sn.GetSNCPath().str();
    proj.Clear();
    ASSERT_EQ(Load(project), 0);
    ASSERT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), 0);
    // Three fetches ended at 3, so the reload goes on with 4 although the project block is
    // unchanged and still says 900.
    EXPECT_EQ(index, 4u);
    proj.Clear();
    {
        // This provider has seen none of the earlier fetches, so getting 5 shows that the progress
        // comes from the file and not from memory. proj is cleared and pointed back to sn before
        // the object goes out of scope; otherwise pSN would dangle.
        sntest::Provider restarted;
        proj.m_Services.pSN = &restarted;
        ASSERT_EQ(Load(project), 0);
        ASSERT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), 0);
        EXPECT_EQ(index, 5u);
        proj.Clear();
        proj.m_Services.pSN = &sn;
    }
    const std::string bytes = sntest::FileBytes(file);
    // Dropping the last three bytes imitates a write that stopped halfway. The load must then
    // fail, and a fetch after it must yield no number.
    ASSERT_TRUE(fsx::WriteFileAtomic(file, bytes.substr(0, bytes.size() - 3)));
    EXPECT_EQ(Load(project), -38);
    EXPECT_EQ(proj.FetchSN(index, "DMQU15050300001", 0, out), SN_NO_SERIAL);
    fsx::RemoveFile(file);
}

TEST_F(SNProject, AProjectThatNamesAnSNCFileAppliesIt) {
    const std::string snc = fsx::Join(fsx::ProgramFolder(), "named.snc");
    {
        sntest::Provider writer;
        sntest::SetConfig(writer, "");
        // The start differs from 1 so that ProgramIndex 3 after the load shows the file's range
        // was applied. Nothing is fetched in between, so the index is still the start.
        writer.SetRange(3, 10);
        ASSERT_TRUE(writer.LoadSNGenerator("SNStep"));
        ASSERT_TRUE(writer.SaveSNCFile(snc.c_str()));
    }
    CChipSN mode;
    mode.m_kind = SNCFG_SNC;
    mode.m_sncPath = CString(snc);
    // The path is given twice, in the mode's m_sncPath and as SelectDestPath in the information
    // block.
    ASSERT_EQ(Load(SnProject(Stream(mode), "{\"SelectDestPath\":\"" + snc + "\"}")), 0);
    EXPECT_EQ(sn.IsSNCLoaded(), 1);
    EXPECT_EQ(sn.GetGeneratorName(), "SNStep");
    EXPECT_EQ(sn.GetProgramIndex(), 3u);
    proj.Clear();
    EXPECT_FALSE(sn.IsGeneratorBound());
}

TEST(SNProvider, TheProcessProviderIsTheLoadedProjectsOnceInstalled) {
    CProjInfo proj;
    InstallSNProvider(proj);
    EXPECT_EQ(proj.m_Services.pSN, static_cast<ISNProvider*>(&TheSNProvider()));
    EXPECT_EQ(&TheSNProvider(), &TheSNProvider());
    EXPECT_EQ(TheSNProvider().GetGeneratorName(), "Disable");
}
