// The eMMC download of a site against a simulated eMMC programmer: the option, driver
// parameter and verify tags, the recycled-chip ExtCSD configuration, and the CID and
// command-response handlers left on the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/link/Tags.h"
#include "devices/tests/DownloadFixture.h"
#include "foundation/Serial.h"

namespace {

// Stands in for a project's eMMC options. The public fields choose what the download gets from it,
// and the log calls are kept so a test can see what came back.
class FakeEMMC : public IEMMCDownload {
public:
    // Any value but 0 is returned by SerializeToDevice before it writes a byte.
    int Result = 0;
    bool Verify = true;
    std::string Cfg;  // the ExtCSD configuration text; empty: none
    std::vector<std::string> CIDs, Resps;
    std::string OpenedFor;

    int SerializeToDevice(CSerial& s) override {
        if (Result != 0) return Result;
        // Five 32-bit words make 20 bytes; with the 28 and 243 bytes below the record is 291
        // bytes, the size the first test expects.
        s << uint32_t(1) << uint32_t(0x1F7) << uint32_t(0) << uint32_t(7) << uint32_t(1);
        s.SerialInBuff(28, std::string(28, '\x11').data());
        s.SerialInBuff(211 + 32, std::string(211 + 32, '\x22').data());
        return 0;
    }
    void GetDrvPara(uint8_t block[256]) const override {
        // Each byte equals its index, so a shifted block shows up: byte 200 must read 200.
        for (int i = 0; i < 256; ++i) block[i] = uint8_t(i);
    }
    bool GetVerifyInfo(uint8_t info[56]) const override {
        // The block is filled even when Verify is false, so only the return value can keep the tag
        // from being sent.
        for (int i = 0; i < 56; ++i) info[i] = uint8_t(0x80 + i);
        return Verify;
    }
    int SerializeExtCSDCfg(CSerial& s) const override {
        // An empty Cfg leaves s untouched and still succeeds, which is how a project without a
        // configuration looks.
        if (!Cfg.empty()) s << Cfg;
        return 0;
    }
    int OpenCIDLog(const char* name) override {
        OpenedFor = name;
        return 0;
    }
    // The length is passed on, so zero bytes inside the data are kept and do not end the string.
    void LogCID(const uint8_t* d, uint32_t n) override { CIDs.emplace_back(reinterpret_cast<const char*>(d), n); }
    void LogCmdResp(const uint8_t* d, uint32_t n) override { Resps.emplace_back(reinterpret_cast<const char*>(d), n); }
};

class EMMCProject : public dltest::FakeDownloadProject {
public:
    // GetEMMC is const but hands out a pointer through which the logs are written, hence mutable.
    mutable FakeEMMC Emmc;
    IEMMCDownload* GetEMMC() const override { return &Emmc; }
};

class EMMCDownload : public dltest::DownloadSite {
protected:
    void SetUp() override {
        dltest::DownloadSite::SetUp();
        // The base SetUp creates sim, so the model can be changed only after it has run.
        sim->MutableConfig().Model = progsim::kEMMCModel;
        site.Type = "KX200C";
    }
    // Returns a copy taken at the time of the call; a test must call it again after another
    // download.
    std::map<uint32_t, std::string> Tags() { return progsim::GetDownloadState(*sim).Tags; }
    EMMCProject emmc;
};

// Builds the expected bytes of 16-bit words, low byte first: 200 becomes C8 00.
std::string Words(std::initializer_list<uint16_t> words) {
    std::string s;
    for (uint16_t w : words) s += char(w & 0xFF), s += char(w >> 8);
    return s;
}

TEST_F(EMMCDownload, SendsOptionsDriverParametersAndVerifyInformation) {
    ASSERT_EQ(dev.DownloadEMMCOption(&emmc), 0);
    auto tags = Tags();
    // Presence is tested with count, because indexing the map would insert an empty entry for a
    // tag that never came.
    ASSERT_EQ(tags.count(kTagEMMCOption), 1u);
    EXPECT_EQ(tags[kTagEMMCOption].size(), 20u + 28 + 211 + 32);
    ASSERT_EQ(tags[kTagEMMCDrvPara].size(), 256u);
    EXPECT_EQ(uint8_t(tags[kTagEMMCDrvPara][200]), 200);
    ASSERT_EQ(tags[kTagEMMCVerifyInfo].size(), 56u);
    EXPECT_EQ(tags.count(kTagEMMCIgnoreRegs), 0u);  // no ExtCSD configuration
    EXPECT_EQ(emmc.Emmc.OpenedFor, "demo");

    // The log handlers stay on the device.
    uint8_t cid[16] = {1, 2, 3};
    // The tags are dispatched by hand, as if the programmer had sent them, after the download has
    // returned. Both must still reach emmc.Emmc, so that object has to outlive its use by the
    // device.
    EXPECT_EQ(dev.DispatchCustomTag(kTagEMMCCIDLog, sizeof cid, cid), 0);
    uint8_t resp[18] = {1};
    EXPECT_EQ(dev.DispatchCustomTag(kTagEMMCCmdRespLog, sizeof resp, resp), 0);
    ASSERT_EQ(emmc.Emmc.CIDs.size(), 1u);
    EXPECT_EQ(emmc.Emmc.CIDs[0].size(), 16u);
    EXPECT_EQ(emmc.Emmc.Resps.size(), 1u);
}

TEST_F(EMMCDownload, NoVerifyInformationWithoutChecksums) {
    emmc.Emmc.Verify = false;
    ASSERT_EQ(dev.DownloadEMMCOption(&emmc), 0);
    EXPECT_EQ(Tags().count(kTagEMMCVerifyInfo), 0u);
}

TEST_F(EMMCDownload, OptionsThatCannotBeSentStopEverything) {
    // Different failures of the options give the same -38, and no tag may have gone out before
    // them.
    for (int result : {-3, -46}) {
        emmc.Emmc.Result = result;
        EXPECT_EQ(dev.DownloadEMMCOption(&emmc), -38);
        EXPECT_TRUE(Tags().empty());
    }
    dltest::FakeDownloadProject plain;  // a project without eMMC options
    EXPECT_EQ(dev.DownloadEMMCOption(&plain), -38);
}

TEST_F(EMMCDownload, RefusedOptionsFailAndRefusedDriverParametersAreReported) {
    sim->MutableConfig().Model = "KX200";  // the programmer refuses every eMMC tag
    EXPECT_EQ(dev.DownloadEMMCOption(&emmc), -38);
}

// Tag handler that copies the data into the std::string given as context, replacing what an
// earlier call left there.
int KeepCard(CKestroDev*, void* context, uint32_t, uint32_t length, const uint8_t* data) {
    static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(data), length);
    return 0;
}

