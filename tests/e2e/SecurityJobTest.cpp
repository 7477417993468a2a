// A Program job on a simulated programmer asks the PC for security material (request 164)
// while it runs, once per flow, with the double of that flow's customer library installed
// in its folder under the program folder. The job passes only when the PC served it.
#include <cstdlib>
#include <deque>
#include <string>

#include "jobs/tests/SiteJobFixture.h"
#include "perchip/security/SecuritySolutionMng.h"
#include "platform/Files.h"
#include "platform/Prompt.h"

using namespace jobtest;

namespace {

// Copies the integer's bytes as they lie in memory, so on a little-endian machine U16(4) gives 04
// 00. The explicit length 2 keeps the zero bytes, which a C-string constructor would stop at.
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string HexOf(const std::string& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    // The loop variable is unsigned so that bytes from 0x80 up still give table indexes 0 to 15:
    // 0xA5 becomes "A5".
    for (unsigned char c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}

// Stands in for the operator: plain questions get OK, and text questions take the next line of
// Script. Once Script is empty a text question is cancelled, so a flow that asks more often than
// scripted gets no made-up answer.
class Answers : public IPrompt {
public:
    int Ask(unsigned, const std::string&) override { return IDOK; }
    int AskText(const std::string&, bool, std::string* answer) override {
        if (Script.empty()) return IDCANCEL;
        *answer = Script.front();
        Script.pop_front();
        return IDOK;
    }
    std::deque<std::string> Script;
};

struct Flow {
    const char* Name;
    const char* Library;
    const char* Folder;
    uint32_t Sub;
    std::string Data;
    // Sent as the last field of the request and also expected as the exact size of the answer.
    uint32_t ReplySize;
    std::string ReplyStart;  // the first bytes of the expected answer
};

Flow FlowCase(int i) {
    switch (i) {
    case 0:
        // Data is 2 + 4 + 4 + 2 = 12 bytes, where U32(4) is the length of "tbs!". The expected
        // start is also 12 bytes, and its leading length is 1 + 7 + 4 = 12.
        return {"Ostrel", "libxpb_client_api.so", "SecuritySolution", 0x10000010,
                std::string("\x01\x09", 2) + U32(4) + "tbs!" + U16(0), 64, U32(1 + 7 + 4) + "\x01\x09" + U16(0) + U32(4)};
    case 1:
        // The request carries no data. The 32 digits expected after the length are the same text
        // as the second scripted prompt answer in SetUp.
        return {"Pernix", "libsereleaseapi.so", "SecuritySolution/CUS_01", 0x10000027, "", 64,
                U32(48) + "00000000000000000000000000000042"};
    default:
        return {"TOLVAN_MET", "libsptc.so", "SecuritySolution/CUS_SP_02", 0x10000028,
                std::string("\x01\x03", 2) + U32(2) + "RR" + U16(2) + "\x5A\xA5", 64,
                U32(1 + 39) + "\x01\x03" + U16(0) + U32(32)};
    }
}

class SecurityJob : public SiteJobs, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        const Flow f = FlowCase(GetParam());
        // Request layout: sub-command, data length, data, reply size. For case 0 that is 4 + 4 +
        // 12 + 4 = 24 bytes, or 48 hex digits once HexOf has run.
        const std::string param = U32(f.Sub) + U32(uint32_t(f.Data.size())) + f.Data + U32(f.ReplySize);
        // Stored before the base SetUp runs, so the setting is already in place while the fixture
        // is being built.
        SimExtra[0]["sec164"] = HexOf(param);
        SiteJobs::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure()) return;
        const std::string root = testsupport::ProgramFolder();
        const std::string dir = fsx::Join(root, f.Folder);
        ASSERT_TRUE(fsx::MakeDirs(dir));
        std::string lib;
        ASSERT_TRUE(fsx::ReadFile(fsx::Join(fsx::Join(testsupport::BuildDir(), "secdoubles"), f.Library), lib));
        // The library double must be in the flow's folder before mng.Init runs below.
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(dir, f.Library), lib));
        ASSERT_TRUE(fsx::MakeDirs(fsx::Join(root, "SecuritySolution/CUS_01")));
        // Written for every flow, not just the one that uses this folder. The listed name matches
        // the one given to SetChipName.
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(root, "SecuritySolution/CUS_01/SERELEASEAPI.json"),
                                         R"({"HostSE_list":["KX-SE"]})"));
        prompt.Script = {"135790", "00000000000000000000000000000042", "20270101", "BATCH-1"};
        // Replaces the whole four-line script, so a second text question in this flow would be
        // cancelled.
        if (GetParam() == 2) prompt.Script = {"BATCH-1"};
        SetPrompt(&prompt);
        mng.SetChipName("KX-SE");
        ASSERT_TRUE(mng.Init(f.Name));
    }
    void TearDown() override {
        // Both registered pointers refer to members of this fixture, which are destroyed before
        // the base class; they are cleared before the base TearDown runs.
        device.SecuritySolution = nullptr;
        SetPrompt(nullptr);
        SiteJobs::TearDown();
    }
    Answers prompt;
    SecuritySolutionMng mng;
};

TEST_P(SecurityJob, ProgramJobIsServedItsSecurityMaterial) {
    const Flow f = FlowCase(GetParam());
    // Without the project's security solution the request is refused and the job fails.
    ASSERT_TRUE(RunJob(0));
    auto answers = Sim(0).SecurityAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Status, 1);
    EXPECT_EQ(answers[0].Data, "");
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(Site(0).SktResult[s] & 4) << "socket " << s;

    device.SecuritySolution = &mng;
    // The simulator keeps the answers of both runs, so the refused one stays at index 0 and the
    // new one is at index 1.
    ASSERT_TRUE(RunJob(0));
    answers = Sim(0).SecurityAnswers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].Status, 0);
    // Stops the test on a wrong size before the start is compared. Bytes after ReplyStart are not
    // checked.
    ASSERT_EQ(answers[1].Data.size(), f.ReplySize);
    EXPECT_EQ(answers[1].Data.substr(0, f.ReplyStart.size()), f.ReplyStart);
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(Site(0).SktResult[s] & 2) << "socket " << s;
}

// Names are compared as std::string because == on two char pointers would compare addresses. Case
// 2 is listed as "Keys", which avoids the underscore in a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Flows, SecurityJob, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(FlowCase(i.param).Name == std::string("TOLVAN_MET") ? "Keys" : FlowCase(i.param).Name); });

}  // namespace
