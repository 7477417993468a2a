// The standalone simulated programmer serves our network device.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace {

// The executable sits in bin/ of the build tree, beside the tests/ folder of this program.
std::string ProgsimPath() {
    std::string build = testsupport::BuildDir();
    if (build.empty()) {
        // readlink does not end the path with a zero, so the string is built from the returned
        // length. A failed call gives an empty string instead of stray bytes.
        char self[4096] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string path(self, n > 0 ? size_t(n) : 0);
        path = path.substr(0, path.rfind('/'));   // .../tests
        // Two cuts at the last slash lead from the program to the build tree: /b/tests/prog
        // becomes /b/tests and then /b.
        build = path.substr(0, path.rfind('/'));
    }
    return build + "/bin/progsim";
}

// Runs the progsim executable with its stdout on a pipe.
struct Child {
    // A value above 0 means a child that still has to be reaped. Wait sets it back to -1 so that
    // the destructor never signals a process that is already gone.
    pid_t pid = -1;
    int out = -1;

    bool Start(const std::vector<std::string>& args) {
        pid = proc::SpawnWithOutput(ProgsimPath(), args, false, &out);
        return pid > 0;
    }
    // Reads stdout until it contains needle or the time is up.
    std::string ReadUntil(const std::string& needle, int timeoutMs) {
        std::string text;
        // Each turn counts as 50 ms even if data came at once, so 5000 allows at most 100 polls.
        for (int waited = 0; waited < timeoutMs && text.find(needle) == std::string::npos; waited += 50) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[512];
                ssize_t n = read(out, buf, sizeof(buf));
                // End of output or a read error ends the wait early, and the caller gets whatever
                // arrived until then.
                if (n <= 0) break;
                text.append(buf, size_t(n));
            }
        }
        return text;
    }
    // Gives the child up to 100 checks, 50 ms apart, to end by itself. Returns its exit code, -1
    // if a signal ended it, or -2 if it had to be killed here.
    int Wait() {
        int status = 0;
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -2;
    }
    ~Child() {
        // A failed ASSERT leaves the test before Wait is called, so the child is ended and reaped
        // here.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

}  // namespace

TEST(ProgsimExe, HelpDescribesTheFlags) {
    Child c;
    ASSERT_TRUE(c.Start({"--help"}));
    std::string text = c.ReadUntil("--help", 5000);
    EXPECT_EQ(c.Wait(), 0);
    for (const char* flag : {"--site", "--config", "--fault", "--run-seconds", "--record", "sockets=1|8", "failstatus=1"})
        EXPECT_NE(text.find(flag), std::string::npos) << flag;
}

TEST(ProgsimExe, ServesOurDevice) {
    std::string cfg = testsupport::ProgramFolder() + "/sites.cfg";
    FILE* f = std::fopen(cfg.c_str(), "w");
    ASSERT_TRUE(f);
    // With port=0 the port is not known beforehand; the test takes it from the line the child
    // prints.
    std::fputs("# one site on a free port\n[site]\nip=127.0.0.1\nport=0\nsockets=1\nsn=CFG001\nalias=Left\n"
               "codes=0x2074\nfailstatus=1\n", f);
    std::fclose(f);
    std::string record = testsupport::ProgramFolder() + "/record.txt";
    Child c;
    ASSERT_TRUE(c.Start({"--config", cfg, "--fault", "cmd=66,status=9", "--record", record, "--run-seconds", "30"}));
    std::string text = c.ReadUntil("\n", 5000);
    size_t colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_NE(text.find("CFG001"), std::string::npos) << text;
    // The port follows the last colon, so earlier colons in the line do no harm, and stoi stops at
    // the first character that is not a digit.
    uint16_t port = uint16_t(std::stoi(text.substr(colon + 1)));

    SiteInfo site;
    site.IP = "127.0.0.1";
    CDevNet dev(port);
    ASSERT_TRUE(dev.Open(&site));
    EXPECT_EQ(dev.DoCmd(70, "hi", 2, nullptr), 0);
    // The status 9 comes from the --fault argument, which names command 66; command 70 above is
    // not touched by it.
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 9);
    // Its only socket fails every job: with failstatus=1 the job ends with status 1.
    EXPECT_EQ(dev.DoCmd(65, nullptr, 0, nullptr), 1);
    dev.Close();
    // The child must turn SIGTERM into a normal exit with 0, since Wait would report -1 for a
    // death by signal. The record is read only after that exit.
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.Wait(), 0);
    std::string recorded;
    f = std::fopen(record.c_str(), "r");
    ASSERT_TRUE(f);
    char line[64];
    while (std::fgets(line, sizeof(line), f)) recorded += line;
    std::fclose(f);
    // Failed commands are recorded too. The second number is the command and the third its
    // parameter length, 2 for "hi".
    EXPECT_EQ(recorded, "1 70 2\n1 66 0\n1 65 0\n");
}

TEST(ProgsimExe, SitesShareTheProgrammerPortOnTheirOwnAddresses) {
    // Two sites on the fixed port, each on its own loopback address.
    Child c;
    ASSERT_TRUE(c.Start({"--site", "ip=127.0.91.1,sn=FIX1", "--site", "ip=127.0.91.2,sn=FIX2,sockets=1",
                         "--fault", "cmd=70,status=3,site=2", "--run-seconds", "30"}));
    std::string text = c.ReadUntil("127.0.91.2:61808", 5000);
    ASSERT_NE(text.find("127.0.91.1:61808"), std::string::npos) << text;
    ASSERT_NE(text.find("127.0.91.2:61808"), std::string::npos) << text;
    SiteInfo one, two;
    one.IP = "127.0.91.1";
    two.IP = "127.0.91.2";
    CDevNet a, b;   // the default port
    ASSERT_TRUE(a.Open(&one));
    ASSERT_TRUE(b.Open(&two));
    EXPECT_EQ(a.DoCmd(70, nullptr, 0, nullptr), 0);
    // Both sites get the same command, but the fault is bound to site=2, so only the second one
    // answers 3.
    EXPECT_EQ(b.DoCmd(70, nullptr, 0, nullptr), 3);
    a.Close();
    b.Close();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.Wait(), 0);
}
