// The provider: binding generators by name, FetchSN with the reuse queue first, the
// generator's buffers, results and the scanner generator.
#include <gtest/gtest.h>

#include "SNTestSupport.h"
#include "foundation/Serial.h"
#include "platform/Files.h"

using sntest::Provider;

namespace {

std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

// A provider bound to the test generator with this configuration and range.
void Bind(Provider& sn, const std::string& config, uint32_t start = 1, uint32_t total = 100,
          const std::string& name = "TestGen", const std::string& from = "testgen") {
    // Installs the library variant "from" under the file name "name", so one generator can pose as
    // another, such as the scanner. Configuration and range are set before the generator is
    // loaded. The ASSERT at the end leaves only this helper, not the calling test; the last log
    // line is printed as the reason.
    sntest::InstallGenerator(from, name);
    sntest::SetConfig(sn, config);
    sn.SetRange(start, total);
    ASSERT_TRUE(sn.LoadSNGenerator(name.c_str())) << (sn.lines.empty() ? "" : sn.lines.back());
}

}  // namespace

TEST(SNBinding, EveryRequiredExportMissingInTurnIsRefused) {
    const char* required[] = {"SNGetCapability", "SNCreateWindow", "SNDestroyWindow", "SNShowWindow",
                              "SNInitCtrlsValue", "SNGetCtrlsValue", "SNQuery"};
    for (const char* name : required) {
        SCOPED_TRACE(name);
        std::string variant = std::string("testgen_no_") + name;
        // Variant names are lower case: SNQuery becomes testgen_no_snquery. The cast is needed
        // because tolower is undefined for a negative char.
        for (char& c : variant) c = char(std::tolower(static_cast<unsigned char>(c)));
        sntest::InstallGenerator(variant, "Broken");
        // A new provider for each export, so that an error line from an earlier round cannot
        // satisfy HasError.
        Provider sn;
        EXPECT_FALSE(sn.LoadSNGenerator("Broken"));
        EXPECT_TRUE(sn.HasError(std::string("Can't find ") + name + " function"));
        EXPECT_EQ(sn.GetGeneratorName(), "Disable");
        EXPECT_FALSE(sn.IsGeneratorBound());
    }
}

TEST(SNBinding, OptionalAndWarnedExports) {
    // Without SNGetObjData: bound, with one warning.
    {
        Provider sn;
        sntest::InstallGenerator("testgen_no_sngetobjdata", "NoObj");
        ASSERT_TRUE(sn.LoadSNGenerator("NoObj"));
        // Counted as well as looked up: the warning must come once, and as the first line of the
        // log.
        EXPECT_EQ(sn.Count("Can't find SNGetObjData function"), 1);
        EXPECT_EQ(sn.lines.front(), "W Can't find SNGetObjData function");
        EXPECT_EQ(sn.GetGeneratorName(), "NoObj");
    }
    // Without the optional ones: ready, no result call, failed indexes always reused.
    {
        Provider sn;
        sntest::InstallGenerator("testgen_no_optional", "Plain");
        // The configuration asks for no reuse and for "not ready", but the exports that would
        // answer so are absent from this variant. The provider's defaults must win: 0 from
        // CallPreLoad, 0 from TellSNResult, and index 1 queued.
        sntest::SetConfig(sn, "noreuse=1\nnotready=1");
        ASSERT_TRUE(sn.LoadSNGenerator("Plain"));
        EXPECT_TRUE(sn.lines.empty());
        EXPECT_EQ(sn.CallPreLoad(), 0);
        EXPECT_EQ(sn.TellSNResult(1, 1), 0);
        EXPECT_EQ(sn.PutToReuseQueue(1), 1);
        EXPECT_EQ(sn.GetReuseQueue(), std::vector<uint32_t>{1});
    }
}

