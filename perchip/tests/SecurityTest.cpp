// Security provisioning: request 164 served by a device with the security-solution
// manager and the doubles of the customer libraries (build/secdoubles/) in their folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/link/KestroDev.h"
#include "perchip/security/SecurityCodec.h"
#include "perchip/security/SecuritySolutionMng.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"

namespace {

using Bytes = std::string;

Bytes U8(uint8_t v) { return Bytes(1, char(v)); }
Bytes U16(uint16_t v) { return Bytes(reinterpret_cast<const char*>(&v), 2); }
Bytes U32(uint32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
// Request layout: 4-byte subcommand, 4-byte data length, the data, then the reply size m asked
// for. The integers are copied in host byte order, which must be little-endian to match the byte
// strings expected below.
Bytes Param(uint32_t sub, const Bytes& data, uint32_t m) { return U32(sub) + U32(uint32_t(data.size())) + data + U32(m); }
// m must be at least the block's size; otherwise the unsigned subtraction wraps and the string
// constructor throws.
Bytes Padded(const Bytes& block, size_t m) { return block + Bytes(m - block.size(), '\0'); }
std::string Hex(const Bytes& b) { return security::HexText(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

// A device without a transport: Read and Write fail, so requests have to enter through
// DispatchCmdMsg directly. Open keeps a pointer to the site, so later changes to that SiteInfo are
// visible without opening again.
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

struct Reply {
    uint8_t Status = 0;
    Bytes Data;
};

// Answers text questions from a script; an exhausted script cancels.
class ScriptedPrompt : public IPrompt {
public:
    int Ask(unsigned, const std::string& text) override {
        Messages.push_back(text);
        return IDOK;
    }
    // Takes the answers in order, so a test must script them in the order the flow asks. The
    // question is recorded before the script is checked, so a cancelled question is kept too, and
    // the suffix lets a test see that the input was asked for as a secret.
    int AskText(const std::string& question, bool secret, std::string* answer) override {
        Questions.push_back(question + (secret ? " (secret)" : ""));
        if (Answers.empty()) return IDCANCEL;
        *answer = Answers.front();
        Answers.pop_front();
        return IDOK;
    }
    std::deque<std::string> Answers;
    std::vector<std::string> Questions, Messages;
};

// Environment switches that make the library doubles fail or change their answers. They belong to
// the process, so SetUp and TearDown clear them all; a new switch has to be added here or it leaks
// into the next test.
const char* kSwitches[] = {"TPM_FAIL", "TPM_CHAIN", "SE_FAIL", "SE_CARD", "SE_PIN", "KEY_FAIL", "RSA_FAIL"};

class Security : public ::testing::Test {
protected:
    // Builds the folder layout the manager loads from, then links site, device, project and
    // prompt. No flow is initialised here: each test calls Init itself, after setting its switches
    // and answers.
    void SetUp() override {
        for (const char* s : kSwitches) ::unsetenv((std::string("SECDOUBLE_") + s).c_str());
        root = testsupport::ProgramFolder();
        const std::string doubles = fsx::Join(testsupport::BuildDir(), "secdoubles");
        Install(doubles, "libxpb_client_api.so", "SecuritySolution");
        Install(doubles, "libsereleaseapi.so", "SecuritySolution/CUS_01");
        Install(doubles, "libsptc.so", "SecuritySolution/CUS_SP_02");
        Install(doubles, "librsasign.so", "thirdparty");
        WriteList(R"({"HostSE_list":["SE-A100","se-b200"],"RibbonSE_list":["RB-1"]})");
        site.SN = "SITE-SN-1";
        site.Alias = "S1";
        site.AdpNum = 8;
        site.pDlg = &dlg;
        dev.Open(&site);
        project.SecuritySolution = &mng;
        SetPrompt(&prompt);
    }
    void TearDown() override {
        SetPrompt(nullptr);
        for (const char* s : kSwitches) ::unsetenv((std::string("SECDOUBLE_") + s).c_str());
    }
    // Removes the double's calls.log as well, so a test sees its own calls and not those of an
    // earlier test in the same folder. A failed ASSERT leaves only this helper; SetUp goes on with
    // the next library.
    void Install(const std::string& from, const char* name, const char* folder) {
        const std::string dir = fsx::Join(root, folder);
        fsx::MakeDirs(dir);
        std::string lib;
        ASSERT_TRUE(fsx::ReadFile(fsx::Join(from, name), lib)) << name;
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(dir, name), lib));
        ::unlink(fsx::Join(dir, "calls.log").c_str());
    }
    void WriteList(const std::string& json) {
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(root, "SecuritySolution/CUS_01/SERELEASEAPI.json"), json));
    }
    // A missing log gives an empty text, which is how a test proves that a library was not called.
    std::string Calls(const char* folder) {
        std::string text;
        fsx::ReadFile(fsx::Join(fsx::Join(root, folder), "calls.log"), text);
        return text;
    }
    static void Set(const char* name, const std::string& value) {
        ::setenv((std::string("SECDOUBLE_") + name).c_str(), value.c_str(), 1);
    }
    Reply Serve(uint32_t sub, const Bytes& data, uint32_t m) { return ServeOn(dev, sub, data, m); }
    // Sends one request straight into the dispatcher. The request points into param, which
    // therefore has to live until the call returns, and the answer's bytes are copied into the
    // Reply before FreeCmdMsg releases them.
    static Reply ServeOn(CKestroDev& d, uint32_t sub, const Bytes& data, uint32_t m) {
        const Bytes param = Param(sub, data, m);
        CMDMSG req, answer;
        req.Cmd = 164;
        req.ParaLen = uint32_t(param.size());
        req.pPara = reinterpret_cast<uint8_t*>(const_cast<char*>(param.data()));
        d.DispatchCmdMsg(&answer, &req);
        Reply r{answer.Status, Bytes(reinterpret_cast<const char*>(answer.pData), answer.DataLen)};
        FreeCmdMsg(&answer);
        return r;
    }
    // The answers are the PIN, the first serial and the validity, in that order. The chip name is
    // in lower case on purpose, while the list written by SetUp holds "SE-A100".
    bool StartSE() {
        mng.SetChipName("se-a100");
        prompt.Answers = {"135790", "00000000000000000000000000000099", "20261231"};
        return mng.Init("Pernix");
    }

