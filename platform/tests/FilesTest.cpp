#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

TEST(Files, ConcurrentAtomicWritesOfOneFileEachLandWhole) {
    // Two threads of one process replace the same file over and over: every write
    // succeeds, the file is always one of the complete texts, and no temporary file is
    // left behind.
    const std::string dir = fsx::Join(testsupport::ProgramFolder(), "atomic");
    ASSERT_TRUE(fsx::MakeDirs(dir));
    const std::string path = fsx::Join(dir, "shared.ini");
    const std::string texts[2] = {std::string(200000, 'a') + "\n", std::string(150000, 'b') + "\n"};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (!fsx::WriteFileAtomic(path, texts[t])) ++failures;
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::string now;
    ASSERT_TRUE(fsx::ReadFile(path, now));
    EXPECT_TRUE(now == texts[0] || now == texts[1]) << "size " << now.size();
    EXPECT_EQ(fsx::ListDir(dir), std::vector<std::string>{"shared.ini"});
}

namespace {
// A pid that no process has: a child that has ended and been waited for.
long DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return long(pid);
}
void Touch(const std::string& path) { ASSERT_TRUE(fsx::WriteFileAtomic(path, "x")); }
}  // namespace

// What a killed instance left (its temporary folder and the temporary files beside the
// settings and a project it was saving) is removed at the next start; what running
// processes own, and files that only look alike, stay.
TEST(Files, StaleTemporaryFilesOfEndedInstancesAreRemoved) {
    const std::string home = testsupport::ProgramFolder();
    const std::string projects = fsx::Join(home, "projects");
    ASSERT_TRUE(fsx::MakeDirs(projects));
    const long dead = DeadPid();
    const std::string deadTag = ".tmp" + std::to_string(dead) + "_";
    const std::string liveTag = ".tmp1_";   // pid 1 always runs
    const std::string deadDir = fsx::Join(home, "tmp/" + std::to_string(dead));
    const std::string liveDir = fsx::Join(home, "tmp/1");
    ASSERT_TRUE(fsx::MakeDirs(deadDir));
    ASSERT_TRUE(fsx::MakeDirs(liveDir));
    Touch(fsx::Join(deadDir, "buffer.bin"));
    Touch(fsx::Join(liveDir, "buffer.bin"));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(deadDir, "temp-folders.lst"), home + "\n" + projects + "\n/no/such/folder\n"));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(liveDir, "temp-folders.lst"), home + "\n"));
    const std::vector<std::string> gone = {fsx::Join(home, "TessaroCfg.ini" + deadTag + "AbC123"),
                                           fsx::Join(projects, "a.kxp" + deadTag + "x1Y2z3")};
    const std::vector<std::string> kept = {fsx::Join(home, "TessaroCfg.ini" + liveTag + "AbC123"),
                                           fsx::Join(home, "TessaroCfg.ini" + deadTag + "short"),
                                           fsx::Join(projects, "a.kxp"),
                                           fsx::Join(home, "TessaroCfg.ini")};
    for (const auto& p : gone) Touch(p);
    for (const auto& p : kept) Touch(p);
    // A temporary file of this process notes its folder in this process's folder.
    std::string mine;
    const int fd = fsx::CreateOwnedTempFile(fsx::Join(projects, "b.kxp"), mine);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(mine.find(".tmp" + std::to_string(getpid()) + "_"), std::string::npos) << mine;
    std::string noted;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(fsx::ProcessTempFolder(), "temp-folders.lst"), noted));
    EXPECT_NE(noted.find(projects + "\n"), std::string::npos) << noted;

    EXPECT_EQ(fsx::RemoveStaleTempFiles(), 3);   // two files and the dead pid's folder
    EXPECT_FALSE(fsx::Exists(deadDir));
    for (const auto& p : gone) EXPECT_FALSE(fsx::Exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fsx::Exists(p)) << p;
    EXPECT_TRUE(fsx::Exists(fsx::Join(liveDir, "buffer.bin")));
    EXPECT_TRUE(fsx::Exists(mine));
    EXPECT_TRUE(fsx::Exists(fsx::ProcessTempFolder()));
    EXPECT_EQ(fsx::RemoveStaleTempFiles(), 0);
}
