// The K handler double (the demo's handler, khandler-sim) as a process, and the K link made
// by the handler factory as the program makes it, on the double's pseudo-terminal: a short
// lot in which the ready frames reach the link, the PC's done frames reach the double, and
// the double lists each result.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Automatic.h"
#include "integration/handlers/AutoLink.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

using handlertest::NowMs;
using handlertest::WaitFor;

namespace {

using testsupport::ReadAll;

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The double with its output in a file; killed at the end if still running.
class SimProcess : public testsupport::ChildProcess {
public:
    SimProcess(std::vector<std::string> args, const std::string& out)
        : ChildProcess("khandler-sim", std::move(args), out) {}
};

// The double's line: the path it wrote to its pty file ("" when it did not within 5 s).
std::string SimLine(const std::string& ptyFile) {
    if (!WaitFor([&] { return !ReadAll(ptyFile).empty(); }, 5000)) return std::string();
    std::string path = ReadAll(ptyFile);
    path.erase(path.find_last_not_of("\n") + 1);
    return path;
}

// The K link the handler factory makes on the double's line, as the program makes it
// (null when it does not open).
std::unique_ptr<IAutomatic> FactoryLink(const std::string& path, int sendTryCnt) {
    InstallHandlerFactory();
    KProtocalCfg cfg;
    cfg.Comm = "UART";
    cfg.CommUartPort = 77;   // not used: the device path names the line
    cfg.CommUartDevice = path.c_str();
    cfg.DumpPackEn = 0;
    cfg.SendTryCnt = sendTryCnt;
    cfg.DelayModule = 0;
    std::unique_ptr<IAutomatic> made(CreateAutomatic("KProtocal", &cfg));
    SetAutomaticFactory(nullptr);
    return made;
}

}  // namespace

TEST(KHandlerSim, ALotRunsAgainstTheKLinkOfTheFactory) {
    const std::string dir = testsupport::ProgramFolder();
    const std::string ptyFile = dir + "/khandler.pty", out = dir + "/khandler.out";
    unlink(ptyFile.c_str());
    SimProcess sim({"--modules", "A:8,B:1", "--lot", "4", "--swap-ms", "50", "--pty-file", ptyFile}, out);
    ASSERT_TRUE(sim.Started());
    const std::string path = SimLine(ptyFile);
    ASSERT_FALSE(path.empty()) << ReadAll(out);

    testsupport::LogCapture log;
    // Each host frame twice: the double counts a result once.
    std::unique_ptr<IAutomatic> made = FactoryLink(path, 2);
    ASSERT_NE(made, nullptr) << path;
    auto* link = dynamic_cast<CAutoKProtocal*>(made.get());
    ASSERT_NE(link, nullptr);
    link->m_writeGapMs = 20;
    link->m_gatherMs = 20;
    std::mutex lock;
    std::vector<AutoAdpEn> enables;
    link->SetAdpEnSink([&](const std::vector<AutoAdpEn>& list) {
        std::lock_guard<std::mutex> g(lock);
        enables = list;
        return 0;
    });

    // The connect asks for the enables: the double answers them and loads both modules.
    ASSERT_EQ(link->QuerySiteEn(), 0);
    // Module A: socket 6 fails; module B's one socket passes.
    const int results[] = {0, 0xDF, 0x01};
    int sent = 0;
    const int64_t end = NowMs() + 20000;
    while (sent < 4 && NowMs() < end) {
        for (int module : link->ReadyList()) {
            ASSERT_TRUE(module == 1 || module == 2) << module;
            ASSERT_EQ(link->RemoveReady(module), 0);
            ASSERT_EQ(link->SetDoneSite(module, results[module], 0), 0) << Joined(log.Lines());
            ++sent;
        }
        usleep(20 * 1000);
    }
    EXPECT_EQ(sent, 4) << ReadAll(out);
    EXPECT_EQ(sim.Wait(5000), 0) << ReadAll(out);   // the lot of 4 loads ends the double
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(enables.size(), 2u);
        EXPECT_EQ(enables[0].AutoAlias, "A");
        EXPECT_EQ(enables[0].Mask, 0xFF);
        EXPECT_EQ(enables[1].AutoAlias, "B");
        EXPECT_EQ(enables[1].Mask, 0x01);
    }
    EXPECT_TRUE(log.Contains("Automatic: Get Module A Ready"));
    EXPECT_TRUE(log.Contains("Automatic: Get Module B Ready"));
    made->Close();

    const std::string text = ReadAll(out);
    std::vector<std::string> lines;
    const std::regex result("khandler-sim: result module ([AB]) load ([12]): ([PF]+) pass ([0-9]) fail ([0-9])");
    for (std::sregex_iterator it(text.begin(), text.end(), result), e; it != e; ++it) lines.push_back(it->str());
    const std::vector<std::string> want{
        "khandler-sim: result module A load 1: PPPPPFPP pass 7 fail 1",
        "khandler-sim: result module A load 2: PPPPPFPP pass 7 fail 1",
        "khandler-sim: result module B load 1: P pass 1 fail 0",
        "khandler-sim: result module B load 2: P pass 1 fail 0",
    };
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, want) << text;
    EXPECT_NE(text.find("khandler-sim: lot done: 4 results, 16 sockets passed, 2 failed"), std::string::npos) << text;
}