    std::string root;
    testsupport::LogCapture log;
    SiteInfo site;
    fakes::FakeDlgSite dlg;
    NullDev dev;
    fakes::FakeDeviceProject project;
    ScriptedPrompt prompt;
    SecuritySolutionMng mng;
};

// ---- shared helpers ----------------------------------------------------------------------

TEST(SecurityCodec, HexAndDecimalTexts) {
    std::vector<uint8_t> buf(security::kHexStrBuffer);
    // An odd number of digits is read as if a zero stood in front: "123" gives 01 23. A bad digit
    // returns -1 and a text over 4096 digits returns -2, while exactly 4096 digits still fit as
    // 2048 bytes.
    EXPECT_EQ(security::HexStrToBytes("123", buf.data()), 2);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[1], 0x23);
    EXPECT_EQ(security::HexStrToBytes("12G4", buf.data()), -1);
    EXPECT_EQ(security::HexStrToBytes(std::string(4097, 'a'), buf.data()), -2);
    EXPECT_EQ(security::HexStrToBytes(std::string(4096, 'a'), buf.data()), 2048);
    // Filtering stops at the first character that is not a hex digit and does not skip it, so the
    // "33" after the line break is lost.
    EXPECT_EQ(security::FilterHexChars("A1b2\r\n33"), "A1b2");
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"0", "1"}, {"99", "100"}, {"0999", "1000"}, {"20261231", "20261232"}, {"", "1"}, {"12ab", "13"},
                 {"99999999999999999999999999999999", "100000000000000000000000000000000"},
                 {"12345678901234567890123456789019", "12345678901234567890123456789020"}};
    // Counting works on the text, so it is not bound by an integer's width: 32 nines grow to 33
    // digits. Leading digits count up to the first other character ("12ab" gives 13), an empty
    // text counts as zero, and "0999" keeps its four places as "1000".
    for (auto& c : cases) EXPECT_EQ(security::IncrementDecimal(c.in), c.out) << c.in;
}

TEST(SecurityCodec, ReaderNeverRunsPastItsBytes) {
    const uint8_t data[] = {1, 2, 3};
    security::ByteReader r(data, sizeof data);
    uint16_t v = 0;
    uint32_t w = 0;
    EXPECT_TRUE(r.U16(v));
    EXPECT_EQ(v, 0x0201);
    EXPECT_FALSE(r.U32(w));
    EXPECT_TRUE(r.Failed());
    const uint8_t* p = nullptr;
    // One byte is still unread after the U16, so a span of 1 would fit. It fails because the
    // earlier U32 failure sticks, which lets a parser read several fields and check once at the
    // end.
    EXPECT_FALSE(r.Span(1, p)) << "a failed reader stays failed";
}

// ---- manager and status mapping ----------------------------------------------------------

TEST_F(Security, SolutionNamesAndUnservedRequests) {
    // An unknown name must leave the manager unloaded, so the requests below meet a manager with
    // no active flow.
    EXPECT_FALSE(mng.Init("NoSuchFlow"));
    EXPECT_FALSE(mng.IsLoaded());
    EXPECT_EQ(Calls("SecuritySolution"), "") << "an unknown name touches no library";
    // Nothing loaded: every flow's request is refused with a log line, never status 0
    // without data.
    for (uint32_t sub : {0x10000010u, 0x10000014u, 0x10000028u}) {
        log.Clear();
        Reply r = Serve(sub, U8(0), 64);
        EXPECT_EQ(r.Status, 1) << std::hex << sub;
        EXPECT_EQ(r.Data, "");
        EXPECT_TRUE(log.Contains("Refused")) << std::hex << sub;
    }
    EXPECT_TRUE(mng.Init("ostrel")) << "names are compared without case";
    log.Clear();
    // A different flow is active now. The request is recognised and logged by name but still
    // refused, unlike the unknown subcommand further down, which is logged by its number.
    Reply se = Serve(0x10000014, U8(0), 64);
    EXPECT_EQ(se.Status, 1) << "the issuing flow is not the active one";
    EXPECT_TRUE(log.Contains("Recv SUBCMD_getDefaultScpAuth"));
    log.Clear();
    Reply unknown = Serve(0x1000001A, U8(0), 64);
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_TRUE(log.Contains("0x1000001A"));
    // A reply size beyond the cap is refused before anything is allocated.
    Reply huge = Serve(0x10000013, "", 0xFFFFFFF0u);
    EXPECT_EQ(huge.Status, 1);
    EXPECT_TRUE(log.Contains("reply size"));
}