TEST(SNBinding, TheScannerNeedsItsTwoExportsOnlyUnderItsName) {
    for (const char* variant : {"testgen_no_snsetuid", "testgen_no_snfetchscanned"}) {
        SCOPED_TRACE(variant);
        Provider sn;
        sntest::InstallGenerator(variant, "SNScan");
        EXPECT_FALSE(sn.LoadSNGenerator("SNScan"));
        // The expected message names whichever of the two exports this variant lacks.
        EXPECT_TRUE(sn.HasError(std::string(variant) == "testgen_no_snsetuid" ? "Can't find SNSetUID function"
                                                                              : "Can't find SNFetchScanned function"));
        EXPECT_EQ(sn.GetGeneratorName(), "Disable");
        // The same library under another name binds.
        sntest::InstallGenerator(variant, "NotAScanner");
        // Uses the provider that has just refused the scanner, so this also shows that a failed
        // load does not block the next one.
        EXPECT_TRUE(sn.LoadSNGenerator("NotAScanner"));
    }
}

TEST(SNBinding, MissingLibrariesAndNamesThatAreNoFileName) {
    Provider sn;
    EXPECT_FALSE(sn.LoadSNGenerator("NoSuchGenerator"));
    EXPECT_TRUE(sn.HasError("SN Config: Load NoSuchGenerator.dll failed, ErrCode=2"));
    // The failure is put to the operator as well as logged, with the same text and exactly once.
    ASSERT_EQ(sn.questions.size(), 1u);
    EXPECT_EQ(sn.questions[0], "SN Config: Load NoSuchGenerator.dll failed, ErrCode=2");
    // A name from a file never leaves the generator folder.
    EXPECT_FALSE(sn.LoadSNGenerator("../sngen/TestGen"));
    EXPECT_EQ(sn.GetGeneratorName(), "Disable");
    // "Disable" releases and counts as done.
    Bind(sn, "");
    // A generator is bound at this point, so the true result goes together with an actual release,
    // not with a call that had nothing to do.
    EXPECT_TRUE(sn.LoadSNGenerator("Disable"));
    EXPECT_FALSE(sn.IsGeneratorBound());
    EXPECT_EQ(sn.GetGeneratorName(), "Disable");
}

TEST(SNBinding, ReleaseDestroysTheWindowOnce) {
    Provider sn;
    const std::string record = sntest::NewRecord("release");
    Bind(sn, "record=" + record);
    EXPECT_EQ(sn.HostGeneratorWindow(nullptr), 0);
    // The address is only a marker for "some host window". The record shows host=0 for the null
    // host and host=1 for this one.
    EXPECT_EQ(sn.HostGeneratorWindow(reinterpret_cast<void*>(0x1234)), 0);
    EXPECT_EQ(sn.Context().windowWidth, 400);
    sn.UnloadSNGenerator();
    // The second release finds nothing bound and must not reach the generator. The record
    // therefore holds one "destroy", even though the window was created and shown twice.
    sn.UnloadSNGenerator();
    EXPECT_EQ(sn.GetGeneratorName(), "Disable");
    const auto lines = sntest::ReadLines(record);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "destroy"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "create host=0 rect=0,0,0,0"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "create host=1 rect=0,0,0,0"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "show 1"), 2);

    // Each window step's failure is named.
    const struct { const char* config; const char* line; } steps[] = {
        {"create=0", "Create SN generator window failed"},
        {"init=0", "Init SN generator controls value failed"},
        {"show=0", "Show SN generator window failed"},
    };
    // Each configuration makes one step of hosting fail: create, init or show. All three return
    // -1, so only the log line tells which step it was.
    for (const auto& s : steps) {
        Provider p;
        Bind(p, s.config);
        EXPECT_EQ(p.HostGeneratorWindow(nullptr), -1);
        EXPECT_TRUE(p.HasError(s.line)) << s.config;
    }
}

