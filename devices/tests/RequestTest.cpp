// Device requests served by the PC, and the custom-tag table and default tags, called
// directly on a device (no transport).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "devices/production/DefaultTags.h"
#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"

namespace {

// A device without a transport: Open only stores the site, and Read and Write fail. Requests are
// therefore handed straight to DispatchCmdMsg instead of arriving as traffic.
class NullDev : public CKestroDev {
public:
    bool Open(SiteInfo* site) override {
        m_pSite = site;
        return true;
    }
    bool Close() override { return true; }
    bool IsNet() override { return true; }
    bool Read(uint8_t*, uint32_t, uint32_t*) override { return false; }
    bool Write(const uint8_t*, uint32_t, uint32_t*) override { return false; }
};

// This test program's own path (the stub encoder is built beside it).
std::string SelfPath() {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return std::string(self, n > 0 ? size_t(n) : 0);
}

// Copies the number's bytes as they lie in memory, so on a little-endian machine U32(16) is 10 00
// 00 00. Request parameters are put together from such pieces.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// One request served; the answer is freed with the object.
struct Served {
    CMDMSG answer;
    int ret = 0;
    // The request only borrows the bytes of param for the length of the call, and an empty param
    // goes in as a null pointer with length 0. The answer stays readable until the object goes out
    // of scope.
    Served(CKestroDev& dev, uint32_t code, const std::string& param) {
        CMDMSG req;
        req.Cmd = code;
        req.ParaLen = uint32_t(param.size());
        req.pPara = param.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(param.data()));
        ret = dev.DispatchCmdMsg(&answer, &req);
    }
    ~Served() { FreeCmdMsg(&answer); }
    uint8_t Status() const { return answer.Status; }
    std::string Data() const { return std::string(reinterpret_cast<const char*>(answer.pData), answer.DataLen); }
};

// Builds a file request: the name, a zero byte that ends it, then the offset and the size.
std::string Stream(const std::string& text, uint32_t a, uint32_t b) { return text + std::string(1, '\0') + U32(a) + U32(b); }

class Requests : public ::testing::Test {
protected:
    void SetUp() override {
        site.SN = "SN7";
        site.Alias = "A7";
        site.AdpNum = 8;
        site.pDlg = &dlg;
        dev.Open(&site);
        // Each byte holds the low eight bits of its own offset. A slice from 16 thus reads 10 11
        // 12 13, and a byte that a refused write must not touch can be checked against its offset.
        for (size_t i = 0; i < buffer.Bytes.size(); i++) buffer.Bytes[i] = uint8_t(i);
        project.Buffer = &buffer;
    }
    SiteInfo site;
    fakes::FakeDlgSite dlg;
    NullDev dev;
    fakes::MemDataBuffer buffer{4096};
    fakes::FakeDeviceProject project;
    testsupport::LogCapture log;
};

}  // namespace

TEST_F(Requests, ReadBuffer) {
    struct Case {
        const char* name;
        std::string param;
        uint8_t status;
        int ret;
        std::string data;
    } cases[] = {
        {"slice", U32(16) + U32(4), 0, 0, std::string("\x10\x11\x12\x13", 4)},
        {"zero bytes", U32(16) + U32(0), 12, -21, ""},
        {"over the request limit", U32(0) + U32(kMaxRequestBytes + 1), 12, -21, ""},
        {"past the end of the buffer", U32(4090) + U32(16), 13, -27, ""},
        {"parameter too short", U32(16), 1, -3, ""},
    };
    // The same answers whether the buffer copies the slice out or lends it in place.
    for (bool lends : {false, true}) {
        buffer.Lends = lends;
        for (const Case& c : cases) {
            // The parameter is an offset and a size. The buffer has 4096 bytes, so 4090 + 16 =
            // 4106 runs past its end, while a size of zero or above the limit is refused with a
            // status of its own.
            Served s(dev, 151, c.param);
            EXPECT_EQ(s.Status(), c.status) << c.name << (lends ? " (lent)" : "");
            EXPECT_EQ(s.ret, c.ret) << c.name << (lends ? " (lent)" : "");
            EXPECT_EQ(s.Data(), c.data) << c.name << (lends ? " (lent)" : "");
        }
    }
    EXPECT_TRUE(log.Contains("ReadBuffer Can't Be Zero Byte"));
    // Without a buffer even a well-formed request gets 13, the same status as a slice past the
    // end.
    project.Buffer = nullptr;
    Served none(dev, 151, U32(0) + U32(4));
    EXPECT_EQ(none.Status(), 13);
}