TEST_F(Security, StatusMappingThroughTheSigningRequest) {
    const Bytes input = "data to sign";
    // The double writes 128 bytes, and the reply is filled up with zeros to the 256 asked for.
    Reply ok = Serve(0x10000001, input, 256);
    EXPECT_EQ(ok.Status, 0);
    ASSERT_EQ(ok.Data.size(), 256u);
    EXPECT_EQ(ok.Data.substr(128), Bytes(128, '\0')) << "zeros where the library wrote nothing";
    EXPECT_NE(ok.Data.substr(0, 128), Bytes(128, '\0'));
    // Two library results have a status of their own: -21 becomes 12 and -27 becomes 13. Other
    // failures become 1, and a positive result such as 7 counts as a failure too. No failure
    // returns data.
    struct {
        const char* result;
        uint8_t status;
    } cases[] = {{"-21", 12}, {"-27", 13}, {"-1", 1}, {"-5", 1}, {"7", 1}};
    for (auto& c : cases) {
        Set("RSA_FAIL", c.result);
        Reply r = Serve(0x10000001, input, 256);
        EXPECT_EQ(r.Status, c.status) << c.result;
        EXPECT_EQ(r.Data, "") << c.result;
    }
    ::unsetenv("SECDOUBLE_RSA_FAIL");
    EXPECT_EQ(Serve(0x10000001, input, 64).Status, 13) << "a reply too small for the signature";
    // The library is loaded for each request: removing it refuses the next one (with a log
    // line), putting it back serves the following one.
    const std::string lib = fsx::Join(root, "thirdparty/librsasign.so");
    // The library is moved aside, not deleted, so the same file can be put back for the last
    // check.
    const std::string parked = lib + ".parked";
    ASSERT_EQ(std::rename(lib.c_str(), parked.c_str()), 0);
    log.Clear();
    Reply missing = Serve(0x10000001, input, 256);
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Data, "");
    EXPECT_TRUE(log.Contains("SUBCMD_getRSAData"));
    ASSERT_EQ(std::rename(parked.c_str(), lib.c_str()), 0);
    EXPECT_EQ(Serve(0x10000001, input, 256).Status, 0);
}

// ---- TPM certificates ----------------------------------------------------------------------

TEST_F(Security, TpmInitialisationFailures) {
    struct {
        const char* fail;
        const char* line;
    } cases[] = {{"connect", "run DoInitOnce, Ret =-1"}, {"chain", "run DoInitOnce, Ret =-2"},
                 {"verify", "run verifySHA256 failed"},  {"parse", "parse CACertChain failed"},
                 {"deep", "parse CACertChain failed"},
                 {"short", "the count of CACertChainJSONArray is not correct"}};
    for (auto& c : cases) {
        Set("TPM_FAIL", c.fail);
        log.Clear();
        // A new manager for each case, so no state from the previous failure can decide the
        // result. Every failure must leave the flow not ready, and a programming record is then
        // refused with -1.
        SecuritySolutionMng fresh;
        EXPECT_FALSE(fresh.Init("Ostrel")) << c.fail;
        EXPECT_FALSE(fresh.IsFlowReady(SecurityFlow::TpmCert)) << c.fail;
        EXPECT_TRUE(log.Contains(c.line)) << c.fail;
        EXPECT_TRUE(log.Contains("Run Init, Rtn = 0")) << c.fail;
        EXPECT_EQ(fresh.WriteProgrammingRecord(0, "SKT1", "SITE"), -1);
    }
    // The call log is not cleared between the cases, so this one check covers all of them: no
    // refused record reached the library.
    EXPECT_EQ(Calls("SecuritySolution").find("writeProgrammingRecord"), std::string::npos);
}