TEST(SNFetch, RangeReuseQueueFirstAndRangeEnd) {
    Provider sn;
    // Start 5 with a total of 3 gives the indexes 5, 6 and 7. The second number is a count, not
    // the last index.
    Bind(sn, "", 5, 3);
    // The shutdown question: a bound generator with indexes left is an unfinished run.
    EXPECT_TRUE(sn.IsRunUnfinished());
    CSerial out;
    uint32_t index = 0;
    for (uint32_t want : {5u, 6u, 7u}) {
        ASSERT_EQ(sn.FetchSN(index, "DMQU15050300001", 0, out), 0);
        EXPECT_EQ(index, want);
        EXPECT_EQ(Bytes(out), sntest::TestData(want));
    }
    // At the end of the range index is set to 8, the first one past it, and out is emptied,
    // although it still held the data of index 7 from the loop.
    EXPECT_EQ(sn.FetchSN(index, "DMQU15050300001", 0, out), SN_RANGE_USED_UP);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_EQ(sn.GetProgramIndex(), 8u);
    EXPECT_FALSE(sn.IsRunUnfinished());

    // A failed index comes back first, once.
    EXPECT_EQ(sn.PutToReuseQueue(6), 1);
    ASSERT_EQ(sn.FetchSN(index, "DMQU15050300001", 1, out), 0);
    EXPECT_EQ(index, 6u);
    EXPECT_EQ(Bytes(out), sntest::TestData(6));
    EXPECT_TRUE(sn.Has("Get SN From Reuse Queue"));
    EXPECT_EQ(sn.FetchSN(index, "DMQU15050300001", 1, out), SN_RANGE_USED_UP);
}

TEST(SNFetch, QueuedIndexesBeforeTheNextUnusedOne) {
    Provider sn;
    Bind(sn, "", 1, 100);
    CSerial out;
    uint32_t index = 0;
    for (int i = 0; i < 7; ++i) ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    EXPECT_EQ(sn.GetProgramIndex(), 8u);
    sn.PutToReuseQueue(6);
    sn.PutToReuseQueue(2);
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
        got.push_back(index);
    }
    // The queue keeps the order in which indexes were given back and is not sorted: 6 before 2.
    // Only when it is empty does ProgramIndex supply the next one, 8.
    EXPECT_EQ(got, (std::vector<uint32_t>{6, 2, 8}));
}

TEST(SNFetch, NoSerialNumberChangesNothing) {
    Provider sn;
    // In this configuration the generator fails for index 3 and returns an empty serial number for
    // index 9.
    Bind(sn, "fail=3\nzero=9", 1, 100);
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    ASSERT_EQ(sn.FetchSN(index, "S", 0, out), 0);
    // Index 3 cannot be made: ProgramIndex stays, every attempt.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sn.FetchSN(index, "S", 0, out), SN_NO_SERIAL);
        EXPECT_EQ(sn.GetProgramIndex(), 3u);
    }
    // An empty serial number at the queue's front: it stays there.
    sn.PutToReuseQueue(9);
    // Index 1 could be made, but it waits behind 9. A fetch does not skip a front entry that
    // yields nothing, and it does not fall back to ProgramIndex either.
    sn.PutToReuseQueue(1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sn.FetchSN(index, "S", 0, out), SN_NO_SERIAL);
        EXPECT_EQ(sn.GetReuseQueue(), (std::vector<uint32_t>{9, 1}));
    }
}

TEST(SNFetch, GeneratorsThatRefuseReuseAndTheScannerNeverQueue) {
    Provider sn;
    Bind(sn, "noreuse=1");
    EXPECT_EQ(sn.PutToReuseQueue(4), 0);
    EXPECT_TRUE(sn.GetReuseQueue().empty());
    Provider scan;
    // No noreuse setting here: the name SNScan alone is enough for the provider to refuse the
    // queue.
    Bind(scan, "", 1, 100, "SNScan");
    EXPECT_EQ(scan.PutToReuseQueue(4), 0);
    EXPECT_TRUE(scan.GetReuseQueue().empty());
}