// A lent slice is sent from the buffer itself and never freed with the answer, also when
// the same answer then carries an owned slice (the command loop reuses it).
TEST_F(Requests, ALentSliceIsNeverFreedWithTheAnswer) {
    buffer.Lends = true;
    // One answer serves several dispatches here, which the Served helper cannot show because it
    // frees its answer after a single one.
    CMDMSG answer;
    CMDMSG req;
    std::string param = U32(32) + U32(8);
    req.Cmd = 151;
    req.ParaLen = uint32_t(param.size());
    req.pPara = reinterpret_cast<uint8_t*>(param.data());
    ASSERT_EQ(dev.DispatchCmdMsg(&answer, &req), 0);
    EXPECT_TRUE(answer.DataLent);
    // An equal address proves that the slice was not copied.
    EXPECT_EQ(answer.pData, buffer.Bytes.data() + 32);
    buffer.Lends = false;
    // The answer still points into the buffer from the call before and has not been freed, so the
    // dispatch itself has to let go of the lent slice without releasing it.
    ASSERT_EQ(dev.DispatchCmdMsg(&answer, &req), 0);
    EXPECT_FALSE(answer.DataLent);
    EXPECT_NE(answer.pData, buffer.Bytes.data() + 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.pData), answer.DataLen),
              std::string("\x20\x21\x22\x23\x24\x25\x26\x27", 8));
    // The same answer is dispatched into again below, so freeing must leave it fit for another
    // use.
    FreeCmdMsg(&answer);
    buffer.Lends = true;
    ASSERT_EQ(dev.DispatchCmdMsg(&answer, &req), 0);
    FreeCmdMsg(&answer);  // a lent slice: the buffer keeps its bytes (the sanitizer build checks)
    EXPECT_EQ(buffer.Bytes[32], 0x20);
}

TEST_F(Requests, WriteBuffer) {
    // The parameter is an offset, a size and then the bytes to write.
    Served ok(dev, 152, U32(100) + U32(3) + "abc");
    EXPECT_EQ(ok.Status(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer.Bytes[100]), 3), "abc");
    // A size beyond the bytes that came is refused; nothing is written.
    Served lying(dev, 152, U32(200) + U32(50) + "xyz");
    EXPECT_EQ(lying.Status(), 1);
    // SetUp left 200 at this offset; a write would have put 'x', which is 120, in its place.
    EXPECT_EQ(buffer.Bytes[200], 200);
    Served shortParam(dev, 152, U32(1));
    EXPECT_EQ(shortParam.Status(), 1);
    // Here the size matches the bytes that came, so only the range is wrong: 4094 + 4 = 4098 is
    // beyond 4096. The status is 1 as for a bad parameter, but the return code is -28.
    Served pastEnd(dev, 152, U32(4094) + U32(4) + "wxyz");
    EXPECT_EQ(pastEnd.Status(), 1);
    EXPECT_EQ(pastEnd.ret, -28);
}

TEST_F(Requests, ProgressReachesWindowAndRemoteOnlyWhenSane) {
    fakes::FakeRemote remote;
    // The total comes first in the request and the position second, while both receivers record
    // position and total: 10 and 4 arrive as {4, 10}. Neither 11 of 10 nor 0 of 0 may be passed
    // on.
    Served good(dev, 153, U32(10) + U32(4));
    Served over(dev, 153, U32(10) + U32(11));
    Served zero(dev, 153, U32(0) + U32(0));
    EXPECT_EQ(dlg.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 10}}));
    EXPECT_EQ(remote.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 10}}));
    // A senseless value is dropped quietly, and the programmer still gets success; only a
    // parameter that is too short is an error.
    EXPECT_EQ(over.Status(), 0);
    Served shortParam(dev, 153, U32(10));
    EXPECT_EQ(shortParam.Status(), 1);
}