// The PC's repetitions of a done frame keep within their span however late its writer
// runs: with every pause of the writer stretched past the double's chip swap (a starved
// thread), no repetition reaches the next chips as their result. Each job reports its own
// bins (job k fails socket k), so a repetition taken for a later load shows in the double's
// list; the double counts exactly one result per job.
TEST(KHandlerSim, StretchedRepetitionsCountOnceAJob) {
    const std::string dir = testsupport::ProgramFolder();
    const std::string ptyFile = dir + "/khandler-starved.pty", out = dir + "/khandler-starved.out";
    unlink(ptyFile.c_str());
    // Repetitions 100 ms apart span 400 ms: the 600 ms swap is the double's usual margin.
    SimProcess sim({"--modules", "A:8", "--lot", "3", "--swap-ms", "600", "--pty-file", ptyFile}, out);
    ASSERT_TRUE(sim.Started());
    const std::string path = SimLine(ptyFile);
    ASSERT_FALSE(path.empty()) << ReadAll(out);

    testsupport::LogCapture log;
    std::unique_ptr<IAutomatic> made = FactoryLink(path, 4);
    ASSERT_NE(made, nullptr) << path;
    auto* link = dynamic_cast<CAutoKProtocal*>(made.get());
    ASSERT_NE(link, nullptr);
    link->m_writeGapMs = 100;
    link->m_gatherMs = 20;
    link->m_pauseStretchMs = 700;
    link->SetAdpEnSink([](const std::vector<AutoAdpEn>&) { return 0; });

    ASSERT_EQ(link->QuerySiteEn(), 0);
    int jobs = 0;
    const int64_t end = NowMs() + 30000;
    while (jobs < 3 && NowMs() < end && sim.Wait(0) == -1) {
        for (int module : link->ReadyList()) {
            ASSERT_EQ(module, 1);
            ASSERT_EQ(link->RemoveReady(module), 0);
            ASSERT_EQ(link->SetDoneSite(module, 0xFF & ~(1 << jobs), 0), 0);
            ++jobs;
        }
        usleep(20 * 1000);
    }
    EXPECT_EQ(jobs, 3) << ReadAll(out);
    EXPECT_EQ(sim.Wait(15000), 0) << ReadAll(out);
    made->Close();

    const std::string text = ReadAll(out);
    std::vector<std::string> lines;
    const std::regex result("khandler-sim: result module A load [0-9]+: [PF]+ pass [0-9] fail [0-9]");
    for (std::sregex_iterator it(text.begin(), text.end(), result), e; it != e; ++it) lines.push_back(it->str());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "khandler-sim: result module A load 1: FPPPPPPP pass 7 fail 1",
                         "khandler-sim: result module A load 2: PFPPPPPP pass 7 fail 1",
                         "khandler-sim: result module A load 3: PPFPPPPP pass 7 fail 1",
                     }))
        << text;
    EXPECT_NE(text.find("khandler-sim: lot done: 3 results, 21 sockets passed, 3 failed"), std::string::npos) << text;
}

// The PC writes its query for the enables four times: the double answers it once, so chips
// the PC has taken (their ready flag removed as a job starts on them) are not reported
// ready again by a repetition.
TEST(KHandlerSim, ARepeatedQueryReportsTheChipsOnce) {
    const std::string dir = testsupport::ProgramFolder();
    const std::string ptyFile = dir + "/khandler-query.pty", out = dir + "/khandler-query.out";
    unlink(ptyFile.c_str());
    SimProcess sim({"--modules", "A:8,B:1", "--pty-file", ptyFile}, out);
    ASSERT_TRUE(sim.Started());
    const std::string path = SimLine(ptyFile);
    ASSERT_FALSE(path.empty()) << ReadAll(out);

    std::unique_ptr<IAutomatic> made = FactoryLink(path, 4);
    ASSERT_NE(made, nullptr) << path;
    auto* link = dynamic_cast<CAutoKProtocal*>(made.get());
    ASSERT_NE(link, nullptr);
    link->m_gatherMs = 20;
    link->SetAdpEnSink([](const std::vector<AutoAdpEn>&) { return 0; });
    ASSERT_EQ(link->QuerySiteEn(), 0);   // at the protocol's rhythm: 200 ms apart
    ASSERT_TRUE(WaitFor([&] { return link->ReadyList().size() == 2; }, 5000)) << ReadAll(out);
    EXPECT_EQ(link->RemoveReady(1), 0);
    EXPECT_EQ(link->RemoveReady(2), 0);
    usleep(1200 * 1000);   // past the last repetition
    EXPECT_TRUE(link->ReadyList().empty()) << ReadAll(out);
    made->Close();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5000), 0);
    const std::string text = ReadAll(out);
    size_t asked = 0;
    for (size_t at = 0; (at = text.find("the PC asked for the module enables", at)) != std::string::npos; ++at) ++asked;
    EXPECT_EQ(asked, 1u) << text;
}

// Without a lot size the double runs until SIGTERM, and then ends cleanly.
TEST(KHandlerSim, EndsOnSigterm) {
    const std::string dir = testsupport::ProgramFolder();
    const std::string ptyFile = dir + "/khandler-term.pty", out = dir + "/khandler-term.out";
    unlink(ptyFile.c_str());
    SimProcess sim({"--modules", "C:8", "--pty-file", ptyFile}, out);
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(ptyFile).empty(); }, 5000)) << ReadAll(out);
    EXPECT_EQ(sim.Wait(300), -1);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5000), 0);
    EXPECT_NE(ReadAll(out).find("khandler-sim: stopped: 0 results"), std::string::npos) << ReadAll(out);
}

// A bad option is refused with the usage and a non-zero exit.
TEST(KHandlerSim, RefusesBadOptions) {
    const std::string out = testsupport::ProgramFolder() + "/khandler-bad.out";
    for (const char* modules : {"G:8", "A:9", "A8", "A:8,"}) {
        SimProcess sim({"--modules", modules}, out);
        ASSERT_TRUE(sim.Started());
        EXPECT_EQ(sim.Wait(5000), 2) << modules;
        EXPECT_NE(ReadAll(out).find("usage: khandler-sim"), std::string::npos) << modules;
    }
}
