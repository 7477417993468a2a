// Many sites at once, and a PC that dies at any moment: no index is ever handed out
// twice, none is lost while the program runs. (The threads share a provider without a
// file: the lock is what they test; the kill test writes the file at every step.)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "SNTestSupport.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

class QuietProvider : public CMultiChipSN {
public:
    void LogV(int, const char*, va_list) override {}
};

// Checks an event log: an index is handed out again only after it was given back, and
// passes at most once. Returns the first fault, "" when none.
std::string CheckEvents(const std::vector<std::pair<char, uint32_t>>& events, std::set<uint32_t>* passed = nullptr) {
    std::map<uint32_t, int> fetched, returned, passes;
    for (const auto& [kind, index] : events) {
        if (kind == 'F' && ++fetched[index] > returned[index] + 1)
            return "index " + std::to_string(index) + " handed out again without being given back";
        if (kind == 'R') ++returned[index];
        if (kind == 'P') {
            if (++passes[index] > 1) return "index " + std::to_string(index) + " passed twice";
            if (passed) passed->insert(index);
        }
    }
    return "";
}

}  // namespace

TEST(SNStress, EightThreadsOfAThousandFetchesWithFailuresGivenBack) {
    sntest::InstallGenerator("testgen", "TestGen");
    QuietProvider sn;
    sntest::SetConfig(sn, "");
    sn.SetRange(1, 1000000);
    ASSERT_TRUE(sn.LoadSNGenerator("TestGen"));
    constexpr int kThreads = 8, kFetches = 1000;
    std::vector<std::vector<std::pair<char, uint32_t>>> logs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t + 1));
            for (int i = 0; i < kFetches; ++i) {
                CSerial data;
                uint32_t index = 0;
                if (sn.FetchSN(index, "SITE", t, data) != 0) {
                    logs[t].push_back({'X', 0});
                    return;
                }
                // The data is the index's own.
                if (std::string(reinterpret_cast<const char*>(data.GetBuffer()), data.GetLength()) != sntest::TestData(index))
                    logs[t].push_back({'D', index});
                logs[t].push_back({'F', index});
                if (random() % 5 == 0) {
                    logs[t].push_back({'R', index});
                    sn.PutToReuseQueue(index);
                } else {
                    logs[t].push_back({'P', index});
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    // Per index, the events of all threads in hand-out order: a fetch and the return that
    // made it possible are ordered by the lock, so merging per index is enough.
    std::map<uint32_t, std::vector<char>> perIndex;
    for (const auto& log : logs)
        for (const auto& [kind, index] : log) {
            ASSERT_NE(kind, 'X') << "a fetch failed";
            ASSERT_NE(kind, 'D') << "index " << index << " came with another's data";
            perIndex[index].push_back(kind);
        }
    std::set<uint32_t> passed;
    size_t fetches = 0;
    for (const auto& [index, kinds] : perIndex) {
        int f = 0, r = 0, p = 0;
        for (char k : kinds) {
            f += k == 'F';
            r += k == 'R';
            p += k == 'P';
        }
        fetches += size_t(f);
        EXPECT_LE(p, 1) << "index " << index << " passed twice";
        EXPECT_LE(f, r + 1) << "index " << index << " handed out more often than given back";
        if (p) passed.insert(index);
    }
    EXPECT_EQ(fetches, size_t(kThreads * kFetches));
    // None lost: every index below ProgramIndex passed or waits in the queue.
    std::set<uint32_t> accounted = passed;
    for (uint32_t q : sn.GetReuseQueue()) EXPECT_TRUE(accounted.insert(q).second) << "index " << q << " twice";
    EXPECT_EQ(accounted.size(), size_t(sn.GetProgramIndex() - 1));
    EXPECT_EQ(*accounted.begin(), 1u);
    EXPECT_EQ(*accounted.rbegin(), sn.GetProgramIndex() - 1);
}

TEST(SNStress, KilledAtRandomMomentsNeverHandsAnIndexOutTwice) {
    sntest::InstallGenerator("testgen", "TestGen");
    const std::string snc = fsx::Join(fsx::ProgramFolder(), "kill.snc");
    const std::string events = fsx::Join(fsx::ProgramFolder(), "kill.events");
    fsx::RemoveFile(events);
    {
        QuietProvider sn;
        sntest::SetConfig(sn, "");
        sn.SetRange(1, 10000000);
        ASSERT_TRUE(sn.LoadSNGenerator("TestGen"));
        ASSERT_TRUE(sn.SaveSNCFile(snc.c_str()));
    }
    const std::string child = testsupport::BuildDir() + "/tests/perchip_sn_killchild";
    std::mt19937 random(20261217);
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 200; ++round) {
        const std::string seed = std::to_string(round + 1);
        char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(snc.c_str()), const_cast<char*>(events.c_str()),
                        const_cast<char*>(seed.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
        // Every other round waits until the child has numbered its first chip, so that
        // the kill lands in the loop however long a start takes; the others may also
        // catch it while it loads the file.
        if (round % 2 == 0) {
            const int64_t before = fsx::FileSize(events);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (fsx::FileSize(events) == before && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child never stops by itself: a load that failed (a torn file) would show here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child exited with " << WEXITSTATUS(status);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("200 kills in %.1f s\n", seconds);

    std::vector<std::pair<char, uint32_t>> log;
    for (const std::string& line : sntest::ReadLines(events)) {
        char kind = 0;
        unsigned index = 0;
        int used = 0;
        // Whole records only: a line that is not one would be read as a wrong event.
        if (std::sscanf(line.c_str(), "%c %u%n", &kind, &index, &used) == 2 && size_t(used) == line.size() &&
            (kind == 'F' || kind == 'R' || kind == 'P'))
            log.push_back({kind, index});
        else
            ADD_FAILURE() << "a torn event record: \"" << line << "\"";
    }
    std::set<uint32_t> passed;
    EXPECT_EQ(CheckEvents(log, &passed), "");
    // The runs got somewhere, and the file still loads.
    ASSERT_GT(passed.size(), 50u);
    ServerRunning = 1;
    QuietProvider back;
    EXPECT_TRUE(back.LoadSNCFile(snc.c_str()));
    ServerRunning = 0;
    EXPECT_GT(back.GetProgramIndex(), *passed.rbegin());
}
