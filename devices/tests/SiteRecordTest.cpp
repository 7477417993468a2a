// The site record, the site and command utilities, and the model table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "devices/sites/ModelTable.h"
#include "devices/sites/OEM.h"
#include "devices/SiteInfo.h"
#include "devices/sites/SiteUtil.h"

namespace {

// All ones means "no data" in a counter, which keeps a real count of 0 distinct from an adapter
// that was not read.
void ExpectCountersUnset(const SiteInfo& s) {
    for (const AdapterCounter& c : s.AdpCounter) {
        EXPECT_EQ(c.Current, 0xFFFFFFFFu);
        EXPECT_EQ(c.Limit, 0xFFFFFFFFu);
        EXPECT_EQ(c.FailCount, 0xFFFFFFFFu);
        EXPECT_EQ(c.Flag, 0xFFFFFFFFu);
        // The serial number is compared with 64 one bits; a 32-bit all-ones constant would widen
        // with a zero upper half and not match.
        EXPECT_EQ(c.AdapterSN, ~0ull);
    }
}

TEST(SiteInfoTest, FreshRecordHasEightEnabledAdaptersAndNoAdapterData) {
    SiteInfo s;
    for (uint8_t en : s.AdpEn) EXPECT_EQ(en, 1);
    // The mask starts at 0 although each AdpEn entry starts at 1, so the one cannot be taken as a
    // copy of the other.
    EXPECT_EQ(s.AdpEnMask, 0u);
    EXPECT_EQ(s.BtmBoardFlag, -1);
    EXPECT_EQ(s.State, SITE_STATE_IDLE);
    EXPECT_EQ(GetSiteStateName(s), "Idle");
    ExpectCountersUnset(s);
}

// Fields get values that differ from their defaults, so one that Reset skips shows up below.
// Zeroing the record would not be enough: AdpEn returns to 1, BtmBoardFlag to -1 and the counters
// to all ones. A new field in the record needs a line in both halves of this test.
TEST(SiteInfoTest, ResetForgetsEverythingButTheUidStreams) {
    SiteInfo s;
    s.SN = "SN1";
    s.Alias = "A";
    s.Type = "KX200";
    s.IP = "127.0.0.2";
    s.PCName = "pc";
    s.State = 3;
    s.Link = 3;
    s.Index = 4;
    s.DHCP = 1;
    s.Setting.Year = 2024;
    s.Setting.Buzzer = 1;
    s.AdpEn[3] = 0;
    s.SNIndex[2] = 7;
    s.PassCnt[6] = 9;
    s.SktErrCode[7] = 0x2074;
    s.CmdTime[0].Hours = 3;
    s.ConsecutiveFail = 2;
    s.LastProjChecksum = "1234H";
    s.EnvReady = 1;
    s.BtmBoardFlag = 1;
    s.BtmBoardName[0] = 'X';
    s.BtmBoardUID = 5;
    s.AdpCounter[1].Current = 10;
    s.AdapterCount = 2;
    s.SDCardStatus = "OK";
    s.SDSize = 32;
    s.SingleUID << uint32_t(0xAABBCCDD);
    // The worker is really running when Reset is called, so the IsRunning check afterwards proves
    // that Reset itself stops it.
    s.RmtJobWorker.SetCallback([](MSG, void*) -> int32_t { return 0; });
    ASSERT_EQ(s.RmtJobWorker.Start(), 1);
    s.Reset();
    EXPECT_FALSE(s.RmtJobWorker.IsRunning());

    EXPECT_TRUE(s.SN.IsEmpty());
    EXPECT_TRUE(s.Alias.IsEmpty());
    EXPECT_TRUE(s.IP.IsEmpty());
    EXPECT_TRUE(s.PCName.IsEmpty());
    EXPECT_TRUE(s.LastProjChecksum.IsEmpty());
    EXPECT_TRUE(s.SDCardStatus.IsEmpty());
    EXPECT_EQ(s.State, 0u);
    EXPECT_EQ(s.Link, 0u);
    EXPECT_EQ(s.Index, 0u);
    EXPECT_EQ(s.DHCP, 0u);
    const uint16_t year = s.Setting.Year;  // packed: copied out before the comparison
    EXPECT_EQ(year, 0);
    EXPECT_EQ(s.Setting.Buzzer, 0);
    EXPECT_EQ(s.AdpEn[3], 1);
    EXPECT_EQ(s.SNIndex[2], 0);
    EXPECT_EQ(s.PassCnt[6], 0u);
    EXPECT_EQ(s.SktErrCode[7], 0u);
    EXPECT_EQ(s.CmdTime[0].Hours, 0u);
    EXPECT_EQ(s.ConsecutiveFail, 0u);
    EXPECT_EQ(s.EnvReady, 0u);
    EXPECT_EQ(s.BtmBoardFlag, -1);
    EXPECT_EQ(s.BtmBoardName[0], 0);
    EXPECT_EQ(s.BtmBoardUID, 0u);
    EXPECT_EQ(s.AdapterCount, 0u);
    EXPECT_EQ(s.SDSize, 0u);
    ExpectCountersUnset(s);
    // The uint32_t streamed in before the reset is four bytes long, and those four must still be
    // there.
    EXPECT_EQ(s.SingleUID.GetLength(), 4u);
}

// State is a plain number, and 4, the value after the last named state, gets the fallback text.
// Link is a set of bits: 1 is USB, 2 is NET, and 3 joins both names with a bar.
TEST(SiteUtilTest, StateAndLinkNames) {
    SiteInfo s;
    const std::pair<uint32_t, const char*> states[] = {
        {0, "Idle"}, {1, "Offline Working"}, {2, "USB Connected"}, {3, "NET Connected"}, {4, "UnKnow"}};
    for (auto [state, name] : states) {
        s.State = state;
        EXPECT_EQ(GetSiteStateName(s), name);
    }
    const std::pair<uint32_t, const char*> links[] = {{0, ""}, {1, "USB"}, {2, "NET"}, {3, "USB|NET"}};
    for (auto [link, name] : links) {
        s.Link = link;
        EXPECT_EQ(GetSiteLinkName(s), name);
    }
}

// The order of this table is the index order: 66 must give 0, 67 gives 1, and so on to 68 with 6.
// The codes themselves are not sorted, so an index cannot be computed from a code.
TEST(SiteUtilTest, CommandIndexesAndNames) {
    const std::pair<uint32_t, const char*> cmds[] = {{66, "Program"}, {67, "Verify"}, {61, "Read"},
                                                     {63, "Secure"},  {65, "Erase"},  {53, "Blank Check"},
                                                     {68, "Illegal Check"}};
    int expected = 0;
    for (auto [code, name] : cmds) {
        EXPECT_EQ(GetCmdIndex(code), expected);
        EXPECT_EQ(GetCmdNameByIndex(expected), name);
        ++expected;
    }
    // An unlisted code gives -1, and the name lookup answers -1 with an empty text, so the two
    // calls can be chained without a check between them. Index 7 is the first one past the table.
    EXPECT_EQ(GetCmdIndex(57), -1);
    EXPECT_EQ(GetCmdNameByIndex(7), "");
    EXPECT_EQ(GetCmdNameByIndex(-1), "");
}

// "V0.7" is a prefix of "V0.75" and therefore sorts below it. "v0.75" passes because a lower-case
// v has a higher byte value than V. An empty version, as in a fresh record, counts as too old.
TEST(SiteUtilTest, FirmwareVersionIsComparedByteWise) {
    SiteInfo s;
    const std::pair<const char*, bool> cases[] = {
        {"V0.75", true}, {"V0.80", true}, {"V0.7", false}, {"v0.75", true}, {"", false}};
    for (auto [version, atLeast] : cases) {
        s.FwVersion = version;
        EXPECT_EQ(IsSiteFWVersionAtLeast("V0.75", &s), atLeast) << version;
    }
    EXPECT_FALSE(IsSiteFWVersionAtLeast("V0.75", static_cast<const SiteInfo*>(nullptr)));
}

// The parts are stored as given, without any carry, so a case states exactly what goes in and what
// must come out.
ElapsedTime T(uint32_t h, uint8_t m, uint8_t s, uint32_t ms) {
    ElapsedTime t;
    t.Hours = h;
    t.Minutes = m;
    t.Seconds = s;
    t.Milliseconds = ms;
    return t;
}

void ExpectTime(const ElapsedTime& t, uint32_t h, uint8_t m, uint8_t s, uint32_t ms) {
    EXPECT_EQ(t.Hours, h);
    EXPECT_EQ(t.Minutes, m);
    EXPECT_EQ(t.Seconds, s);
    EXPECT_EQ(t.Milliseconds, ms);
}

// The middle value is a correction in seconds taken off the added time before it is summed. 1:01
// less 2 is 59 s, and 2:14 less 20 is 134 - 20 = 114 s, or 1:54. Without minutes, 12 s is still
// left alone while 14 s is corrected, and 14 less 20 gives 0 instead of wrapping the unsigned
// fields.
TEST(SiteUtilTest, ElapsedTimeCorrectionAndCarry) {
    struct Case {
        ElapsedTime add;
        int minus;
        ElapsedTime expected;  // added to an empty total
    } cases[] = {
        {T(0, 0, 5, 0), 2, T(0, 0, 5, 0)},     // short durations stay as they are
        {T(0, 1, 1, 0), 2, T(0, 0, 59, 0)},    // borrow a minute
        {T(0, 0, 30, 0), 2, T(0, 0, 28, 0)},
        {T(0, 0, 12, 0), 2, T(0, 0, 12, 0)},
        {T(0, 0, 14, 0), 20, T(0, 0, 0, 0)},   // a correction beyond the duration stops at 0
        {T(0, 2, 14, 0), 20, T(0, 1, 54, 0)},
        {T(1, 2, 3, 4), 0, T(1, 2, 3, 4)},
    };
    for (Case& c : cases) {
        // A fresh total for each case keeps earlier sums out, so the result is the corrected time
        // alone.
        ElapsedTime total;
        AddElapsedTime(total, c.add, c.minus);
        ExpectTime(total, c.expected.Hours, c.expected.Minutes, c.expected.Seconds, c.expected.Milliseconds);
    }
    // One carry runs through all the parts: 900 + 200 ms is 1100, leaving 100; the extra second
    // makes 60, the extra minute makes 60, and the hour becomes 1.
    ElapsedTime total = T(0, 59, 59, 900), add = T(0, 0, 0, 200);
    AddElapsedTime(total, add, 0);
    ExpectTime(total, 1, 0, 0, 100);
    // Each part carries once: 1998 ms leaves 998, 40 + 30 + 1 = 71 s leaves 11, 30 + 45 + 1 = 76
    // min leaves 16, and 2 + 1 + 1 gives 4 hours.
    total = T(2, 30, 40, 999);
    add = T(1, 45, 30, 999);
    AddElapsedTime(total, add, 0);
    ExpectTime(total, 4, 16, 11, 998);
}

// Names must match whole and in case: "kx200" and "KX2000" get family 0, no sockets and no
// database. An empty type is not unknown; it has a family of its own with one socket.
TEST(ModelTableTest, FamiliesSocketsAndDatabases) {
    struct Case {
        const char* type;
        int family;
        unsigned sockets;
        const char* db;
    } cases[] = {
        {"KX200", 2, 8, "chipdata_KX200.dbs"}, {"KX300", 2, 8, "chipdata_KX200.dbs"},
        {"KX200F", 2, 8, "chipdata_KX200.dbs"}, {"KX200C", 2, 8, "chipdata_KX200.dbs"},
        {"", 1, 1, "chipdata_KX100.dbs"},      {"KX100", 3, 8, "DBK05.dbs"},
        {"KX050", 3, 8, "DBK05.dbs"},          {"KX100F", 3, 8, "DBK05.dbs"},
        {"QV-200", 3, 8, "DBK05.dbs"},         {"KZ10", 3, 8, "DBK05.dbs"},
        {"KW800", 3, 8, "DBK05.dbs"},          {"kx200", 0, 0, ""},
        {"KX2000", 0, 0, ""},                  {"Unknown", 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetModelFamily(c.type), c.family) << c.type;
        EXPECT_EQ(GetModelAdapterNum(c.type), c.sockets) << c.type;
        EXPECT_EQ(GetDBName(c.type), c.db) << c.type;
        // The lookup through a site record must agree with the one by type name.
        SiteInfo s;
        s.Type = c.type;
        EXPECT_EQ(GetSiteAdapterNum(s), c.sockets) << c.type;
    }
    EXPECT_TRUE(IsEMMCModel("KX200C"));
    // KX200C has eight sockets and shares its family and database with KX200, yet it is not a
    // gang-8 model, so the socket count cannot stand in for this check.
    EXPECT_FALSE(IsGang8Model("KX200C"));
    EXPECT_TRUE(IsSingleSktModel(nullptr));
}

// With match at 0 the pair KX200 and KX300 passes, which match at 1 refuses. Compatibility does
// not chain: KW800 and KZ10 each go with KX100 but not with each other. Case is ignored here,
// unlike in the family lookup. The oem flag lets QV-200 pair with KX100 and KZ10, but still not
// with KX200.
TEST(ModelTableTest, TypeCompatibility) {
    struct Case {
        const char* candidate;
        const char* reference;
        int match, oem, expected;
    } cases[] = {
        {"KX100", "KW800", 1, 0, 1},  {"KW800", "KX100", 1, 0, 1},  {"KZ10", "KX100", 1, 0, 1},
        {"KX050", "KZ10", 1, 0, 1},   {"KW800", "KZ10", 1, 0, 0},   {"kx200", "KX200", 1, 0, 1},
        {"KX200", "KX300", 1, 0, 0},  {"KX200", "KX300", 0, 0, 1},  {"QV-200", "KX100", 1, 0, 0},
        {"QV-200", "KX100", 1, 1, 1}, {"KZ10", "QV-200", 1, 1, 1},  {"QV-200", "KX200", 1, 1, 0},
        {"KX100F", "KX050", 1, 0, 0}, {"", "", 1, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDevTypeCompatible(c.candidate, c.reference, c.match, c.oem), c.expected)
            << c.candidate << " / " << c.reference << " match=" << c.match << " oem=" << c.oem;
}

// Takes the place of a combo box and keeps the strings in the order they were added, so a test can
// compare the whole list. The return value is the index of the new item.
struct Collect : IStringSink {
    std::vector<std::string> items;
    int AddString(const char* t) override {
        items.push_back(t);
        return int(items.size()) - 1;
    }
};

TEST(ModelTableTest, DeviceTypeListFollowsTheBrand) {
    Collect maker;
    FillDevTypeCombo(nullptr, maker);
    EXPECT_EQ(maker.items, (std::vector<std::string>{"KX100", "KX050", "KX100F", "KZ10", "KW800", "KX200",
                                                     "KX300", "KX200F", "KX200C"}));
    std::unique_ptr<COEMBase> partner(COEMBase::CreateOEM(kOEMPartnerName));
    ASSERT_TRUE(partner);
    Collect p;
    FillDevTypeCombo(partner.get(), p);
    EXPECT_EQ(p.items, std::vector<std::string>{"QV-200"});
    // An unknown brand name yields the maker's own brand object, not null.
    std::unique_ptr<COEMBase> other(COEMBase::CreateOEM("Somebody"));
    EXPECT_EQ(other->GetName(), kMakerName);
}

}  // namespace

#include "devices/sites/NetDiscovery.h"

namespace {

// The record is filled with 'A' and holds no NUL, so only the field sizes can end a text: 16 bytes
// for SN, 64 for Alias and PCName. A plain string copy would run on into the next field.
TEST(SiteNetInfoTest, TextFieldsAreBoundedWithoutTerminator) {
    SiteNetInfo info;
    std::memset(static_cast<void*>(&info), 'A', sizeof(info));
    info.State = 3;
    SiteInfo s;
    SiteFromNetInfo(s, info);
    EXPECT_EQ(s.SN, std::string(16, 'A'));
    EXPECT_EQ(s.Alias.GetLength(), 64);
    EXPECT_EQ(s.PCName.GetLength(), 64);
    EXPECT_EQ(s.State, 3u);

    SiteNetInfo back;
    // On the way back a 40-character serial number is cut to 15, which leaves the last of the
    // field's 16 bytes for the NUL.
    s.SN = std::string(40, 'B');
    NetInfoFromSite(back, s);
    EXPECT_EQ(NET_FIELD_TEXT(back, SN), std::string(15, 'B'));
    EXPECT_EQ(back.Alias[0], 'A');
}

// Each text carries its own index, "t0" to "t16", so two swapped fields cannot go unnoticed, even
// if both directions swapped them the same way: the spot checks on the site record would catch
// MAC, Alias or PCName.
TEST(SiteNetInfoTest, EveryFieldGoesToItsOwnPlaceAndBack) {
    SiteNetInfo info;
    // The final memcmp covers every byte, including those behind each text's NUL, so the source
    // has to start out as zeros.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    char* texts[] = {info.SN,         info.Alias,     info.Type,      info.EnterMode, info.FwVersion, info.FwDate,
                     info.SvnVersion, info.BootVersion, info.FlashSize, info.HwVersion, info.MAC,     info.IP,
                     info.NetMask,    info.Gateway,   info.DNS,       info.PCIP,      info.PCName};
    for (size_t i = 0; i < std::size(texts); ++i) std::snprintf(texts[i], 16, "t%zu", i);
    info.State = 2;
    info.DHCP = 1;
    info.Setting.Year = 2031;
    info.Setting.NotifyAbsolute = 77;
    SiteInfo s;
    SiteFromNetInfo(s, info);
    EXPECT_EQ(s.Alias, "t1");
    EXPECT_EQ(s.MAC, "t10");
    EXPECT_EQ(s.PCName, "t16");
    SiteNetInfo back;
    NetInfoFromSite(back, s);
    EXPECT_EQ(std::memcmp(&back, &info, sizeof(info)), 0);
}

// Alias, buzzer and show-time must come back as sent, or the result is -38, while the clock may
// differ. Address and mask count only if a network change was asked for. With DHCP on in the reply
// a different address is accepted, and the site record takes it over.
TEST(SiteNetInfoTest, SetConfigReplyCheck) {
    SiteNetInfo req;
    std::memset(static_cast<void*>(&req), 0, sizeof(req));
    SET_NET_FIELD_TEXT(req, SN, "S1");
    SET_NET_FIELD_TEXT(req, Alias, "A");
    SET_NET_FIELD_TEXT(req, IP, "127.0.0.5");
    SET_NET_FIELD_TEXT(req, NetMask, "255.0.0.0");
    req.Setting.Buzzer = 1;

    struct Case {
        const char* what;
        uint8_t netChanged;
        std::function<void(SiteNetInfo&)> change;
        int expected;
    } cases[] = {
        {"same", 1, [](SiteNetInfo&) {}, 0},
        {"alias differs", 0, [](SiteNetInfo& r) { SET_NET_FIELD_TEXT(r, Alias, "B"); }, -38},
        {"buzzer differs", 0, [](SiteNetInfo& r) { r.Setting.Buzzer = 0; }, -38},
        {"show-time differs", 0, [](SiteNetInfo& r) { r.Setting.ShowTime = 1; }, -38},
        {"clock differs", 0, [](SiteNetInfo& r) { r.Setting.Hour = 7; }, 0},
        {"address differs, not asked", 0, [](SiteNetInfo& r) { SET_NET_FIELD_TEXT(r, IP, "127.0.0.6"); }, 0},
        {"address differs", 1, [](SiteNetInfo& r) { SET_NET_FIELD_TEXT(r, IP, "127.0.0.6"); }, -38},
        {"mask differs", 1, [](SiteNetInfo& r) { SET_NET_FIELD_TEXT(r, NetMask, "255.255.0.0"); }, -38},
        {"DHCP on", 1, [](SiteNetInfo& r) { r.DHCP = 1; SET_NET_FIELD_TEXT(r, IP, "127.0.0.77"); }, 0},
    };
    for (Case& c : cases) {
        // The reply starts as an exact copy of the request, so each case differs only by what its
        // change function does.
        SiteNetInfo reply = req;
        c.change(reply);
        SiteInfo site;
        site.IP = "127.0.0.5";
        EXPECT_EQ(CheckSetConfigReply(c.netChanged, req, reply, site), c.expected) << c.what;
        if (reply.DHCP) {
            EXPECT_EQ(site.IP, "127.0.0.77");
        }
    }
}

}  // namespace