TEST_F(Security, TpmDataToSignAndTheBlockLimit) {
    ASSERT_TRUE(mng.Init("Ostrel"));
    Set("TPM_FAIL", "tbs1");
    // Each item is an id, a 4-byte length with the data, and a 2-byte length with the unique id.
    // The first item has both; the second has an empty unique id, which this request accepts.
    const Bytes req = U8(2) + U8(0x11) + U32(3) + "abc" + U16(2) + "\x01\x02" + U8(0x22) + U32(4) + "wxyz" + U16(0);
    Reply r = Serve(0x10000010, req, 100);
    ASSERT_EQ(r.Status, 0);
    ASSERT_EQ(r.Data.size(), 100u);
    // The second item's data starts at 19: 5 bytes for the size and the count, 7 for the failed
    // first item, and 7 for the second item's id, status and length. Its bytes are taken from the
    // reply, as the double chooses them.
    Bytes second = r.Data.substr(5 + 7 + 7, 4);
    // A failed item does not fail the request: it keeps its id, status 0xFFFF and a zero length.
    // The size field does not count itself, so 1 + 7 + 11 = 19 stands for a block of 23 bytes.
    const Bytes block = U32(1 + 7 + 11) + U8(2) + U8(0x11) + U16(0xFFFF) + U32(0) + U8(0x22) + U16(0) + U32(4) + second;
    EXPECT_EQ(r.Data, Padded(block, 100));
    EXPECT_NE(Calls("SecuritySolution").find("getTBSData 3 0102"), std::string::npos);
    ::unsetenv("SECDOUBLE_TPM_FAIL");
    // One item answers as many bytes as it sends: 1012 make a block of exactly 1024.
    Reply full = Serve(0x10000010, U8(1) + U8(1) + U32(1012) + Bytes(1012, 'd') + U16(0), 1100);
    EXPECT_EQ(full.Status, 0);
    ASSERT_EQ(full.Data.size(), 1100u);
    // The size is 1020 because its own 4 bytes are left out: 1 for the count, 7 for the item's
    // header and 1012 of data.
    EXPECT_EQ(full.Data.substr(0, 5), U32(1020) + U8(1));
    EXPECT_EQ(full.Data.substr(1024), Bytes(76, '\0'));
    // One byte more makes 1025. The request fails with status 1 although the reply size of 1100
    // would hold the block, so the 1024 limit is separate from the size asked for.
    Reply over = Serve(0x10000010, U8(1) + U8(1) + U32(1013) + Bytes(1013, 'd') + U16(0), 1100);
    EXPECT_EQ(over.Status, 1);
    EXPECT_EQ(over.Data, "");
    // A block larger than the reply size asked for is not cut: status 13.
    EXPECT_EQ(Serve(0x10000010, U8(1) + U8(1) + U32(100) + Bytes(100, 'd') + U16(0), 50).Status, 13);
    // Lengths that run past the request.
    for (const Bytes& bad : {U8(1) + U8(1) + U32(0xFFFFFFF0u) + "ab", U8(3) + U8(1) + U32(1) + "a" + U16(0),
                             U8(1) + U8(1) + U32(1) + "a" + U16(500) + "x"}) {
        // The three requests break different lengths: a data length near the top of 32 bits, where
        // adding it to an offset could wrap; a count of 3 with one item present; and a unique id
        // of 500 bytes with one sent.
        EXPECT_EQ(Serve(0x10000010, bad, 100).Status, 1) << Hex(bad);
    }
}

TEST_F(Security, TpmCertificatesAndTheirSerials) {
    ASSERT_TRUE(mng.Init("Ostrel"));
    // Serials of a site that never obtained a certificate: zeros.
    const Bytes snReq = U8(2) + U8(7) + U16(1) + "u" + U8(8) + U16(0);
    // Each serial item takes 17 bytes: id 1, status 2, length 4 and serial 10. Two items and the
    // count give 35. A site without certificates still answers status 0 and full-length serials,
    // so the zeros are the one sign that nothing was issued.
    Bytes zeros = U32(1 + 34) + U8(2) + U8(7) + U16(0) + U32(10) + Bytes(10, '\0') + U8(8) + U16(0) + U32(10) +
                  Bytes(10, '\0');
    EXPECT_EQ(Serve(0x10000012, snReq, 64).Data, Padded(zeros, 64));

    // Here a 4-byte number stands between the id and the request text. 0x42 reaches the library as
    // 66, which the call log shows below.
    const Bytes csrReq = U8(2) + U8(7) + U32(0x42) + U32(3) + "csr" + U16(2) + "\xAB\xCD" + U8(8) + U32(0x43) + U32(2) +
                         "cs" + U16(1) + "\xEF";
    Reply certs = Serve(0x10000011, csrReq, 600);
    ASSERT_EQ(certs.Status, 0);
    // Item: id, status 0, 1, S, serial text, K, certificate (114 bytes).
    const Bytes& d = certs.Data;
    // An item is 9 + 20 + 114 = 143 bytes, where the 9 are id 1, status 2, a byte of 1, the text
    // length 1 and the certificate length 4. Two items and the count make 287.
    ASSERT_EQ(d.substr(0, 5), U32(1 + 2 * (9 + 20 + 114)) + U8(2));
    const Bytes first = d.substr(5, 9 + 20 + 114);
    EXPECT_EQ(first.substr(0, 5), U8(7) + U16(0) + U8(1) + U8(20));
    const std::string serialText = first.substr(5, 20);
    EXPECT_EQ(first.substr(25, 4), U32(114));
    const Bytes cert = first.substr(29, 114);
    EXPECT_EQ(cert.substr(0, 11), "OSTREL-CERT");
    // The serial text is the hex form of 10 certificate bytes, which is why it is 20 characters
    // long.
    EXPECT_EQ(Hex(cert.substr(72, 10)), serialText);
    EXPECT_NE(Calls("SecuritySolution").find("getDeviceCertViaCSR 66 3 ABCD"), std::string::npos);

    // The serials are the certificates' bytes 72..81, read once and then cleared.
    Reply sns = Serve(0x10000012, snReq, 64);
    EXPECT_EQ(sns.Data.substr(5, 7), U8(7) + U16(0) + U32(10));
    EXPECT_EQ(sns.Data.substr(12, 10), cert.substr(72, 10));
    EXPECT_EQ(Serve(0x10000012, snReq, 64).Data, Padded(zeros, 64)) << "read and cleared";
    // Another site's serials are its own.
    SiteInfo other;
    other.SN = "SITE-SN-2";
    other.AdpNum = 8;
    other.pDlg = &dlg;
    NullDev dev2;
    dev2.Open(&other);
    // The first site obtains certificates again just before the second one asks. If the serials
    // were kept in one place for all sites, the second would get them here instead of zeros.
    Serve(0x10000011, csrReq, 600);
    EXPECT_EQ(ServeOn(dev2, 0x10000012, snReq, 64).Data, Padded(zeros, 64));

    // A certificate that cannot hold its serial fails; so does an item without a unique id
    // and a request of more than 8 items.
    Set("TPM_FAIL", "shortcert");
    EXPECT_EQ(Serve(0x10000011, csrReq, 600).Status, 1);
    ::unsetenv("SECDOUBLE_TPM_FAIL");
    EXPECT_EQ(Serve(0x10000011, U8(1) + U8(7) + U32(1) + U32(1) + "c" + U16(0), 600).Status, 1);
    // The nine items are well formed, with empty unique ids, which the serial request accepts as
    // shown above. Only the count can therefore cause the refusal.
    Bytes nine = U8(9);
    for (int i = 0; i < 9; ++i) nine += U8(uint8_t(i)) + U16(0);
    EXPECT_EQ(Serve(0x10000012, nine, 300).Status, 1);

    // Job-end records reach the service once the flow is ready.
    EXPECT_EQ(mng.WriteProgrammingRecord(1, "SKT3", "SITE-SN-1"), 0);
    EXPECT_NE(Calls("SecuritySolution").find("writeProgrammingRecord 1 SITE-SN-1 SKT3"), std::string::npos);
}

