// The program in server mode as its own process, driven through our client library the
// way a test line drives it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RmtTestSupport.h"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

using namespace rmttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kExe = TESSARO_EXE;

class ServerProcess : public ::testing::Test {
protected:
    // Each test gets a server process of its own. The handler is set here, but monitor(true) is
    // left to the tests, because some of them check what happens before a client has registered.
    void SetUp() override {
        ASSERT_EQ(m_client.startServer(kExe), 0);
        m_client.onCallback(m_rec.Handler());
    }
    // An unknown command as a marker: once its Output arrives, every earlier callback has.
    void Flush(rmtclient::RmtClient& client, Recorder& rec, const std::string& marker = "FlushMarker") {
        // The marker must not occur in any other Output of the test, or the wait ends too early.
        // It polls 100 times at 50 ms, about 5 s. The marker's Output stays recorded, so tests
        // that count texts after a flush count one more than they caused. FAIL only leaves this
        // helper; the calling test goes on.
        EXPECT_EQ(client.doCmd(marker, CSerial(0)), -1);
        for (int i = 0; i < 100; ++i) {
            for (auto& r : rec.All("Output")) {
                uint8_t level;
                std::string source, text;
                if (ParseOutput(r.Data, level, source, text) && text.find(marker) != std::string::npos) return;
            }
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the marker's Output never came";
    }
    // Texts come in order of arrival, and payloads that do not parse are left out, so a count
    // taken from here covers well-formed Outputs only.
    std::vector<std::string> OutputTexts() {
        std::vector<std::string> texts;
        for (auto& r : m_rec.All("Output")) {
            uint8_t level;
            std::string source, text;
            if (ParseOutput(r.Data, level, source, text)) texts.push_back(text);
        }
        return texts;
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above
    // m_client.
    Recorder m_rec;  // outlives the client whose Ice threads call it
    rmtclient::RmtClient m_client;
};

// Must match the server's wording exactly, since tests compare whole payloads with it. With an
// empty name it gives the length of the fixed part, 33 characters.
std::string NotSupported(const std::string& name) { return "Server Not Support Command=\"" + name + "\" yet"; }

// Whether any main log under the program folder holds the text (waits up to the bound).
// The HTML log writes blanks as &nbsp.
bool LogHolds(const std::string& plain, std::chrono::milliseconds bound) {
    std::string text;
    // The raw file is searched, so "Run Server" has to be looked for as "Run&nbspServer", without
    // a semicolon.
    for (char c : plain) text += c == ' ' ? std::string("&nbsp") : std::string(1, c);
    auto until = std::chrono::steady_clock::now() + bound;
    fs::path root = fs::path(getenv("TESSARO_HOME")) / "log";
    // The folder is read at least once, even with a bound of zero. If it does not exist yet, ec is
    // set, the inner loop is skipped and the next round tries again.
    do {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream f(it->path());
            std::stringstream ss;
            ss << f.rdbuf();
            if (ss.str().find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Returns 0 when the process could not be started, which is why callers assert a pid above 0. The
// first argument is the path of the program, as posix_spawn does not search PATH.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The argument array needs writable char pointers. The copy is complete before any pointer is
    // taken and lives until the call is over.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
    return pid;
}

// The exit code, -1 for a signal, -2 when it has not ended within the bound.
int WaitExit(pid_t pid, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs. A match also reaps the child, so
        // the pid must not be waited for again after an exit code or -1; after -2 another call is
        // fine.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() >= until) return -2;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

// One request is empty, the other holds a number and a text. The same 4-byte answer to both shows
// that the request's content does not matter. The length is asserted before the number is read
// out.
TEST_F(ServerProcess, GetVersionAnswers35WhateverThePayload) {
    CSerial empty(0), some(0), reply(0);
    some << uint32_t(1) << CString("ignored");
    for (const CSerial* rq : {&empty, &some}) {
        EXPECT_EQ(m_client.doCmd("GetVersion", *rq, reply), 0);
        ASSERT_EQ(reply.GetLength(), 4u);
        uint32_t version = 0;
        reply >> version;
        EXPECT_EQ(version, 35u);
    }
}

// 3 << 20 is 3145728 bytes, three times the default limit. GetVersion suits this because its
// answer does not depend on the payload, so a 4-byte reply means the large request got through.
TEST_F(ServerProcess, RequestsAboveIcesDefaultMessageSizeArrive) {
    // Ice refuses messages above 1 MiB unless both sides raise the limit.
    RemoteKestro::RmtData big{0, 3 << 20, std::vector<uint8_t>(3 << 20, 0x5A)};
    RemoteKestro::RmtData reply;
    EXPECT_EQ(m_client.doCmdRaw("GetVersion", big, reply), 0);
    EXPECT_EQ(reply.DataLen, 4);
}

// The names differ from real ones only in case, a trailing blank or a suffix, so they show that
// the lookup takes exact matches only.
TEST_F(ServerProcess, NamesOutsideTheTableAreRefusedWithAnOutput) {
    ASSERT_EQ(m_client.monitor(true), 0);
    for (std::string name : {"NoSuchCommand", "getversion", "GETVERSION", "GetVersion ", "QueryStatus2"}) {
        SCOPED_TRACE(name);
        // WaitFor returns the first Output on record, so without this the second name would be
        // compared with the first name's text.
        m_rec.Clear();
        RemoteKestro::RmtData reply;
        EXPECT_EQ(m_client.doCmdRaw(name, {0, 0, {}}, reply), -1);
        EXPECT_EQ(reply.DataLen, 0);
        EXPECT_TRUE(reply.Data.empty());
        Received r;
        ASSERT_TRUE(m_rec.WaitFor("Output", r));
        // The payload is level 2, then "ALL" and the message, each with its terminating zero, and
        // nothing after them.
        EXPECT_EQ(r.Data, Cat({{2}, Str("ALL"), Str(NotSupported(name))}));
    }
}

TEST_F(ServerProcess, OutputOf1023CharactersIsSentOf1024IsNot) {
    ASSERT_EQ(m_client.monitor(true), 0);
    // The fixed part takes 33 characters, so 990 letters make a text of 1023 and 991 letters one
    // of 1024. The terminator is not counted.
    size_t frame = NotSupported("").size();
    std::string fits(1023 - frame, 'a'), tooLong(1024 - frame, 'b');
    EXPECT_EQ(m_client.doCmd(fits, CSerial(0)), -1);
    EXPECT_EQ(m_client.doCmd(tooLong, CSerial(0)), -1);
    Flush(m_client, m_rec);
    auto texts = OutputTexts();
    // The two texts are the one that fits and the flush marker. The longer one is dropped without
    // changing its command's result, still -1.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], NotSupported(fits));
    EXPECT_EQ(texts[0].size(), 1023u);
}

TEST_F(ServerProcess, CommandsBeforeSetupCallbackHaveTheirCallbacksDropped) {
    EXPECT_EQ(m_client.doCmd("BeforeRegistration", CSerial(0)), -1);
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("GetVersion", CSerial(0), reply), 0);
    ASSERT_EQ(m_client.monitor(true), 0);
    Flush(m_client, m_rec);
    auto texts = OutputTexts();
    // Only the marker's Output arrives: the one from before registration is not kept and delivered
    // later.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], NotSupported("FlushMarker"));
}

TEST_F(ServerProcess, AClientThatVanishedIsDroppedAndTheServerServesOn) {
    {
        Recorder otherRec;
        rmtclient::RmtClient other;
        ASSERT_EQ(other.connect(m_client.port()), 0);
        other.onCallback(otherRec.Handler());
        ASSERT_EQ(other.monitor(true), 0);
        // The marker's arrival proves that this client was registered and receiving, so the
        // commands below meet a client that has gone, not one that never was there.
        Flush(other, otherRec, "OtherRegistered");
        other.disconnect();  // its adapter and connections are gone
    }
    // The callbacks of these commands fail; the server drops that client and carries on.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_client.doCmd("AfterVanish", CSerial(0)), -1);
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("GetVersion", CSerial(0), reply), 0);
    EXPECT_EQ(reply.GetLength(), 4u);
    ASSERT_EQ(m_client.monitor(true), 0);
    Flush(m_client, m_rec);
    auto texts = OutputTexts();
    // The single text is the marker's. The AfterVanish Outputs were sent before m_client
    // registered and must not reach it.
    ASSERT_EQ(texts.size(), 1u) << "the first client got callbacks meant for another";
}

TEST_F(ServerProcess, SetupCallbackTwiceGivesTheSecondClientEverything) {
    Recorder secondRec;
    rmtclient::RmtClient second;
    ASSERT_EQ(second.connect(m_client.port()), 0);
    second.onCallback(secondRec.Handler());
    ASSERT_EQ(m_client.monitor(true), 0);
    ASSERT_EQ(second.monitor(true), 0);
    Flush(second, secondRec);
    // By now the marker has reached the second client, so an empty record here means that the
    // later registration replaced the first instead of joining it.
    EXPECT_TRUE(m_rec.All("Output").empty());
}

TEST_F(ServerProcess, AClientMaySendCommandsWhileHandlingACallback) {
    // The handler of the first Output sends a command whose handling sends an Output of
    // its own: callbacks do not wait for the client, so nothing waits on anything.
    std::atomic<int> nestedRet{0};
    std::atomic<bool> nestedDone{false};
    m_client.onCallback([&](const std::string& name, const RemoteKestro::RmtData& data) {
        // The exchange lets only the first Output send a command. Without it the Output of
        // "Nested" would send another one, and so on without end.
        if (name == "Output" && !nestedDone.exchange(true)) nestedRet = m_client.doCmd("Nested", CSerial(0));
        return m_rec.Handler()(name, data);
    });
    ASSERT_EQ(m_client.monitor(true), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.doCmd("Outer", CSerial(0)), -1);
    Flush(m_client, m_rec);
    // The nested command's Output may come after the marker's.
    auto texts = OutputTexts();
    // Three texts are due: Outer, Nested and the marker. The loop gives the late one up to about 5
    // s more.
    for (int i = 0; i < 100 && texts.size() < 3; ++i) {
        std::this_thread::sleep_for(50ms);
        texts = OutputTexts();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // The variable starts at 0, so -1 proves that the nested call returned with the server's
    // answer.
    EXPECT_EQ(nestedRet.load(), -1);
    EXPECT_EQ(texts.size(), 3u);
    // The order of the texts is not fixed here, so each is searched for instead of being compared
    // by position.
    for (const char* name : {"Outer", "Nested"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), NotSupported(name)), texts.end()) << name;
}

TEST_F(ServerProcess, QueryStatusChecksItsPayload) {
    ASSERT_EQ(m_client.monitor(true), 0);
    CSerial sn(0);
    sn << CString("NOPE");
    RemoteKestro::RmtData good = rmtclient::ToRmtData(sn);
    struct Case {
        const char* what;
        RemoteKestro::RmtData request;
        int expected;
    };
    // The first five requests are empty or declare a length that does not fit their bytes, and end
    // with -3. Only the last, whose length is right, gets as far as the search for the DevSN and
    // ends with -38.
    const Case cases[] = {
        {"empty", {0, 0, {}}, -3},
        {"DataLen 0 with bytes", {0, 0, good.Data}, -3},
        {"DataLen negative", {0, -5, good.Data}, -3},
        {"DataLen above the bytes sent", {0, good.DataLen + 1, good.Data}, -3},
        {"DataLen huge", {0, 0x7FFFFFFF, good.Data}, -3},
        {"a DevSN nobody has", good, -38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteKestro::RmtData reply;
        EXPECT_EQ(m_client.doCmdRaw("QueryStatus", c.request, reply), c.expected);
        EXPECT_TRUE(reply.Data.empty());
    }
    Flush(m_client, m_rec);
    auto texts = OutputTexts();
    // One text comes from the failed search and one from the marker, so the five requests refused
    // with -3 send no Output.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Can't find DevSN=NOPE in the connected queue");
}

TEST_F(ServerProcess, SigtermEndsTheProcessWithExitCode0Within5s) {
    // Registering first means that the server has a client to let go of when it is told to end.
    ASSERT_EQ(m_client.monitor(true), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.stopServer(5000ms), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(ServerStart, WithoutTheClientsSemaphoreTheServerStopsServingAndWaitsForQuit) {
    int port = rmtclient::FreeLoopbackPort();
    std::string name = "/NVSvc" + std::to_string(port);
    // Removes a semaphore left under this name, so that the server finds none made by a client.
    // The result is ignored because usually there is nothing to remove.
    sem_unlink(name.c_str());
    pid_t pid = Spawn({kExe, "/Server", "Port=" + std::to_string(port)});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(LogHolds("Run Server Error: Release Semaphore Failed", 10s));
    // The Ice server is gone, the process is not.
    rmtclient::RmtClient client;
    client.connect(port);
    RemoteKestro::RmtData reply;
    // -100 is what the client returns when no server answers the call. The result of connect is
    // not checked, as the call itself decides.
    EXPECT_EQ(client.doCmdRaw("GetVersion", {0, 0, {}}, reply), -100);
    // -2 means still running after 200 ms. The child has not been reaped, so the second WaitExit
    // below can still collect its exit code.
    EXPECT_EQ(WaitExit(pid, 200ms), -2) << "the process ended without a quit";
    // What the server made for itself is not left behind for the next client.
    EXPECT_EQ(sem_open(name.c_str(), 0), SEM_FAILED);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 5s), 0);
}

TEST_F(ServerProcess, SigtermEndsTheServerWhileAClientSitsOnACallback) {
    std::atomic<bool> release{false};
    m_client.onCallback([&](const std::string&, const RemoteKestro::RmtData&) {
        // The handler holds on for up to 800 times 10 ms, 8 s. That is longer than the 5 s allowed
        // for the stop, so the server cannot pass by simply outwaiting it.
        for (int i = 0; i < 800 && !release; ++i) std::this_thread::sleep_for(10ms);
        return RemoteKestro::RmtData{0, 0, {}};
    });
    ASSERT_EQ(m_client.monitor(true), 0);
    // Commands do not wait for their callbacks to be taken.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m_client.doCmd("KeepsTheClientBusy", CSerial(0)), -1);
    // If a command waited for its callback, the first alone would take about 8 s and break this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.stopServer(5000ms), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Lets the blocked handler return now instead of sitting out the rest of its 8 s.
    release = true;
}

TEST(ServerStart, SigintEndsTheServerAsSigtermDoes) {
    int port = rmtclient::FreeLoopbackPort();
    // The semaphore has to exist before the process starts, since a server that finds none stops
    // serving.
    rmtclient::ReadySemaphore ready(port);
    ASSERT_TRUE(ready.Valid());
    pid_t pid = Spawn({kExe, "/Server", "Port=" + std::to_string(port), "Demo=0", "CharCode=0"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ready.Wait(15s));
    kill(pid, SIGINT);
    // Exit code 0 shows that the signal was handled; a process killed by SIGINT would give -1.
    EXPECT_EQ(WaitExit(pid, 5s), 0);
}

TEST(ServerStart, APortInUseSignalsNoReadiness) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // The bind asked for port 0, so the system chose a free one, and this call reads it back. The
    // listening socket stays open until the end, which keeps the port taken throughout the start
    // attempt.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    rmtclient::RmtClient client;
    EXPECT_EQ(client.startServer(kExe, port, 0, 3000ms), -3);
    EXPECT_TRUE(LogHolds("Run Server Error:", 1s));
    close(fd);
}

TEST(ServerStart, ABadPortIsRefusedWithAClearMessage) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"/Server Port=abc", "Port= needs a decimal number"},
        {"/Server Demo=1", "Port= is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // popen reads standard output only, so the redirection is needed to catch a message
        // written to standard error.
        std::string cmd = kExe + " " + c.args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        // pclose returns a wait status, not an exit code. Checking WIFEXITED first keeps a crash
        // from counting as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// SIGTERM while a job runs: the end waits (bounded) for it, and its result reaches the
// client before the server lets the client go.
TEST(ServerStart, SigtermWhileAJobRunsStillDeliversItsResult) {
    const std::string home = getenv("TESSARO_HOME");
    fs::create_directories(fs::path(home) / "data");
    const fs::path cfg = fs::path(home) / "data" / "DemoCfg.ini";
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written and closed before the server starts.
        std::ofstream(cfg) << "[Demo]\nDevType=KX80\nSiteNum=1\nSocketNumPerSite=2\nDelay=1000\n";
    }
    Recorder rec;
    rmtclient::RmtClient client;
    ASSERT_EQ(client.startServer(kExe, 0, 1), 0);
    client.onCallback(rec.Handler());
    ASSERT_EQ(client.monitor(true), 0);
    CSerial job(0);
    job << CString("KX8015031900001") << CString("Program");
    EXPECT_EQ(client.doCmd("DoJob", job), 0);
    // DoJob returns 0 once the job is accepted and the result follows as a callback. The pause
    // lets the job get going, so that the stop meets it while it runs.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.stopServer(10000ms), 0);
    // No waiting is needed here: stopServer has returned, so a result not yet recorded would come
    // too late. Exactly one is expected, neither lost nor sent twice.
    EXPECT_EQ(rec.All("SetJobResult").size(), 1u) << "the running job's result never reached the client";
    // Keeps this configuration from being found by servers that later tests start under the same
    // home folder.
    fs::remove(cfg);
}