TEST_F(Requests, LogTextIsSplitIntoLines) {
    // The text follows a first number. Its 20 characters end at "second", and the zero byte after
    // them separates lines just as the newline does, so "third" becomes a line of its own even
    // without an end mark.
    std::string param = U32(1) + std::string("first %s line\nsecond", 20) + std::string(1, '\0') + "third";
    Served s(dev, 154, param);
    EXPECT_EQ(s.Status(), 0);
    auto lines = log.Lines();
    auto has = [&](const std::string& needle) {
        for (auto& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    };
    // The %s must come out unchanged, which shows that the programmer's text is not used as a
    // format string.
    EXPECT_TRUE(has("[Site:A7]first %s line\n"));
    EXPECT_TRUE(has("[Site:A7]second"));
    EXPECT_TRUE(has("[Site:A7]third"));
    log.Clear();
    // A line of 3000 characters is replaced by a message, and the text after it is given up as
    // well.
    Served tooLong(dev, 154, U32(0) + std::string(3000, 'x') + "\nnever\n");
    EXPECT_TRUE(log.Contains("[Site:A7]LogMsg Is Too Long"));
    EXPECT_FALSE(log.Contains("never"));
}

TEST_F(Requests, DriverConfigurationBlockMustBeWhole) {
    Served whole(dev, 156, std::string(1024, '\x42'));
    EXPECT_EQ(whole.Status(), 0);
    EXPECT_EQ(project.DriverConfig, std::vector<uint8_t>(1024, 0x42));
    // Cleared so that the test can see the flag being set again by the refused block of 1000
    // bytes, while the stored bytes remain the 0x42 of the whole block.
    project.DriverConfigPresent = false;
    Served part(dev, 156, std::string(1000, '\x43'));
    EXPECT_EQ(part.Status(), 1);
    EXPECT_EQ(part.ret, -31);
    EXPECT_TRUE(project.DriverConfigPresent);
    EXPECT_EQ(project.DriverConfig[0], 0x42);
}

TEST_F(Requests, SocketStatusGoesToWindowAndRemote) {
    fakes::FakeRemote remote;
    // Index 3 is socket 4. Its word in the request is 2, a pass, but a disabled socket must be
    // stored and reported as 0.
    site.AdpEn[3] = 0;
    dlg.SocketResultsAnswer = -3;
    std::string words;
    for (uint32_t w : {2u, 4u, 1u, 2u, 2u, 2u, 2u, 4u}) words += U32(w);
    Served s(dev, 157, words);
    EXPECT_EQ(s.Status(), 0);
    // The window's refusal shows only in the return code and the log; the programmer gets status 0
    // and the remote side is still told.
    EXPECT_EQ(s.ret, -3);
    EXPECT_TRUE(log.Contains("[Site:A7]SetSocketResults Refused>>>>>>Ret=-3"));
    ASSERT_EQ(remote.Status.size(), 1u);
    // 2 pass, 3 fail, 1 inactive, 0 disabled (socket 4), then pass x3, fail
    uint32_t expect = 2 | 3 << 2 | 1 << 4 | 0 << 6 | 2 << 8 | 2 << 10 | 2 << 12 | 3 << 14;
    EXPECT_EQ(remote.Status[0], std::make_pair(8u, expect));
    EXPECT_EQ(site.SktResult[3], 0u);
    // The site record keeps the word as it was sent, 4 for a failure, not the packed 3.
    EXPECT_EQ(site.SktResult[7], 4u);
}

TEST_F(Requests, FileRead) {
    std::string folder = fsx::Join(testsupport::ProgramFolder(), "proj");
    fsx::MakeDirs(folder);
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(folder, "a.bin"), "0123456789"));
    // This file really exists one level above proj, so the parent folder case is refused because
    // of its path and not because the file is missing.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(testsupport::ProgramFolder(), "top.bin"), "top"));
    project.Variables = {{"$PRJPATH", folder}, {"$PRJNAME", "a"}};
    struct Case {
        const char* name;
        std::string param;
        uint8_t status;
        std::string data;
    } cases[] = {
        {"variables", Stream("$PRJPATH\\$PRJNAME.bin", 2, 3), 0, "234"},
        {"size beyond the end", Stream("$PRJPATH/a.bin", 7, 100), 0, "789"},
        {"offset at the end", Stream("$PRJPATH/a.bin", 10, 1), 13, ""},
        {"missing file", Stream("$PRJPATH/none.bin", 0, 1), 11, ""},
        {"plain name in the program folder", Stream("top.bin", 0, 10), 0, "top"},
        {"parent folder", Stream("$PRJPATH/../top.bin", 0, 10), 11, ""},
        {"absolute path", Stream("/etc/hostname", 0, 10), 11, ""},
        {"fields missing", std::string("top.bin") + std::string(1, '\0') + U32(0), 1, ""},
        {"size over the limit", Stream("top.bin", 0, kMaxRequestBytes + 1), 0, "top"},
    };
    for (const Case& c : cases) {
        // Offset 2 and size 3 of "0123456789" give "234". A size that is too large is cut to what
        // the file has left, so even one over the request limit is served, unlike in a buffer
        // read; an offset at the very end leaves nothing and gets 13.
        Served s(dev, 159, c.param);
        EXPECT_EQ(s.Status(), c.status) << c.name;
        EXPECT_EQ(s.Data(), c.data) << c.name;
    }
}