TEST_F(Security, TpmCaChainInItsOrder) {
    // The first entry has a line break followed by more digits, so it must end at A1A2 and drop
    // the FF. The single digit "C" becomes the byte 0C.
    Set("TPM_CHAIN", "[\"A1A2\\r\\nFF\", \"B1B2B3\", \"C\"]");
    ASSERT_TRUE(mng.Init("Ostrel"));
    Reply r = Serve(0x10000013, "", 40);
    ASSERT_EQ(r.Status, 0);
    // The second certificate is sent first, then the first, then the third. There is no count
    // byte: three 2-byte lengths and 3 + 2 + 1 bytes of data make a size of 12.
    const Bytes block = U32(6 + 3 + 2 + 1) + U16(3) + "\xB1\xB2\xB3" + U16(2) + "\xA1\xA2" + U16(1) + "\x0C";
    EXPECT_EQ(r.Data, Padded(block, 40));
}

// ---- secure-element issuing ----------------------------------------------------------------

TEST_F(Security, IssuingInitialisation) {
    ASSERT_TRUE(StartSE()) << "the chip name matches the list without case";
    EXPECT_EQ(prompt.Questions.front(), "请输入母卡口令: (secret)");
    // This is well-formed JSON with 1100 arrays inside each other, so a parse failure can come
    // only from the depth. The text has to outlive the case table, which keeps a pointer into it.
    const std::string deepList = R"({"HostSE_list":)" + std::string(1100, '[') + std::string(1100, ']') + "}";
    // In these rows an empty card clears the switch and a null list stands for one that holds just
    // SE-A100. pinChecked tells whether verifyPIN may have been called: the card and the list are
    // checked first, so a wrong card does not cost a PIN attempt.
    struct {
        const char* name;
        const char* card;
        const char* list;
        std::deque<std::string> answers;
        const char* line;
        bool pinChecked;
    } cases[] = {
        {"cancelled PIN", "", nullptr, {}, "cancelled", false},
        {"cancelled validity", "", nullptr, {"135790", "1"}, "cancelled", false},
        {"wrong PIN", "", nullptr, {"000000", "1", "1"}, "run verifyPIN failed", true},
        {"unknown card", "other", nullptr, {"135790", "1", "1"}, "cardName is not matched", false},
        {"card fails", "fail", nullptr, {"135790", "1", "1"}, "run getParentCardInfo failed", false},
        {"list without the card's key", "ribbon", R"({"HostSE_list":["SE-A100"]})", {"135790", "1", "1"},
         "json里没有此字段名", false},
        {"list not an array", "", R"({"HostSE_list":"SE-A100"})", {"135790", "1", "1"}, "json里不是数组", false},
        {"list nested too deep", "", deepList.c_str(), {"135790", "1", "1"}, "parse json format failed", false},
        {"chip not listed", "", R"({"HostSE_list":["OTHER"]})", {"135790", "1", "1"}, "发卡母卡类型里没有这种芯片",
         false},
    };
    for (auto& c : cases) {
        if (*c.card) Set("SE_CARD", c.card);
        else ::unsetenv("SECDOUBLE_SE_CARD");
        WriteList(c.list ? c.list : R"({"HostSE_list":["SE-A100"]})");
        ::unlink(fsx::Join(root, "SecuritySolution/CUS_01/calls.log").c_str());
        log.Clear();
        // A new manager with the chip name set before Init, since Init compares that name with the
        // list.
        SecuritySolutionMng fresh;
        fresh.SetChipName("SE-A100");
        prompt.Answers = c.answers;
        EXPECT_FALSE(fresh.Init("Pernix")) << c.name;
        EXPECT_FALSE(fresh.IsFlowReady(SecurityFlow::SEIssuing)) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
        // The call log was removed at the start of this case, so a verifyPIN found here belongs to
        // this case.
        EXPECT_EQ(Calls("SecuritySolution/CUS_01").find("verifyPIN") != std::string::npos, c.pinChecked) << c.name;
    }
    // An empty answer is asked again after the warning.
    ::unsetenv("SECDOUBLE_SE_CARD");
    WriteList(R"({"HostSE_list":["SE-A100"]})");
    prompt.Messages.clear();
    // PIN, an empty serial that is refused, the serial 7, and the validity. If the empty answer
    // were accepted, the 7 would be taken as the validity and no warning would appear.
    prompt.Answers = {"135790", "", "7", "1"};
    SecuritySolutionMng again;
    again.SetChipName("SE-A100");
    EXPECT_TRUE(again.Init("Pernix"));
    EXPECT_EQ(prompt.Messages, std::vector<std::string>{"输入的初始序列号不能为空"});
    // The library is used where it lies: nothing is copied into the program folder.
    EXPECT_FALSE(fsx::Exists(fsx::Join(root, "libsereleaseapi.so")));
    EXPECT_FALSE(fsx::Exists(fsx::Join(root, "SERELEASEAPI.json")));
}