TEST(SNFetch, UpdateReuseQueueKeepsTheIndexesBelowTheNewProgramIndex) {
    Provider sn;
    Bind(sn, "");
    for (uint32_t i : {9u, 3u, 12u}) sn.PutToReuseQueue(i);
    // From 9, 3, 12 the call with 10 drops 12 and keeps the others in their order. The call with 2
    // then drops 9 and 3, and the log says None instead of listing nothing.
    sn.UpdateReuseQueue(10);
    EXPECT_EQ(sn.GetReuseQueue(), (std::vector<uint32_t>{9, 3}));
    EXPECT_EQ(sn.lines.back(), "W The program index in reuse queue are: [9] [3] ");
    sn.UpdateReuseQueue(2);
    EXPECT_TRUE(sn.GetReuseQueue().empty());
    EXPECT_EQ(sn.lines.back(), "W The program index in reuse queue are: None");
}

TEST(SNFetch, ASitesNumbersAreAllOrNone) {
    Provider sn;
    Bind(sn, "fail=3", 1, 100);
    std::vector<CMultiChipSN::SocketSN> got;
    int failed = -1;
    // Sockets 0 and 1 get 1 and 2, socket 2 gets none: 1 and 2 go back.
    EXPECT_EQ(sn.FetchSNForSockets("S", {0, 1, 2, 3}, got, &failed), SN_NO_SERIAL);
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sn.GetReuseQueue(), (std::vector<uint32_t>{1, 2}));
    // The next site takes them first.
    ASSERT_EQ(sn.FetchSNForSockets("S", {4, 5}, got), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].index, 1u);
    EXPECT_EQ(got[0].socket, 4);
    EXPECT_EQ(got[0].data, sntest::TestData(1));
    EXPECT_EQ(got[1].index, 2u);
    // A preparation that fails later gives them all back.
    EXPECT_EQ(sn.ReturnSNs({got[0].index, got[1].index}), 2);
    EXPECT_EQ(sn.GetReuseQueue(), (std::vector<uint32_t>{1, 2}));
}

TEST(SNGenerator, QueryGrowsTheBufferToWhatTheGeneratorAsks) {
    Provider sn;
    const std::string record = sntest::NewRecord("big");
    Bind(sn, "big=100000\nzero=2\nrecord=" + record);
    CSerial out;
    // The first call offers 61440 bytes. The generator asks for 100000, so the buffer grows and
    // the same index is queried again, which leaves two query lines in the record.
    EXPECT_EQ(sn.QuerySN(1, out), int(sntest::TestData(1).size()));
    EXPECT_EQ(Bytes(out), sntest::TestData(1));
    const auto lines = sntest::ReadLines(record);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "query 1 capacity=61440 dev= socket=0");
    EXPECT_EQ(lines.back(), "query 1 capacity=100000 dev= socket=0");
    // An empty serial number is length 0, with nothing appended.
    EXPECT_EQ(sn.QuerySN(2, out), 0);
    EXPECT_EQ(out.GetLength(), 0u);
}

TEST(SNGenerator, ConfigurationCollectionGrowsAndRetriesOnce) {
    // Two ways for a generator to say that the configuration buffer is too small. Either must lead
    // to a larger buffer and a second call.
    for (const char* mode : {"ctrls=grow", "grow=1\nctrls=small3"}) {
        Provider sn;
        Bind(sn, mode);
        const uint32_t before = sn.Context().cfgCapacity;
        ASSERT_TRUE(sn.SaveSNGerCtrlsValue()) << mode;
        EXPECT_GT(sn.Context().cfgCapacity, before);
        // After the retry the block fills the buffer exactly. It starts with the configuration set
        // by Bind, and "grown=1" in it marks the answer as the one from the second call.
        EXPECT_EQ(sn.Context().cfgUsed, sn.Context().cfgCapacity);
        const std::string block(reinterpret_cast<const char*>(sn.Context().cfgBuffer), sn.Context().cfgUsed);
        EXPECT_EQ(block.rfind(mode, 0), 0u);
        EXPECT_NE(block.find("grown=1"), std::string::npos);
    }
    Provider failing;
    Bind(failing, "ctrls=fail");
    EXPECT_FALSE(failing.SaveSNGerCtrlsValue());
}