TEST_F(Requests, UnknownRequestsGetStatusTwo) {
    for (uint32_t code : {155u, 161u, 162u, 150u, 165u}) {
        Served s(dev, code, "x");
        EXPECT_EQ(s.Status(), 2) << code;
        EXPECT_EQ(s.ret, -26) << code;
    }
    // These two codes are answered with success, although the parameter is a single stray byte.
    for (uint32_t code : {158u, 160u}) {
        Served s(dev, code, "x");
        EXPECT_EQ(s.Status(), 0) << code;
    }
}

namespace {
// The parameter is the sub-command, the input length, the input and a last number, which the
// encoding test uses for the size of the output it wants.
std::string SecurityParam(uint32_t sub, const std::string& input, uint32_t m) {
    return U32(sub) + U32(uint32_t(input.size())) + input + U32(m);
}
}  // namespace

TEST_F(Requests, SecurityRequestsWithoutAFlowAreRefused) {
    fakes::FakeSecurity security;
    struct Case {
        const char* name;
        bool attach, loaded, ready;
        uint32_t sub;
        uint8_t status;
    } cases[] = {
        {"no solution", false, false, false, 0x10000010, 1},
        {"solution not loaded", true, false, true, 0x10000010, 1},
        {"flow not initialised", true, true, false, 0x10000010, 1},
        {"unknown sub-command", true, true, true, 0x10000099, 1},
        {"served", true, true, true, 0x10000010, 0},
    };
    for (const Case& c : cases) {
        project.SecuritySolution = c.attach ? &security : nullptr;
        security.Loaded = c.loaded;
        // Readiness is cleared before each case, so a flow made ready by an earlier case cannot
        // let a later one through.
        security.ReadyFlows.clear();
        if (c.ready) security.ReadyFlows[int(SecurityFlow::TpmCert)] = true;
        Served s(dev, 164, SecurityParam(c.sub, "in", 8));
        EXPECT_EQ(s.Status(), c.status) << c.name;
        EXPECT_EQ(s.Data(), c.status == 0 ? "material" : "") << c.name;
    }
    EXPECT_TRUE(log.Contains("Recv SUBCMD_getTBSData"));
    // The handler sees the bare input, without the length before it or the number after it.
    EXPECT_EQ(security.LastInput, "in");
    // Handler failures and their statuses
    for (auto [result, status] : {std::pair{-21, 12}, {-27, 13}, {-5, 1}}) {
        security.Result = result;
        Served s(dev, 164, SecurityParam(0x10000010, "in", 8));
        EXPECT_EQ(s.Status(), status) << result;
        EXPECT_EQ(s.answer.pData, nullptr);
    }
    // An input length that runs past the parameter
    security.Result = 0;
    // The length field claims 1000 bytes but only 3 follow, so the request must be refused before
    // the input is used.
    Served lying(dev, 164, U32(0x10000010) + U32(1000) + "abc");
    EXPECT_EQ(lying.Status(), 1);
}