TEST_F(Security, IssuingItemsAndFailures) {
    ASSERT_TRUE(StartSE());
    Set("SE_FAIL", "scp7_2");
    // An item is an id and three fields, each with a 2-byte length.
    auto item = [](uint8_t id) { return U8(id) + U16(2) + "\x01\x02" + U16(1) + "\x03" + U16(1) + "\x04"; };
    Reply r = Serve(0x10000014, U8(3) + item(1) + item(2) + item(3), 128);
    ASSERT_EQ(r.Status, 0);
    const Bytes& d = r.Data;
    // A good item takes 21 bytes (id 1, status 2, length 2, data 16). A failed one is cut to 3,
    // without the zero length that the TPM reply keeps, so a reader must look at the status before
    // it expects a length. The block ends at 4 + 46 = 50.
    ASSERT_EQ(d.substr(0, 5), U32(1 + 21 + 3 + 21) + U8(3));
    EXPECT_EQ(d.substr(5, 5), U8(1) + U16(0) + U16(16));
    EXPECT_EQ(d.substr(26, 3), U8(2) + U16(7));
    EXPECT_EQ(d.substr(29, 5), U8(3) + U16(0) + U16(16));
    EXPECT_EQ(d.substr(50), Bytes(128 - 50, '\0'));
    EXPECT_NE(Calls("SecuritySolution/CUS_01").find("getDefaultScpAuth 0102 03 04"), std::string::npos);
    ::unsetenv("SECDOUBLE_SE_FAIL");

    // Here one bad item fails the whole request with status 1 and no data, in contrast to the item
    // status above. Each row uses its own subcommand and log text, so a message from the wrong
    // step does not pass.
    struct {
        const char* name;
        const char* fail;
        uint32_t sub;
        Bytes data;
        const char* line;
    } cases[] = {
        {"odd output", "odd", 0x10000015, U8(1) + U8(1) + U16(1) + "a", "the size  of updateScpKeyData is not correct"},
        {"empty output", "empty", 0x10000017, U8(1) + U8(1) + U16(1) + "a", "Get rootExternalAuthKeyData Failed"},
        {"call fails", "call", 0x10000022, U8(1) + U8(1) + U16(1) + "a", "Run GetSubTransferKey Failed"},
        {"empty chip id", "", 0x10000024, U8(1) + U8(1) + U16(0) + U16(1) + "c", "ChipID Convert hex to string failed"},
        {"empty later field", "", 0x10000016, U8(1) + U8(1) + U16(1) + "a" + U16(0) + U16(1) + "c",
         "Hex Convert  to string failed"},
        {"field past the end", "", 0x10000025, U8(1) + U8(1) + U16(1) + "a" + U16(9) + "b", "runs past"},
    };
    for (auto& c : cases) {
        if (*c.fail) Set("SE_FAIL", c.fail);
        else ::unsetenv("SECDOUBLE_SE_FAIL");
        log.Clear();
        Reply f = Serve(c.sub, c.data, 128);
        EXPECT_EQ(f.Status, 1) << c.name;
        EXPECT_EQ(f.Data, "") << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
    }
    ::unsetenv("SECDOUBLE_SE_FAIL");
    // Release id and time stamp.
    Reply spec = Serve(0x10000026, "", 40);
    ASSERT_EQ(spec.Status, 0);
    // Two 2-byte lengths, 14 bytes of time stamp and 4 of release id make a size of 22. The id
    // ends at offset 10, where the length of the time stamp starts.
    EXPECT_EQ(spec.Data.substr(0, 10), U32(4 + 14 + 4) + U16(4) + "\x01\x02\xA0\xB0");
    EXPECT_EQ(spec.Data.substr(10, 2), U16(14));
}