TEST(SNGenerator, ContextTextsAreCutToTheirFields) {
    Provider sn;
    const std::string record = sntest::NewRecord("texts");
    Bind(sn, "record=" + record);
    sn.SetChipName(std::string(120, 'C').c_str());
    // Both fields end with a zero within their size: 120 characters are cut to 95 here, and the
    // device text below is cut from 80 to 63. The generator sees the cut text too, as the record's
    // query line shows.
    EXPECT_EQ(std::string(sn.Context().chipName), std::string(95, 'C'));
    CSerial out;
    uint32_t index = 0;
    ASSERT_EQ(sn.FetchSN(index, std::string(80, 'D').c_str(), 3, out), 0);
    EXPECT_EQ(std::string(sn.Context().devText), std::string(63, 'D'));
    EXPECT_EQ(sn.Context().socket, 3);
    EXPECT_EQ(sntest::ReadLines(record).back(), "query 1 capacity=61440 dev=" + std::string(63, 'D') + " socket=3");
}

TEST(SNGenerator, ResultsReachTheGenerator) {
    Provider sn;
    const std::string record = sntest::NewRecord("tell");
    Bind(sn, "record=" + record);
    // The 7 is the generator's own return value, passed through unchanged. Without the export the
    // same call gives 0.
    EXPECT_EQ(sn.TellSNResult(5, 1), 7);
    EXPECT_EQ(sn.TellSNResult(6, 0), 7);
    const auto lines = sntest::ReadLines(record);
    // Only the last two lines are compared, since binding may have written others before them.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"tell 5 1", "tell 6 0"}));
}

TEST(SNScanner, ScansMapToTheProvidersCodes) {
    const std::string scans = fsx::Join(fsx::ProgramFolder(), "scans.txt");
    // Each scan takes the next line. FAIL and CANCEL become the provider's two error codes, and
    // any other text is a scanned number.
    ASSERT_TRUE(fsx::WriteFileAtomic(scans, "A0001\nFAIL\nCANCEL\nA0002\n"));
    Provider sn;
    Bind(sn, "scans=" + scans, 1, 100, "SNScan");
    EXPECT_TRUE(sn.IsSNScanGenerator());
    EXPECT_FALSE(sn.IsScanWithUID());
    EXPECT_EQ(sn.FetchScannedSN("SITE", 0), 0);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 0), SN_SCAN_FAILED);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 0), SN_SCAN_CANCELLED);
    EXPECT_EQ(sn.FetchScannedSN("SITE", 1), 0);
    CSerial out;
    uint32_t index = 0;
    // Fetches for socket 1, whose scan was A0002, so the data must carry that text and not A0001.
    ASSERT_EQ(sn.FetchSN(index, "SITE", 1, out), 0);
    EXPECT_NE(Bytes(out).find("A0002"), std::string::npos);
    // Other generators have nothing to scan.
    Provider other;
    Bind(other, "scans=" + scans);
    EXPECT_EQ(other.FetchScannedSN("SITE", 0), 0);
}

// Mend: the site of a device text is its first 15 characters, or what comes before the
// alias's "(" when the serial number is shorter (it was "SIM1(A1)", never found).
TEST(SNScanner, TheSiteOfAShortSerialNumberEndsAtItsAlias) {
    Provider sn;
    Bind(sn, "uid=1", 1, 100, "SNScan");
    ASSERT_EQ(sn.HostGeneratorWindow(nullptr), 0);
    ASSERT_TRUE(sn.IsScanWithUID());
    std::vector<std::string> asked;
    // The source notes the site it is asked for and then fails. Each fetch therefore ends without
    // a number, and the list shows how the device text was cut.
    sn.SetUidSource([&](const CString& site, uint32_t, CSerial&) {
        asked.push_back(site.str());
        return 1;
    });
    CSerial out;
    uint32_t index = 0;
    for (const char* text : {"SIM1(A1)", "DMQU15050300001(Demo)", "DMQU15050300001"})
        EXPECT_EQ(sn.FetchSN(index, text, 0, out), SN_NO_SERIAL);
    EXPECT_EQ(asked, (std::vector<std::string>{"SIM1", "DMQU15050300001", "DMQU15050300001"}));
}