TEST_F(Requests, NandEncoding) {
    Served refused(dev, 164, SecurityParam(0x10000000, std::string(100, 'a'), 100));
    EXPECT_EQ(refused.Status(), 1);
    EXPECT_EQ(refused.ret, -3);
    // This has to run before the library is copied below, because it checks the answer given while
    // no encoder can be loaded.
    Served noLibrary(dev, 164, SecurityParam(0x10000000, std::string(2048, 'a'), 2112));
    EXPECT_EQ(noLibrary.Status(), 1) << "no encoder: no data, no success";

    std::string folder = fsx::Join(testsupport::ProgramFolder(), "thirdparty");
    fsx::MakeDirs(folder);
    std::string lib;
    // The stub encoder is copied from beside the test program into the thirdparty folder of the
    // program folder, and the next request is then served.
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(fsx::DirName(SelfPath()), "libnand_encode.so"), lib));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(folder, "libnand_encode.so"), lib));
    Served full(dev, 164, SecurityParam(0x10000000, std::string(2048, 'a'), 2112));
    EXPECT_EQ(full.Status(), 0);
    // The stub's output is each byte XORed with 0x5A, so 'a' (0x61) becomes 0x3B, here in all 2112
    // bytes although the input has 2048.
    EXPECT_EQ(full.Data(), std::string(2112, char('a' ^ 0x5A)));
    // A short input is encoded from a zero-filled page, never read past its end.
    Served shortInput(dev, 164, SecurityParam(0x10000000, std::string(100, 'b'), 2112));
    ASSERT_EQ(shortInput.answer.DataLen, 2112u);
    EXPECT_EQ(shortInput.Data().substr(0, 100), std::string(100, char('b' ^ 0x5A)));
    // The input's 100 bytes and these 1948 make up the page of 2048. Zero XORed with 0x5A is 0x5A,
    // so the fill shows up as that value.
    EXPECT_EQ(shortInput.Data().substr(100, 1948), std::string(1948, char(0x5A)));
}

// ---- custom tags --------------------------------------------------------------------

namespace {
// The context must point to an int that outlives the registration, since each call counts it up.
int CountingHandler(CKestroDev*, void* context, uint32_t, uint32_t, const uint8_t*) {
    ++*static_cast<int*>(context);
    return 0;
}
int OtherHandler(CKestroDev*, void*, uint32_t, uint32_t, const uint8_t*) { return 0x1234; }

// A tag request holds the tag, the payload length and the payload.
std::string TagParam(uint32_t tag, const std::string& payload) { return U32(tag) + U32(uint32_t(payload.size())) + payload; }
}  // namespace

TEST_F(Requests, TagTable) {
    int a = 0, b = 0;
    EXPECT_EQ(dev.RegisterTagHandler(0x10000101, &a, CountingHandler), 0);
    EXPECT_EQ(dev.RegisterTagHandler(0x20000008, &a, CountingHandler), 0);
    // Registering a known tag again replaces its entry in place: the table stays at two entries
    // and the first now has b as its context.
    EXPECT_EQ(dev.RegisterTagHandler(0x10000101, &b, CountingHandler), 0);
    // A null handler is refused and leaves no entry behind.
    EXPECT_EQ(dev.RegisterTagHandler(0x20000009, &b, nullptr), -1);
    ASSERT_EQ(dev.TagHandlers().size(), 2u);
    EXPECT_EQ(dev.TagHandlers()[0].Context, &b);
    Served s(dev, 163, TagParam(0x10000101, "x"));
    EXPECT_EQ(b, 1);
    // Takes out the entry for 0x10000101, so the one for 0x20000008 moves to the front.
    EXPECT_EQ(dev.RemoveExtCSDTagHandler(), 0);
    ASSERT_EQ(dev.TagHandlers().size(), 1u);
    EXPECT_EQ(dev.TagHandlers()[0].Tag, 0x20000008u);
    // Any tag's entry goes the same way, the others keep their order.
    dev.RegisterTagHandler(0x20000011, &a, CountingHandler);
    dev.RegisterTagHandler(0x20000012, &a, CountingHandler);
    EXPECT_EQ(dev.RemoveTagHandler(0x20000011), 0);
    // Removing a tag that is not in the table also returns 0 and changes nothing.
    EXPECT_EQ(dev.RemoveTagHandler(0x20000099), 0);
    ASSERT_EQ(dev.TagHandlers().size(), 2u);
    EXPECT_EQ(dev.TagHandlers()[1].Tag, 0x20000012u);
    dev.RemoveTagHandler(0x20000012);
    // A handler's failure code: its low byte is the status.
    dev.RegisterTagHandler(0x20000010, nullptr, OtherHandler);
    Served failed(dev, 163, TagParam(0x20000010, ""));
    // The handler returns 0x1234, and its low byte 0x34 becomes the status, while the caller of
    // the dispatch gets -32.
    EXPECT_EQ(failed.Status(), 0x34);
    EXPECT_EQ(failed.ret, -32);
    EXPECT_TRUE(log.Contains("CustomDoCmd Tag=0x20000010 Failed"));
    // A payload length beyond the parameter
    Served lying(dev, 163, U32(0x20000010) + U32(100) + "abc");
    EXPECT_EQ(lying.Status(), 1);
}