TEST_F(Security, ProductSerialsAreUniqueAcrossSites) {
    ASSERT_TRUE(StartSE());
    Reply first = Serve(0x10000027, "", 60);
    ASSERT_EQ(first.Status, 0);
    // The size of 48 covers the 32-byte serial at offset 4, 8 bytes at 36 and the validity at 44.
    EXPECT_EQ(first.Data.substr(0, 4), U32(48));
    EXPECT_EQ(first.Data.substr(4, 32), "00000000000000000000000000000099");
    EXPECT_EQ(first.Data.substr(44, 8), "20261231");
    Reply second = Serve(0x10000027, "", 60);
    EXPECT_EQ(second.Data.substr(4, 32), "00000000000000000000000000000100");
    // The validity goes up with each request like the serial, as a plain decimal number: 20261231
    // is followed by 20261232, with no regard for the calendar.
    EXPECT_EQ(second.Data.substr(44, 8), "20261232");

    // Eight sites asking at once never get the same serial.
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> sites;
    for (int s = 0; s < 8; ++s)
        sites.emplace_back([&, s] {
            SiteInfo info;
            info.SN = ("SITE-" + std::to_string(s)).c_str();
            info.AdpNum = 8;
            NullDev d;
            d.Open(&info);
            for (int i = 0; i < 25; ++i) got[s].push_back(ServeOn(d, 0x10000027, "", 60).Data.substr(4, 32));
        });
    for (std::thread& t : sites) t.join();
    std::set<std::string> unique;
    for (auto& list : got)
        for (auto& sn : list) unique.insert(sn);
    EXPECT_EQ(unique.size(), 200u);
    // Serials 99 and 100 are used already, so 8 x 25 = 200 requests must take 101 to 300. With 200
    // different values and 300 as the largest, none was skipped. The texts have equal length, so
    // their order in the set is also the numeric order.
    EXPECT_EQ(*unique.rbegin(), "00000000000000000000000000000300");

    // A new initialisation starts again from the answers; a long serial is cut to 32.
    SecuritySolutionMng again;
    again.SetChipName("SE-A100");
    prompt.Answers = {"135790", std::string(40, '1'), "5"};
    ASSERT_TRUE(again.Init("Pernix"));
    // The device gets its manager from the project. Without this line the request would go on
    // counting in the first manager.
    project.SecuritySolution = &again;
    Reply cut = Serve(0x10000027, "", 60);
    EXPECT_EQ(cut.Data.substr(4, 32), std::string(32, '1'));
    // The one-character validity is filled up to its 8 bytes with zero bytes, not with digits.
    EXPECT_EQ(cut.Data.substr(44, 8), Bytes("5") + Bytes(7, '\0'));
}

// ---- chip keys -----------------------------------------------------------------------------

TEST_F(Security, ChipKeys) {
    // The empty batch is refused with a warning and asked for again, so the second answer becomes
    // the batch.
    prompt.Answers = {"", "BATCH-7731"};
    ASSERT_TRUE(mng.Init("TOLVAN_MET"));
    EXPECT_EQ(prompt.Messages, std::vector<std::string>{"输入的批次号不能为空"});
    auto item = [](uint8_t id, const Bytes& rnd, const Bytes& uid) { return U8(id) + U32(uint32_t(rnd.size())) + rnd + U16(uint16_t(uid.size())) + uid; };
    const Bytes req = U8(2) + item(4, "RNDA", "\x10\x11") + item(5, "RNDB", "\x12");
    Reply r = Serve(0x10000028, req, 128);
    ASSERT_EQ(r.Status, 0);
    // An item is 39 bytes: id 1, status 2, key length 4 and key 32. The items start at 5 and 44,
    // and the block ends at 83.
    EXPECT_EQ(r.Data.substr(0, 5), U32(1 + 2 * 39) + U8(2));
    EXPECT_EQ(r.Data.substr(5, 7), U8(4) + U16(0) + U32(32));
    EXPECT_EQ(r.Data.substr(44, 7), U8(5) + U16(0) + U32(32));
    EXPECT_EQ(r.Data.substr(83), Bytes(128 - 83, '\0'));
    const std::string calls = Calls("SecuritySolution/CUS_SP_02");
    // The number after the site is the item's position, not its id: the ids are 4 and 5, the calls
    // carry 0 and 1.
    EXPECT_NE(calls.find("SPTC_GetSyncChipEncryptKey SITE-SN-1 0 1011"), std::string::npos);
    EXPECT_NE(calls.find("SPTC_GetSyncChipEncryptKey SITE-SN-1 1 12"), std::string::npos);

    // No key left for the second of three items: zeros of the requested size.
    Set("KEY_FAIL", "count" + std::to_string(2 + 2));  // two count calls above
    const Bytes three = U8(3) + item(1, "R1", "\x01") + item(2, "R2", "\x02") + item(3, "R3", "\x03");
    log.Clear();
    Reply none = Serve(0x10000028, three, 128);
    EXPECT_EQ(none.Status, 0);
    // The first item had a key, yet the whole block is dropped. The status stays 0, so the host
    // can tell this failure only by the zero size and count.
    EXPECT_EQ(none.Data, Bytes(128, '\0'));
    EXPECT_TRUE(log.Contains("there is no key left, please check"));
    ::unsetenv("SECDOUBLE_KEY_FAIL");
    // No items: size 1, count 0.
    EXPECT_EQ(Serve(0x10000028, U8(0), 16).Data, Padded(U32(1) + U8(0), 16));
    // A result of 5 is a key; -1 asks for the last error.
    Set("KEY_FAIL", "five");
    EXPECT_EQ(Serve(0x10000028, U8(1) + item(1, "R", "\x01"), 64).Data.substr(0, 5), U32(40) + U8(1));
    Set("KEY_FAIL", "key5");  // key calls so far: two, one, one
    log.Clear();
    EXPECT_EQ(Serve(0x10000028, U8(1) + item(1, "R", "\x01"), 64).Data, Bytes(64, '\0'));
    EXPECT_TRUE(log.Contains("run GetSyncChipEncryptKey failed, nErrCode =4711"));
    ::unsetenv("SECDOUBLE_KEY_FAIL");
    // A random or unique id length that runs past the request.
    EXPECT_EQ(Serve(0x10000028, U8(1) + U8(1) + U32(0x7FFFFFFF) + "R", 64).Data, Bytes(64, '\0'));
    // Without the site's serial text the request is refused.
    site.SN = "";
    log.Clear();
    Reply noSite = Serve(0x10000028, req, 128);
    EXPECT_EQ(noSite.Status, 1);
    EXPECT_TRUE(log.Contains("get DevSN failed"));
    site.SN = "SITE-SN-1";
    // Key-burn results carry the batch to the service.
    mng.ReportKeyBurnResult("SITE-SN-1", 3, 0, 1);
    EXPECT_NE(Calls("SecuritySolution/CUS_SP_02").find("SPTC_ReportKeyBurnResult SITE-SN-1 3 1"), std::string::npos);
    EXPECT_FALSE(fsx::Exists(fsx::Join(root, "libsptc.so"))) << "loaded from its own folder";
}