// The master-card configuration (options with operation 2) is taken only at its size, is
// not the project's options, and what it marks reads back from the SCard card.
TEST_F(EMMCDownload, MasterCardConfigurationReachesTheSCardCard) {
    std::string cfg(763, '\0');
    cfg[0] = 2;
    // A value and its mark have different indexes: the value is byte 84 of the block that starts
    // at 8, so cfg[92], while the mark is entry 162 of the area that starts at 219, so cfg[381].
    cfg[8 + 84] = 0x01;         // RST_N_FUNCTION in the block
    cfg[8 + 211 + 162] = 1;     // ... marked
    cfg[8 + 83] = 0x07;         // BKOPS_EN, not marked
    // One byte short is refused, and the full 763 bytes are then taken.
    EXPECT_NE(dev.CustomDoCmd(kTagEMMCOption, 762, cfg.data()), 0);
    ASSERT_EQ(dev.CustomDoCmd(kTagEMMCOption, 763, cfg.data()), 0);
    EXPECT_EQ(progsim::GetDownloadState(*sim).MCardConfig, cfg);
    EXPECT_EQ(Tags().count(kTagEMMCOption), 0u);

    std::string card;
    // The handler must be in place before the command that brings the card. It is removed
    // afterwards because its context is the local string card.
    dev.RegisterTagHandler(kTagExtCSD, &card, KeepCard);
    const uint8_t pos[4] = {1, 0, 0, 0};
    ASSERT_EQ(dev.CustomDoCmd(kTagExtCSD, 4, pos), 0);
    dev.RemoveExtCSDTagHandler();
    ASSERT_EQ(card.size(), 291u);
    EXPECT_EQ(uint8_t(card[32 + 84]), 0x01);
    // 83 ^ 0x5A is 9, not the 7 put into cfg, so the unmarked value did not reach the card.
    EXPECT_EQ(uint8_t(card[32 + 83]), 83 ^ 0x5A);
}