TEST_F(Requests, DefaultTagsNeedASiteRecord) {
    dev.ResetTagHandlers();   // context: the site record
    dev.SetSite(nullptr);
    // The entries still hold the site record they were given on the reset, so taking the site off
    // the device is not enough; each context has to be cleared too.
    for (const TagHandler& h : dev.TagHandlers()) const_cast<TagHandler&>(h).Context = nullptr;
    Served s(dev, 163, TagParam(kTagJobResult, U32(0)));
    EXPECT_EQ(s.Status(), 0xDA);
}

TEST_F(Requests, JobResult) {
    fakes::FakeReporter reporter;
    dev.ResetTagHandlers();
    site.AdpEn[1] = 0;
    // Socket 3 gets a code beforehand because the payload has words for only two sockets and must
    // leave this one alone.
    site.SktErrCode[2] = 0x77;
    Served s(dev, 163, TagParam(kTagJobResult, U32(0) + U32(0)));
    EXPECT_EQ(s.Status(), 0);
    EXPECT_EQ(site.SktErrCode[0], 0x4000u) << "enabled socket with code 0 passes";
    EXPECT_EQ(site.SktErrCode[1], 0u) << "disabled socket keeps 0";
    EXPECT_EQ(site.SktErrCode[2], 0x77u) << "sockets beyond the payload stay";
    // Sockets are numbered from 1 in the log. AdpEn has one bit per socket, so with socket 2
    // disabled only the lowest bit is set.
    EXPECT_TRUE(log.Contains("[Site:A7]S[1]EC=0x4000 S[2]EC=0x0000 AdpEn:0x01"));
    // The tag records what the programmer said and tells nobody, whatever the command: the
    // job's engine tells the report once the job's verdict is settled.
    for (uint32_t command : {66u, 57u}) {
        dev.m_curCmd = command;
        Served again(dev, 163, TagParam(kTagJobResult, U32(0x2074)));
        EXPECT_EQ(site.SktErrCode[0], 0x2074u);
    }
    EXPECT_TRUE(reporter.Calls.empty());
    dev.m_curCmd = 66;
    // Six bytes are not a whole number of four-byte codes. The payload is refused, and the code
    // from the loop above stays.
    Served cut(dev, 163, TagParam(kTagJobResult, U32(0x2074) + "\x01\x02"));
    EXPECT_EQ(cut.Status(), 0xFF);
    EXPECT_EQ(site.SktErrCode[0], 0x2074u);
}