TEST_F(Security, KeyInitialisationCancelledOrRefused) {
    // With no answers scripted, the batch question is cancelled, and Init must give up before it
    // calls the library.
    prompt.Answers = {};
    EXPECT_FALSE(mng.Init("TOLVAN_MET"));
    EXPECT_EQ(Calls("SecuritySolution/CUS_SP_02").find("SPTC_Init"), std::string::npos) << "a cancel calls nothing";
    Set("KEY_FAIL", "init");
    prompt.Answers = {"B1"};
    log.Clear();
    EXPECT_FALSE(mng.Init("TOLVAN_MET"));
    EXPECT_TRUE(log.Contains("run TLVSdk_init function failed"));
    EXPECT_FALSE(mng.IsFlowReady(SecurityFlow::ChipKey));
}

// ---- secrets stay out of the logs ----------------------------------------------------------

TEST_F(Security, LogsHoldNoKeyPinOrRandom) {
    // The PIN must equal the one StartSE scripts; if that one changes, this check would search for
    // a text that was not used.
    const std::string pin = "135790", batch = "BATCH-SECRET-9";
    const Bytes random = "\xDE\xAD\xBE\xEF\x5A\x5A", plain = "\xC0\xFF\xEE\x11";
    // The binary values are searched for in hex, the form HexText gives them, so a raw or
    // lower-case dump would not be found here.
    std::vector<std::string> secrets = {pin, batch, Hex(random), Hex(plain)};

    prompt.Answers = {batch};
    ASSERT_TRUE(mng.Init("TOLVAN_MET"));
    Reply key = Serve(0x10000028, U8(1) + U8(1) + U32(uint32_t(random.size())) + random + U16(2) + "\x77\x78", 64);
    ASSERT_EQ(key.Status, 0);
    // The key itself joins the list: it follows the 5 bytes of size and count and the item's
    // 7-byte header.
    secrets.push_back(Hex(key.Data.substr(12, 32)));
    // The second key call fails, so the messages of the error path are searched as well as those
    // of a good run.
    Set("KEY_FAIL", "key2");
    Serve(0x10000028, U8(1) + U8(1) + U32(uint32_t(random.size())) + random + U16(2) + "\x77\x78", 64);
    ::unsetenv("SECDOUBLE_KEY_FAIL");

    ASSERT_TRUE(StartSE());
    const Bytes mac = U8(1) + U8(1) + U16(2) + "\x01\x02" + U16(uint16_t(plain.size())) + plain + U16(uint16_t(random.size())) + random;
    Reply ok = Serve(0x10000025, mac, 64);
    ASSERT_EQ(ok.Status, 0);
    // The 16 result bytes start at 10: 5 for size and count, then id 1, status 2 and length 2.
    secrets.push_back(Hex(ok.Data.substr(10, 16)));
    Set("SE_FAIL", "call");
    Serve(0x10000025, mac, 64);
    Serve(0x10000014, U8(1) + U8(1) + U16(2) + "\x01\x02" + U16(uint16_t(random.size())) + random + U16(1) + "\x09", 64);
    ::unsetenv("SECDOUBLE_SE_FAIL");

    // The captured lines and the log files under the program folder.
    std::vector<std::string> texts = log.Lines();
    // Walks the program folder with a list of folders still to visit, so log files in subfolders
    // such as SecuritySolution are read too.
    std::vector<std::string> folders = {root};
    while (!folders.empty()) {
        const std::string dir = folders.back();
        folders.pop_back();
        for (const std::string& name : fsx::ListDir(dir)) {
            const std::string path = fsx::Join(dir, name);
            if (fsx::IsDir(path)) folders.push_back(path);
            else if (name.find(".log") != std::string::npos || name.find(".html") != std::string::npos ||
                     name.find(".txt") != std::string::npos) {
                // The doubles write their call arguments into this file, so it is not one of the
                // program's logs.
                if (name == "calls.log") continue;  // the doubles' own record
                std::string text;
                fsx::ReadFile(path, text);
                texts.push_back(text);
            }
        }
    }
    // With no texts collected the loops below would check nothing and the test would still pass.
    ASSERT_FALSE(texts.empty());
    for (const std::string& text : texts)
        for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

}  // namespace
