// Identification from the GetSiteInfo reply, bottom-board and UID payloads, checked against
// the simulated programmer's own encoders.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/sites/SiteIdentity.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tools/progsim/Identity.h"

namespace {

// Source data for the replies the tests parse; ReplyFillsTheRecord expects these same values back.
// The record is zeroed first so that fields not set here have a known content when it is encoded.
progsim::NetRecord Record() {
    progsim::NetRecord r;
    std::memset(&r, 0, sizeof(r));
    PS_SET_FIELD(r, SN, "SN7001");
    PS_SET_FIELD(r, Alias, "Left");
    PS_SET_FIELD(r, Type, "KX100");
    PS_SET_FIELD(r, EnterMode, "Normal");
    r.State = 0;
    PS_SET_FIELD(r, FwVersion, "V0.80");
    PS_SET_FIELD(r, FwDate, "2024-05-01");
    PS_SET_FIELD(r, HwVersion, "HW2");
    PS_SET_FIELD(r, MAC, "00:11:22:33:44:55");
    PS_SET_FIELD(r, IP, "127.0.6.40");
    PS_SET_FIELD(r, PCName, "bench-pc");
    r.DHCP = 1;
    r.Year = 2024;
    r.Month = 5;
    r.Backlight = 2;
    r.Buzzer = 1;
    r.ShowTime = 1;
    r.NotifyMode = 2;
    r.NotifyPercent = 70;
    // Above 32767, so a detour through a signed 16-bit field would change it and show up in the
    // comparison.
    r.NotifyAbsolute = 40000;
    return r;
}

// The bytes are passed with their length because replies contain zeros. Empty input yields a
// stream with nothing in it, which the parser must report as malformed.
CSerial Stream(const std::string& bytes) {
    CSerial s;
    if (!bytes.empty()) s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
    return s;
}

TEST(SiteIdentityTest, ReplyFillsTheRecord) {
    CSerial s = Stream(progsim::BuildSiteInfoData(Record(), false, ""));
    SiteInfo site;
    ASSERT_EQ(ParseSiteInfoStream(s, site, true), 0);
    EXPECT_EQ(site.SN, "SN7001");
    EXPECT_EQ(site.Alias, "Left");
    EXPECT_EQ(site.Type, "KX100");
    EXPECT_EQ(site.EnterMode, "Normal");
    EXPECT_EQ(site.FwVersion, "V0.80");
    EXPECT_EQ(site.FwDate, "2024-05-01");
    EXPECT_EQ(site.HwVersion, "HW2");
    EXPECT_EQ(site.MAC, "00:11:22:33:44:55");
    EXPECT_EQ(site.IP, "127.0.6.40");
    EXPECT_EQ(site.PCName, "bench-pc");
    EXPECT_EQ(site.DHCP, 1u);
    // SiteSetting is packed: a comparison binds its operands by reference, so the wide
    // fields are copied out first.
    const uint16_t year = site.Setting.Year, backlight = site.Setting.Backlight;
    const uint32_t percent = site.Setting.NotifyPercent, absolute = site.Setting.NotifyAbsolute;
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(backlight, 2);
    EXPECT_EQ(site.Setting.NotifyMode, 2);
    EXPECT_EQ(percent, 70u);
    EXPECT_EQ(absolute, 40000u);
    // Record() sets no socket count, so the 8 does not come from the values above. The empty SD
    // card text leaves its status empty and is no error, even though it was asked for.
    EXPECT_EQ(site.AdpNum, 8);
    EXPECT_TRUE(site.SDCardStatus.IsEmpty());
}

// The second argument of the encoder selects the older settings block without notification fields.
// The parser must still take over the rest and write zeros for the missing part; the 5 set
// beforehand shows that it does not just leave the old value.
TEST(SiteIdentityTest, OldFirmwareSettingsBlockLeavesNotificationZero) {
    CSerial s = Stream(progsim::BuildSiteInfoData(Record(), true, ""));
    SiteInfo site;
    site.Setting.NotifyPercent = 5;  // whatever was there before
    ASSERT_EQ(ParseSiteInfoStream(s, site, true), 0);
    const uint16_t year = site.Setting.Year;  // packed: wide fields are copied out first
    const uint32_t percent = site.Setting.NotifyPercent, absolute = site.Setting.NotifyAbsolute;
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(site.Setting.Buzzer, 1);
    EXPECT_EQ(site.Setting.ShowTime, 1);
    EXPECT_EQ(site.Setting.NotifyMode, 0);
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(absolute, 0u);
}

TEST(SiteIdentityTest, SDCardJson) {
    // Nested past every reader's depth bound: a text that does not parse, not an exception.
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    // Status and size start as "old" and 7, so an untouched field can be told from one that was
    // read. The two keys are independent: in the third row the size becomes 16 while the status
    // stays. Bad JSON changes neither field, and the parse as a whole still returns 0.
    struct Case {
        std::string json;
        bool withSD;
        const char* status;
        uint32_t size;
    } cases[] = {
        {R"({"SDCardStatus":"Ready","SDSize":32768})", true, "Ready", 32768},
        {R"({"SDCardStatus":"Ready","SDSize":32768})", false, "old", 7},  // only asked at connect
        {R"({"SDSize":16})", true, "old", 16},                             // missing key keeps the field
        {R"({"SDCardStatus":"Ready")", true, "old", 7},                    // does not parse
        {"{\"SDCardStatus\":" + deep + "}", true, "old", 7},
        {deep, true, "old", 7},
    };
    for (const Case& c : cases) {
        CSerial s = Stream(progsim::BuildSiteInfoData(Record(), false, c.json));
        SiteInfo site;
        site.SDCardStatus = "old";
        site.SDSize = 7;
        EXPECT_EQ(ParseSiteInfoStream(s, site, c.withSD), 0) << c.json;
        EXPECT_EQ(site.SDCardStatus, c.status) << c.json;
        EXPECT_EQ(site.SDSize, c.size) << c.json;
    }
}

// Fields are stored as they are read, so -15 does not mean an untouched site: the serial number
// comes before every cut and is already filled in. Callers have to go by the result and not by the
// fields.
TEST(SiteIdentityTest, TruncatedReplyIsMalformedAndKeepsWhatWasRead) {
    const std::string full = progsim::BuildSiteInfoData(Record(), false, "");
    // Cut inside the alias, inside the state word, and inside the settings block.
    for (size_t cut : {size_t(9), size_t(30), full.size() - 5}) {
        CSerial s = Stream(full.substr(0, cut));
        SiteInfo site;
        EXPECT_EQ(ParseSiteInfoStream(s, site, true), -15) << cut;
        EXPECT_EQ(site.SN, "SN7001") << cut;
    }
    CSerial empty;
    SiteInfo site;
    EXPECT_EQ(ParseSiteInfoStream(empty, site, true), -15);
}

// One site is taken through a known board, a short payload, an unknown board and the flag values.
// Each step builds on the fields left by the one before, so the order matters.
TEST(SiteIdentityTest, BottomBoardTags) {
    testsupport::LogCapture log;
    CLogMsg logger;
    SiteInfo site;
    site.Alias = "B1";
    site.Type = "KX100";
    std::string info = progsim::BtmBoardInfoPayload(1, "BtmBoard-QB02");
    EXPECT_EQ(StoreBtmBoardTag(site, kTagBtmBoardInfo, uint32_t(info.size()),
                               reinterpret_cast<const uint8_t*>(info.data()), logger), 0);
    EXPECT_EQ(site.BtmBoardFlag, 1);
    EXPECT_STREQ(site.BtmBoardName, "BtmBoard-QB02");
    EXPECT_TRUE(HasEMMCBtmBoard(site));
    // 2 stands for this eMMC board. Further down, 1 is the answer for no board and -1 for a board
    // that cannot be matched.
    EXPECT_EQ(MatchBtmBoardType(site, logger), 2);

    std::string uid = progsim::BtmBoardUIDPayload(0x1122334455667788ull);
    EXPECT_EQ(StoreBtmBoardTag(site, kTagBtmBoardUID, 8, reinterpret_cast<const uint8_t*>(uid.data()), logger), 0);
    EXPECT_EQ(site.BtmBoardUID, 0x1122334455667788ull);

    // A short payload is logged, also to the site log (kept under the serial number), and
    // still handled.
    ASSERT_EQ(LoadLogSetting(), 0);
    ASSERT_TRUE(fsx::MakeDirs(GetLogRootPath().str()));
    CString day;
    ASSERT_EQ(CreateLogDayDir("sitelogs", day), 0);
    site.SN = "SN7101";
    OpenSiteLog("SN7101", "Board");
    // The buffer still has eight bytes, but the stated length of 4 is what counts. The result is 0
    // as for a good payload; only the log tells them apart.
    EXPECT_EQ(StoreBtmBoardTag(site, kTagBtmBoardUID, 4, reinterpret_cast<const uint8_t*>(uid.data()), logger), 0);
    EXPECT_TRUE(log.Contains("[Site:B1]Exception occurs, Save bottom board UID information failed"));
    // Closed before the file is read back, so that the message is in it.
    CloseSiteLog("SN7101");
    std::string siteLog;
    for (const std::string& file : fsx::ListDir(day.str()))
        if (file.rfind("Board-SiteLog-", 0) == 0) {
            ASSERT_TRUE(fsx::ReadFile(day.str() + "/" + file, siteLog));
        }
    EXPECT_NE(siteLog.find("[Site:B1]Exception occurs, Save bottom board UID information failed"), std::string::npos);
    // A tag that is not known gives -1, unlike a known tag with a bad payload.
    EXPECT_EQ(StoreBtmBoardTag(site, 0x20000999, 0, nullptr, logger), -1);

    std::string unknown = progsim::BtmBoardInfoPayload(1, "BtmBoard-ZZ");
    StoreBtmBoardTag(site, kTagBtmBoardInfo, uint32_t(unknown.size()),
                     reinterpret_cast<const uint8_t*>(unknown.data()), logger);
    EXPECT_EQ(MatchBtmBoardType(site, logger), -1);
    EXPECT_TRUE(log.Contains("BtmBoardName=BtmBoard-ZZ is not support"));
    EXPECT_FALSE(HasEMMCBtmBoard(site));

    // The unknown name is still stored, yet the answer changes from -1 to 1: with flag 0 the name
    // is not looked at.
    site.BtmBoardFlag = 0;
    EXPECT_EQ(MatchBtmBoardType(site, logger), 1);
    site.BtmBoardFlag = -1;
    EXPECT_EQ(MatchBtmBoardType(site, logger), -1);
    // Flag and name are put back to the values that made HasEMMCBtmBoard true above, so the
    // changed type alone turns the answer to false.
    site.BtmBoardFlag = 1;
    std::strcpy(site.BtmBoardName, "BtmBoard-QB02");
    site.Type = "KX200";
    EXPECT_FALSE(HasEMMCBtmBoard(site));
}

// Returns void because ASSERT_EQ can only be used in such a function. A failure here leaves only
// the helper, and the calling test goes on.
void StoreAll(SiteInfo& site, const std::string& payload, CLogMsg& logger) {
    ASSERT_EQ(StoreBtmBoardTag(site, kTagAllChipUID, uint32_t(payload.size()),
                               reinterpret_cast<const uint8_t*>(payload.data()), logger), 0);
}

TEST(SiteIdentityTest, SocketUIDFromTheAllSocketBlock) {
    testsupport::LogCapture log;
    CLogMsg logger;
    SiteInfo site;
    site.Alias = "U1";
    std::string uids;
    // Socket n gets four bytes of value 0x0F + n, so the first byte shows whose UID was returned:
    // socket 3 has 0x12.
    for (int s = 0; s < 8; ++s) uids += std::string(4, char(0x10 + s));
    // Sockets 1, 2 and 3 active; socket 2 failed.
    StoreAll(site, progsim::AllUIDPayload(4, 0x07, 0x05, uids), logger);
    EXPECT_EQ(site.AllUIDReceived, 1u);

    CSerial out;
    ASSERT_EQ(TakeSocketUIDFromAll(site, 3, out, logger), 0);
    // Two 16-bit words, both holding the size 4, and then the four UID bytes: 2 + 2 + 4 = 8. Once
    // the words are read, GetBuffer points at the UID.
    ASSERT_EQ(out.GetLength(), 8u);
    uint16_t a = 0, b = 0;
    out >> a >> b;
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetBuffer()), 4), std::string(4, char(0x12)));

    CSerial failed;
    EXPECT_EQ(TakeSocketUIDFromAll(site, 2, failed, logger), -1);
    EXPECT_TRUE(log.Contains("Site[U1] SKT[2] Get UID Failed"));
    CSerial inactive;
    EXPECT_EQ(TakeSocketUIDFromAll(site, 5, inactive, logger), -1);

    // Data that does not match eight UIDs of the stated size.
    StoreAll(site, progsim::AllUIDPayload(4, 0xFF, 0xFF, uids.substr(1)), logger);
    CSerial bad;
    EXPECT_EQ(TakeSocketUIDFromAll(site, 1, bad, logger), -1);
    EXPECT_TRUE(log.Contains("UIDSize:4,UIDDataSize:31"));

    // A UID size beyond 256 gives -1 for every socket, without a message.
    StoreAll(site, progsim::AllUIDPayload(257, 0xFF, 0xFF, std::string(257 * 8, 'x')), logger);
    log.Clear();
    for (uint32_t s = 1; s <= 8; ++s) {
        CSerial o;
        EXPECT_EQ(TakeSocketUIDFromAll(site, s, o, logger), -1);
    }
    EXPECT_TRUE(log.Lines().empty());

    // Four bytes are too short for the block's header. As with the other bad blocks, storing
    // accepts them and taking a UID fails.
    StoreAll(site, std::string(4, '\0'), logger);
    CSerial tiny;
    EXPECT_EQ(TakeSocketUIDFromAll(site, 1, tiny, logger), -1);
    EXPECT_TRUE(log.Contains("TagDataSize:4"));
}

}  // namespace