TEST_F(Requests, AdapterCounters) {
    dev.ResetTagHandlers();
    // second form, two records
    std::string rec0 = U32(10) + U32(1000) + U32(3) + std::string(1, '\x05') + std::string(51, '\0');
    std::string rec1 = U32(20) + U32(2000) + U32(4) + std::string(1, '\x06') + std::string(51, '\0');
    Served s(dev, 163, TagParam(kTagCounter2, std::string("\x02\x00\x00\x00", 4) + rec0 + rec1));
    EXPECT_EQ(s.Status(), 0);
    EXPECT_EQ(site.AdapterCount, 2u);
    EXPECT_EQ(site.AdpCounter[1].Current, 20u);
    EXPECT_EQ(site.AdpCounter[1].FailCount, 4u);
    // Only the low byte of the flag is filled from the record. The rest stays all ones, the value
    // that also marks fields nothing was received for, as in the two checks below.
    EXPECT_EQ(site.AdpCounter[1].Flag, 0xFFFFFF06u);
    EXPECT_EQ(site.AdpCounter[2].Limit, 0xFFFFFFFFu);
    EXPECT_EQ(site.AdpCounter[0].AdapterSN, ~0ull);
    std::string sns;
    // The serial numbers come as eight 64-bit values with no count in front.
    for (uint64_t i = 0; i < 8; i++) sns += U64(0x1000 + i);
    Served sn(dev, 163, TagParam(kTagAdapterSN, sns));
    EXPECT_EQ(site.AdpCounter[7].AdapterSN, 0x1007u);

    // first form announcing nine pairs: eight are taken, nothing is read past the payload
    std::string pairs = U32(9);
    // Pair i carries i and 100 + i, so the last one taken, at index 7, has the limit 107.
    for (uint32_t i = 0; i < 9; i++) pairs += U32(i) + U32(100 + i);
    Served nine(dev, 163, TagParam(kTagCounter1, pairs));
    EXPECT_EQ(nine.Status(), 0);
    EXPECT_EQ(site.AdapterCount, 8u);
    EXPECT_EQ(site.AdpCounter[7].Limit, 107u);
    // announcing more pairs than arrived
    Served shortPairs(dev, 163, TagParam(kTagCounter1, U32(3) + U32(1) + U32(2)));
    EXPECT_EQ(shortPairs.Status(), 0xFF);
    // The one pair that did arrive is stored although the request fails: its limit 2 replaces the
    // 100 from before.
    EXPECT_EQ(site.AdpCounter[0].Limit, 2u);
}

TEST_F(Requests, RemoteRouting) {
    int local = 0;
    dev.ResetTagHandlers();
    {
        // Not in remote mode: an unhandled tag fails here and never reaches the client.
        fakes::FakeRemote remote(false);
        Served s(dev, 163, TagParam(0x20000777, "abc"));
        EXPECT_EQ(s.Status(), 0xFF);
        EXPECT_TRUE(log.Contains("CustomTagID=0x20000777 is not support"));
        EXPECT_TRUE(remote.Custom.empty());
    }
    fakes::FakeRemote remote;
    // Any value other than 0 would do; 3 lets the test tell the client's answer from the statuses
    // the device gives itself.
    remote.DoCustomAnswer = 3;
    Served unhandled(dev, 163, TagParam(0x20000777, "abc"));
    EXPECT_EQ(unhandled.Status(), 3) << "the client's answer is the programmer's status";
    // Job results are stored here and forwarded.
    fakes::FakeReporter reporter;
    Served job(dev, 163, TagParam(kTagJobResult, U32(0x2075)));
    EXPECT_EQ(site.SktErrCode[0], 0x2075u);
    EXPECT_EQ(job.Status(), 3);
    // Counters asked for by the remote service itself stay local.
    site.CounterQuery = 1;
    Served counters(dev, 163, TagParam(kTagCounter1, U32(1) + U32(5) + U32(50)));
    EXPECT_EQ(counters.Status(), 0);
    EXPECT_EQ(site.CounterQuery, 0u);
    EXPECT_EQ(site.AdpCounter[0].Limit, 50u);
    ASSERT_EQ(remote.Custom.size(), 2u);
    EXPECT_EQ(remote.Custom[0].first, 0x20000777u);
    EXPECT_EQ(remote.Custom[1].first, kTagJobResult);
    // A client failure whose low byte is 0 still reaches the programmer as a failure.
    for (int failure : {256, -256, 0x1000}) {
        remote.DoCustomAnswer = failure;
        Served refused(dev, 163, TagParam(0x20000777, "abc"));
        EXPECT_EQ(refused.Status(), 0xFF) << "a failure never reads as success: " << failure;
    }
    (void)local;
}