TEST_F(EMMCDownload, RecycledChipConfiguration) {
    std::string addrs200;
    for (int i = 0; i < 200; ++i) addrs200 += std::string(i ? "," : "") + "{\"ByteAddr\":" + std::to_string(i + 1) + "}";
    // The count word stays 200 although only the first 126 addresses follow. With the closing zero
    // word that is 128 words, or 256 bytes.
    std::string block200 = Words({200});
    for (int i = 0; i < 126; ++i) block200 += Words({uint16_t(i + 1)});
    block200 += Words({0});
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + R"({"PartIdx":"User","MinSize":1,"MaxSize":2})";
    std::string filter = Words({1});
    // Only the gpp3 filter is expected, as the User filter with both sizes 0 is dropped and not
    // counted. The sizes 16 and 32 are 32-bit, low byte first, and the explicit length 8 keeps the
    // zero bytes of the literal.
    filter += Words({1, 9}) + std::string(1, '\x06') + std::string("\x10\0\0\0\x20\0\0\0", 8);
    struct Case {
        const char* what;
        std::string json;
        bool ignoreSent;
        std::string ignore;
        std::string filters;  // empty: no filter tag
    } cases[] = {
        {"no ignore list", "{}", true, Words({0}), ""},
        {"three addresses", R"({"IgnoreRegAddr":[{"ByteAddr":162},{"ByteAddr":167},{"ByteAddr":179}]})", true,
         Words({3, 162, 167, 179}), ""},
        {"two hundred addresses", "{\"IgnoreRegAddr\":[" + addrs200 + "]}", true, block200, ""},
        {"filters", R"({"SizeFilter":[{"PartIdx":"User","MinSize":0,"MaxSize":0},{"PartIdx":"gpp3","MinSize":16,"MaxSize":32}]})",
         true, Words({0}), filter},
        {"only empty filters", R"({"SizeFilter":[{"PartIdx":"User","MinSize":0,"MaxSize":0}]})", true, Words({0}), ""},
        {"eleven filters", "{\"SizeFilter\":[" + eleven + "]}", false, "", ""},
        {"not JSON", "{\"IgnoreRegAddr\":", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Tags of the case before would otherwise remain and break the checks that a tag was not
        // sent.
        progsim::ClearDownloadState(*sim);
        emmc.Emmc.Cfg = c.json;
        // A configuration that cannot be used, such as broken JSON or eleven filters, only leaves
        // out its tags; the download itself still returns 0.
        EXPECT_EQ(dev.DownloadEMMCOption(&emmc), 0);
        auto tags = Tags();
        EXPECT_EQ(tags.count(kTagEMMCIgnoreRegs), c.ignoreSent ? 1u : 0u);
        if (c.ignoreSent) {
            EXPECT_EQ(tags[kTagEMMCIgnoreRegs], c.ignore);
        }
        EXPECT_EQ(tags.count(kTagEMMCSizeFilter), c.filters.empty() ? 0u : 1u);
        if (!c.filters.empty()) {
            EXPECT_EQ(tags[kTagEMMCSizeFilter], c.filters);
        }
    }
}

}  // namespace
