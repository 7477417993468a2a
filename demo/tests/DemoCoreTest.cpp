// The demo client's logic without windows or servers: its byte stream and payloads, the
// requests it builds, and the texts it makes of replies and callbacks.
#include <gtest/gtest.h>

#include <fstream>

#include "RmtServer/RemoteKestro.h"
#include "demo/core/DemoLogic.h"
#include "demo/core/Nvsvc.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

using namespace democlient;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes B(const CDemoSerial& s) { return s.Bytes(); }
// Low byte first, the order the payload formatters read: 0x1234 is appended as 34 12.
void U16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void U32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// The file lands in the test program's folder, and a second call with the same name overwrites it.
// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned; binary mode keeps line ends as given.
std::string Write(const std::string& name, const std::string& text) {
    const std::string path = fsx::Join(testsupport::ProgramFolder(), name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(DemoSerial, ValuesAndTextsRoundTripLittleEndianAndAFailedReadConsumesNothing) {
    CDemoSerial s;
    s << uint8_t(0x12) << uint16_t(0x3456) << uint32_t(0x789ABCDE) << uint64_t(1) << std::string("站点") << "";
    // Fifteen bytes for the four numbers, 1 + 2 + 4 + 8, without padding between them and with the
    // low byte first.
    Bytes expected = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 1, 0, 0, 0, 0, 0, 0, 0};
    for (char c : std::string("站点")) expected.push_back(uint8_t(c));
    // The first zero ends the Chinese text; the second is the whole of the empty text, which still
    // takes one byte in the stream.
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(B(s), expected);
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    std::string t1, t2;
    s >> a >> b >> c >> d >> t1 >> t2;
    EXPECT_EQ(c, 0x789ABCDEu);
    EXPECT_EQ(t1, "站点");
    EXPECT_EQ(t2, "");
    // GetLength counts the bytes not yet read, so it falls to 0 once the six values are out.
    EXPECT_EQ(s.GetLength(), 0u);

    // A text whose zero byte never came, and a value longer than what is left.
    CDemoSerial cut("abc", 3);
    std::string t;
    EXPECT_THROW(cut >> t, CDemoSerialError);
    uint32_t v;
    // Four bytes are asked for and three are left. The failed text read before it must not have
    // used up any of them, or the length check after it would not see 3.
    EXPECT_THROW(cut >> v, CDemoSerialError);
    EXPECT_EQ(cut.GetLength(), 3u);
    CDemoSerial empty;
    EXPECT_THROW(empty >> t, CDemoSerialError);
}

// Writes 20000 bytes and reads them back one value at a time, so that a slip in moving the unread
// bytes forward shows up as a wrong number.
TEST(DemoSerial, LongStreamsSurviveTheCompactingOfReadBytes) {
    CDemoSerial s;
    for (uint32_t i = 0; i < 5000; ++i) s << i;
    for (uint32_t i = 0; i < 5000; ++i) {
        uint32_t v = 0;
        s >> v;
        ASSERT_EQ(v, i);
        // At this point 2001 values, or 8004 bytes, have been read. The new value must still come
        // out last, after 4999.
        if (i == 2000) s << uint32_t(5000);   // appending after the front was consumed
    }
    uint32_t last = 0;
    s >> last;
    EXPECT_EQ(last, 5000u);
}

TEST(DemoPayload, PacksTheUnreadBytesAndUnpacksOnlyWhatDataLenCovers) {
    CDemoSerial s;
    s << "x" << uint32_t(7);
    std::string skip;
    // Reading "x" takes two bytes, the letter and its zero, which leaves just the four bytes of
    // the number to be packed.
    s >> skip;
    RemoteKestro::RmtData d;
    ASSERT_EQ(PayloadFromSerial(s, d), 0);
    EXPECT_EQ(d.DataLen, 4);
    EXPECT_EQ(d.Data, (Bytes{7, 0, 0, 0}));

    // ret is the expected return code and len the number of bytes the stream must hold afterwards.
    struct Case {
        const char* what;
        RemoteKestro::RmtData in;
        int ret;
        size_t len;
    };
    const Case cases[] = {
        {"empty", {0, 0, {}}, 0, 0},
        {"DataLen below the bytes", {0, 2, {1, 2, 3}}, 0, 2},
        {"DataLen past the bytes", {0, 4, {1, 2, 3}}, -1, 0},
        {"negative DataLen", {0, -1, {1}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDemoSerial out;
        // Puts six bytes in the stream first, so the length check proves that old content is gone
        // after a success and after a failure alike.
        out << "stale";
        EXPECT_EQ(SerialFromPayload(c.in, out), c.ret);
        EXPECT_EQ(out.GetLength(), c.len);
    }
}

// A separator closes an alias, so text after the last '|' is dropped: "A1|B2" gives A1 alone,
// while a lone "|" gives one empty alias.
TEST(DemoRequests, AliasTextIsCutAtEverySeparatorAndTheRestIgnored) {
    struct Case {
        const char* text;
        std::vector<std::string> aliases;
    };
    const Case cases[] = {
        {"A1|B2|", {"A1", "B2"}},
        {"A1|B2", {"A1"}},
        {"A1", {}},
        {"", {}},
        {"|", {""}},
        {"站点1|", {"站点1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitAliases(c.text), c.aliases);
    }
    // The scan request is just the aliases, each with its ending zero, and carries no count in
    // front.
    Bytes two = {'A', '1', 0, 'B', '2', 0};
    EXPECT_EQ(B(ScanRequest(SplitAliases("A1|B2|"))), two);
    EXPECT_TRUE(B(ScanRequest(SplitAliases("A1"))).empty()) << "one alias without '|' asks for every site";
}

TEST(DemoRequests, DisconnectSNBlockCustomAndStrategyBytes) {
    // Unlike the scan request, this one starts with a count byte, so an empty list still sends a
    // single 0.
    EXPECT_EQ(B(DisconnectRequest({"S1", "S2"})), (Bytes{2, 'S', '1', 0, 'S', '2', 0}));
    EXPECT_EQ(B(DisconnectRequest({})), (Bytes{0}));

    CDemoSerial sn;
    AppendDemoSNBlock(sn);
    // The block is compared over its full 26 bytes, so a changed field width or order fails here.
    // The panel's SN and counter commands append the same block after the site's serial text.
    Bytes block = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x66, 0x66, 0x66, 0x66};
    EXPECT_EQ(B(sn), block);

    // The layout is the site text with its zero, the tag in four bytes, the data length in four
    // bytes, then the data itself.
    EXPECT_EQ(B(CustomRequest("S", 0x20000300, {3, 0, 0, 0})),
              (Bytes{'S', 0, 0x00, 0x03, 0x00, 0x20, 4, 0, 0, 0, 3, 0, 0, 0}));
    // Without data the length field is still sent as 0, which makes 2 + 4 + 4 = 10 bytes.
    EXPECT_EQ(B(CustomRequest("S", 0x1234, {})), (Bytes{'S', 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));

    const std::string json = SNStrategyJson("/snc/a.snc");
    // The search text includes the spaces around the colon, so it depends on the JSON writer's
    // styled output as well as on the value.
    EXPECT_NE(json.find("\"SNCPath\" : \"/snc/a.snc\""), std::string::npos) << json;
    for (const char* key : {"\"ReInitIndex\" : 1", "\"StartIndex\" : 1", "\"TotalNum\" : 99999", "\"ProgramIndex\" : 1"})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    EXPECT_NE(json.find('\n'), std::string::npos) << "the styled form";
}

TEST(DemoReplies, VersionProjectInfoCountersAndErrorCodes) {
    // The last decimal digit becomes the part after the dot: 23 gives 2.3 and 100 gives 10.0.
    EXPECT_EQ(VersionLine(23), "当前协议版本2.3");
    EXPECT_EQ(VersionLine(100), "当前协议版本10.0");

    CDemoSerial info;
    info << "1A2B" << "Chip" << "Adp" << "Maker" << "Flash" << "BGA";
    EXPECT_EQ(ProjectInfoLines(info, false),
              (std::vector<std::string>{"CheckSum=0x1A2B", "DevName=Chip", "AdpName=Adp", "ICManu=Maker", "Type=Flash",
                                        "Package=BGA"}));
    CDemoSerial ext;
    // Long enough to need a second line. The label "BasicInfo: " takes 11 of the 128 characters,
    // which leaves 117 for the first line and 83 for the next.
    const std::string basic(200, 'b');
    ext << "1A2B" << "Chip" << "Adp" << "Maker" << "Flash" << "BGA" << "100" << "Program" << uint32_t(8)
        << uint32_t(0x10) << uint32_t(0xFF) << basic;
    auto lines = ProjectInfoLines(ext, true);
    // Six lines as in the short form, five more for the extended fields, and two for the wrapped
    // text.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[6], "Quantity=100");
    EXPECT_EQ(lines[8], "SocketNum=8");
    EXPECT_EQ(lines[9], "InsertionMode=0x00000010");
    EXPECT_EQ(lines[10], "AdpActive=0x000000FF");
    EXPECT_EQ(lines[11], "BasicInfo: " + std::string(117, 'b')) << "the text is cut into 128-character lines";
    EXPECT_EQ(lines[12], std::string(83, 'b'));
    CDemoSerial shortInfo;
    // Two of the six texts are there, so reading the third must throw instead of giving a partial
    // list.
    shortInfo << "1A2B" << "Chip";
    EXPECT_THROW(ProjectInfoLines(shortInfo, false), CDemoSerialError);

    CDemoSerial counters;
    // The socket count comes first, then a pass count and a limit for each socket. A pass count of
    // 0xFFFFFFFF marks a socket that does not exist, and its limit is not shown.
    counters << uint32_t(2) << uint32_t(5) << uint32_t(100) << uint32_t(0xFFFFFFFF) << uint32_t(0);
    EXPECT_EQ(SktCounterText(counters), "Socket Number: 2\r\nSKT[1] PassCnt=5, LimitCnt=100\r\nSKT[2] Not Exist\r\n");
    CDemoSerial codes;
    codes << uint32_t(2) << uint32_t(0) << uint32_t(0x1F);
    EXPECT_EQ(ErrCodeText(codes), "Socket Number: 2\r\nSKT[1] ErrCode 0x0000\r\nSKT[2] ErrCode 0x001F\r\n");
    CDemoSerial cutCodes;
    // The count promises three codes but one follows; the formatter must throw and not print the
    // part it could read.
    cutCodes << uint32_t(3) << uint32_t(0);
    EXPECT_THROW(ErrCodeText(cutCodes), CDemoSerialError);
}

TEST(DemoCallbacks, JobResultStatusChangeAndInitResults) {
    CDemoSerial ext;
    // The job name "Program" is part of the stream but does not appear in the line.
    ext << "SN1" << "Program" << uint32_t(8) << uint32_t(0xAAAA) << uint32_t(8) << uint32_t(0);
    EXPECT_EQ(JobResultExtLine(ext), "Site:SN1, AdpCnt:8, AdpStatus:0xAAAA, PASSCntTotal:8, FailCntTotal:0");

    EXPECT_EQ(StatusChangeLines(R"({"SiteSN":"SN1","SKTStatus":[{"SKT":1,"Status":"Ready"},{"SKT":2,"Status":"No Message"}]})"),
              (std::vector<std::string>{"SN1 StatusChange", "SKT1 : Ready", "SKT2 : No Message"}));
    // Text that does not parse as JSON gives an empty list, not an exception.
    EXPECT_TRUE(StatusChangeLines("{not json").empty());

    CDemoSerial init;
    // A count byte, then a serial text and a 32-bit code for each site. Zero means success, so A
    // and C are named in the failure message and B is not.
    init << uint8_t(3) << "A" << uint32_t(5) << "B" << uint32_t(0) << "C" << uint32_t(0xFFFFFFFF);
    auto results = ReadInitResults(init);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(InitResultMessage(results), "A C 初始化工作环境失败");
    EXPECT_EQ(InitResultMessage({}), "所有站点初始工作环境成功");
    EXPECT_EQ(InitResultMessage({{"A", 0}}), "所有站点初始工作环境成功");
}

TEST(DemoCallbacks, UidListIsLabelledWithOneSocketAndLimitedToTheBytesThatCame) {
    Bytes two;
    // The header holds the size of one UID and the byte count of the list, two bytes each: 16 / 8
    // = 2 UIDs. Both lines carry the socket number passed by the caller, here 3.
    U16(two, 8);
    U16(two, 16);
    for (int i = 0; i < 16; ++i) two.push_back(uint8_t(0xA0 + i));
    UidListLog log = FormatUidList(two, 3);
    EXPECT_TRUE(log.Message.empty());
    ASSERT_EQ(log.Lines.size(), 3u);
    EXPECT_EQ(log.Lines[0], "==============各个座子UID信息开始==============");
    EXPECT_EQ(log.Lines[1], "有2个座子的UID被获取\r\nSKT3 UID:A0A1A2A3A4A5A6A7 (h)\r\nSKT3 UID:A8A9AAABACADAEAF (h)\r\n");
    EXPECT_EQ(log.Lines[2], "==============各个座子UID信息结束==============");

    Bytes claimsMore = two;
    claimsMore[2] = 32;   // byte count 32, but only 16 bytes follow
    // The claimed 32 bytes would make four UIDs, yet the text must still say two. The 30 compared
    // bytes are exactly that first line in UTF-8, including its line break.
    EXPECT_EQ(FormatUidList(claimsMore, 1).Lines[1].substr(0, 30), "有2个座子的UID被获取\r\n");

    Bytes sizeZero;
    // A UID size of 0 cannot divide the list, so it gets its own message and no lines.
    U16(sizeZero, 0);
    U16(sizeZero, 8);
    EXPECT_EQ(FormatUidList(sizeZero, 1).Message, "获取UID错误");
    EXPECT_TRUE(FormatUidList(sizeZero, 1).Lines.empty());
    // Three bytes are less than the four-byte header, which gives a different message from a zero
    // size.
    EXPECT_EQ(FormatUidList({8, 0, 16}, 1).Message, "获取UID出现异常");
}

TEST(DemoCallbacks, MarginTestLinesErrorCodeAndShortBlock) {
    // The full block is 4 + 2 + 2 + 32 + 32 = 72 bytes: the error code, two device values, then
    // sixteen EE0 levels followed by sixteen EE1 levels.
    Bytes block;
    U32(block, 0);
    U16(block, 0x1234);
    U16(block, 0x00AB);
    for (int i = 0; i < 16; ++i) U16(block, uint16_t(1000 + i));
    for (int i = 0; i < 16; ++i) U16(block, uint16_t(2000 + i));
    auto lines = FormatMarginTest(block);
    // One opening line, one with the codes, sixteen pairs of levels and one closing line. A pair
    // joins values that lie 32 bytes apart in the block.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "=============Margin Test 信息开始==============");
    EXPECT_EQ(lines[1], "ErrCode:0x00000000, DeviceEE0:0x1234,DeviceEE1:0x00AB");
    EXPECT_EQ(lines[2], "EE0MarginLevelMv[00]:1000 , EE1MarginLevelMv[00]:2000 ");
    EXPECT_EQ(lines[17], "EE0MarginLevelMv[15]:1015 , EE1MarginLevelMv[15]:2015 ");
    EXPECT_EQ(lines[18], "==============Margin Test 信息结束=====================");

    Bytes failed;
    // With a nonzero error code the four code bytes are enough; the levels are not needed for the
    // failure line.
    U32(failed, 0x8001);
    EXPECT_EQ(FormatMarginTest(failed), (std::vector<std::string>{"获取Margin值失败，错误码为0x00008001"}));
    block.pop_back();
    EXPECT_TRUE(FormatMarginTest(block).empty()) << "a block one byte short shows nothing";
}

TEST(DemoTexts, LogLineAndResponseFileNames) {
    LocalTime t{2026, 1, 5, 9, 3, 7, 45, 1};
    // The log line pads its fields, three digits for the milliseconds, while the file name below
    // uses the bare numbers 9_3_7.45.
    EXPECT_EQ(LogLine("A", t), "[2026/01/05 09:03:07.045]:A");
    CustomTagDef def{"Read/Key", 0x2000ABCD};
    // The '/' in the tag name becomes '_', since it would otherwise start another folder in the
    // path.
    EXPECT_EQ(CustomRespFile("/p", def, t), "/p/NVSvcCustomTagTest/Read_Key_0x2000ABCD_RespData_[9_3_7.45].bin");
}

TEST(DemoFiles, CustomTagFile) {
    std::vector<CustomTagDef> tags;
    std::string error;
    // A missing file counts as having no tags: the call returns 0 and the list is empty.
    EXPECT_EQ(LoadCustomTags(fsx::Join(testsupport::ProgramFolder(), "none.json"), tags, &error), 0);
    EXPECT_TRUE(tags.empty());

    const std::string good = Write("tags.json", R"({"Other":1,"TagDefine":[
        {"TagName":"ReadKey","TagID":"0x20000700"},{"TagName":"Margin","TagID":"20000800"}]})");
    ASSERT_EQ(LoadCustomTags(good, tags, &error), 0);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].TagName, "ReadKey");
    EXPECT_EQ(tags[0].TagID, 0x20000700u);
    EXPECT_EQ(tags[1].TagID, 0x20000800u) << "hexadecimal without 0x too";

    EXPECT_EQ(LoadCustomTags(Write("noarray.json", R"({"TagDefine":{"TagName":"x"}})"), tags, &error), 0);
    EXPECT_TRUE(tags.empty());
    // The leftover entry shows that a failed load clears the list as well.
    tags.push_back({"stale", 1});
    EXPECT_EQ(LoadCustomTags(Write("bad.json", R"({"TagDefine":[)"), tags, &error), -1);
    EXPECT_TRUE(tags.empty());
    EXPECT_FALSE(error.empty());
}

TEST(DemoFiles, DemoCfgKeepsItsFiveTextsAndReadsThePorts) {
    const std::string path = Write("DemoCfg.ini", "[Config]\nServerPath=/bin/tessaro\nSvc2Port=61005\nOther=kept\n");
    DemoClientCfg c = LoadDemoClientCfg(path);
    EXPECT_EQ(c.ServerPath, "/bin/tessaro");
    // The file has no Svc1Port, so the default applies, while Svc2Port comes from the file.
    EXPECT_EQ(c.Svc1Port, 60000);
    EXPECT_EQ(c.Svc2Port, 61005);
    c.Svc1SitesToConnect = "A1|B2|";
    c.Svc2ProjPath = "/p/x.kxp";
    ASSERT_TRUE(SaveDemoClientCfg(path, c));
    DemoClientCfg back = LoadDemoClientCfg(path);
    EXPECT_EQ(back.Svc1SitesToConnect, "A1|B2|");
    EXPECT_EQ(back.Svc2ProjPath, "/p/x.kxp");
    std::string text;
    fsx::ReadFile(path, text);
    // Saving changes the client's own keys and must leave a key it does not know in place.
    EXPECT_NE(text.find("Other=kept"), std::string::npos);

    // A value that cannot be written stops the keys after it.
    c.Svc1ProjPath = "two\nlines";
    c.Svc2ProjPath = "/p/y.kxp";
    EXPECT_FALSE(SaveDemoClientCfg(path, c));
    // Svc2ProjPath is written after Svc1ProjPath, so the refused line break in the first keeps the
    // old value of the second on disk.
    EXPECT_EQ(LoadDemoClientCfg(path).Svc2ProjPath, "/p/x.kxp");
}
