#include <gtest/gtest.h>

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