TEST(SNScanner, UniqueIdsGoToTheGeneratorBeforeTheNumber) {
    const std::string record = sntest::NewRecord("uid");
    Provider sn;
    Bind(sn, "uid=1\nrecord=" + record, 1, 100, "SNScan");
    ASSERT_EQ(sn.HostGeneratorWindow(nullptr), 0);
    ASSERT_TRUE(sn.IsScanWithUID());
    CSerial out;
    uint32_t index = 0;
    // No connected site has that serial number.
    EXPECT_EQ(sn.FetchSN(index, "DMQU15050300001(Demo)", 0, out), SN_NO_SERIAL);
    EXPECT_TRUE(sn.HasError("SetUID Can't find DMQU15050300001"));
    EXPECT_EQ(sn.GetProgramIndex(), 1u);

    std::string reply;
    std::string askedSite;
    uint32_t askedSocket = 0;
    // Captures reply by reference, so the test can change the answer between fetches without
    // installing a new source. The parameter out hides the outer out: it receives the id, not the
    // serial number.
    sn.SetUidSource([&](const CString& site, uint32_t socket1, CSerial& out) {
        askedSite = site.str();
        askedSocket = socket1;
        out.SerialInBuff(uint32_t(reply.size()), reply.data());
        return 0;
    });
    // Builds a reply as a length with the low byte first, two zero bytes and then the id. Length 3
    // with 01 02 AB gives 03 00 00 00 01 02 AB. The length is passed separately so that it can
    // disagree with the bytes.
    const auto uidReply = [](uint16_t length, const std::string& bytes) {
        std::string r;
        r += char(length & 0xFF);
        r += char(length >> 8);
        r += std::string(2, '\0') + bytes;
        return r;
    };
    reply = uidReply(3, "\x01\x02\xAB");
    ASSERT_EQ(sn.FetchSN(index, "DMQU15050300001(Demo)", 2, out), 0);
    EXPECT_EQ(askedSite, "DMQU15050300001");
    // The source counts sockets from 1 while FetchSN counts from 0, so socket 2 is asked for as 3.
    // The log lines below follow the source: socket 0 appears as SKT[1].
    EXPECT_EQ(askedSocket, 3u);
    // The query is the last line of the record, so the "setuid" line found below was written
    // before it.
    EXPECT_EQ(sntest::ReadLines(record).back().rfind("query 1", 0), 0u);
    const auto lines = sntest::ReadLines(record);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "setuid 0 0102AB"), lines.end());

    // Replies that carry no id, or a length that is not the bytes' count, stop the fetch.
    const struct { std::string reply; std::string line; } bad[] = {
        {std::string(2, '\0'), "DMQU15050300001 SKT[1] Get UID Failed, But Continue to Get Next"},
        {uidReply(5, "\x01\x02"), "DMQU15050300001 SKT[1] Get UID Failed, DataLength=2, UIDSize=5"},
    };
    // The first reply has only two bytes, too short for the four that come before an id. The
    // second announces 5 bytes but brings 2.
    for (const auto& b : bad) {
        reply = b.reply;
        EXPECT_EQ(sn.FetchSN(index, "DMQU15050300001", 0, out), SN_NO_SERIAL);
        EXPECT_TRUE(sn.Has(b.line)) << b.line;
    }
    // The one good fetch moved ProgramIndex from 1 to 2, and the two bad replies left it there, so
    // no index is used up by a failed id.
    EXPECT_EQ(sn.GetProgramIndex(), 2u);
}