TEST_F(Requests, StatusTextsForTheRemoteClient) {
    dev.ResetTagHandlers();
    fakes::FakeRemote remote;
    // CharCode is shared by the whole program, so it is put back right after the request, before
    // an ASSERT can leave the test.
    int oldCode = CharCode;
    CharCode = 2;
    // Count 3, but only two 64-byte fields arrived.
    std::string field0 = std::string(40, 'T') + std::string(24, '\0');
    std::string field1 = std::string(64, 'U');   // no NUL in its field
    Served s(dev, 163, TagParam(kTagSktStatusText, std::string(1, '\x03') + field0 + field1));
    CharCode = oldCode;
    ASSERT_EQ(remote.Custom.size(), 1u);
    const std::string& p = remote.Custom[0].second;
    // One count byte and two fields of 64 bytes make 129, although the programmer announced three
    // fields.
    ASSERT_EQ(p.size(), 129u);
    EXPECT_EQ(p[0], 2) << "the count is held to the fields that arrived";
    std::string wide;
    // With CharCode 2 each character takes two bytes in the forwarded tag. A field of 64 bytes
    // then holds 31 characters and a two-byte end mark, so the 40 letters are cut to 31.
    for (int i = 0; i < 31; i++) wide += std::string("T\0", 2);
    EXPECT_EQ(p.substr(1, 62), wide);
    EXPECT_EQ(p.substr(63, 2), std::string(2, '\0'));
    ASSERT_EQ(remote.StatusTexts.size(), 1u);
    EXPECT_EQ(remote.StatusTexts[0][0], 2);
    // Index 128 is the last byte of the second field. It arrived as 'U' and must be zero, so that
    // a text filling its whole field still ends inside it.
    EXPECT_EQ(remote.StatusTexts[0][1 + 64 + 63], '\0');
    // This copy keeps one byte per character, so all 40 letters are still there.
    EXPECT_EQ(remote.StatusTexts[0].substr(1, 40), std::string(40, 'T'));
}

// ---- whatever a programmer sends ------------------------------------------------------

TEST_F(Requests, RandomRequestsNeverReachPastTheirBytes) {
    // Requests with random codes and parameters, and well-formed ones with bytes flipped or
    // cut: each gets an answer, none is read or written outside what arrived.
    fakes::FakeSecurity security;
    // The flow is made ready so that the security requests get as far as the handler instead of
    // being refused at once.
    security.Loaded = true;
    security.ReadyFlows[int(SecurityFlow::TpmCert)] = true;
    project.SecuritySolution = &security;
    dev.ResetTagHandlers();
    // A fixed seed makes the sequence repeat, so a failure can be reproduced.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps, and the remainders
        // taken below depend on them, so eight are dropped.
        return seed >> 8;
    };
    const std::string good[] = {
        U32(16) + U32(32),
        U32(100) + U32(3) + "abc",
        U32(10) + U32(5),
        U32(0) + "text\nmore" + std::string(1, '\0'),
        Stream("top.bin", 0, 10),
        TagParam(kTagJobResult, U32(0) + U32(0x2074)),
        TagParam(kTagCounter2, std::string("\x02\x00\x00\x00", 4) + std::string(128, '\x01')),
        TagParam(kTagSktStatusText, std::string(1, '\x02') + std::string(128, 'S')),
        SecurityParam(0x10000010, "input", 16),
    };
    // Each code belongs to the parameter at the same index above. Both lists and the 9 in the loop
    // have to change together.
    const uint32_t codes[] = {151, 152, 153, 154, 159, 163, 163, 163, 164};
    int served = 0, refused = 0;
    for (int round = 0; round < 3000; round++) {
        size_t pick = next() % 9;
        std::string param = good[pick];
        uint32_t code = codes[pick];
        switch (next() % 4) {
        // The cut may leave anything from nothing to the whole parameter, so requests without a
        // parameter occur too.
        case 0: param.resize(next() % (param.size() + 1)); break;
        case 1:
            // Each parameter in the list has at least eight bytes, so the remainder is never taken
            // by zero.
            for (int f = 0; f < 3; f++) param[next() % param.size()] = char(next());
            break;
        // Sends a well-formed parameter under a code from 150 to 169, known or not.
        case 2: code = 150 + next() % 20; break;
        default: param += std::string(next() % 8, char(next()));
        }
        Served s(dev, code, param);
        EXPECT_LE(s.answer.DataLen, kMaxRequestBytes);
        (s.Status() == 0 ? served : refused)++;
    }
    // Both counts must be well above zero, or the changed requests would have tried only the
    // refusals or only the normal way.
    EXPECT_GT(served, 100);
    EXPECT_GT(refused, 100);
}
