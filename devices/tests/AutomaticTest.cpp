// The automatic-handler alias helpers and the FTP URL split.
#include <gtest/gtest.h>

#include "devices/Automatic.h"
#include "devices/MesRecords.h"
#include "tests/support/TestSupport.h"

namespace {

class FakeAutomatic : public IAutomatic {
public:
    explicit FakeAutomatic(const char* protocol) : m_protocol(protocol) {}
    CString GetProtocol() const override { return m_protocol; }
    int Close() override { return 0; }
    int IsOpen() override { return 1; }
    int QuerySiteEn() override { return 0; }
    int TellDevReady(const char*) override { return 0; }
    int SetTask(const char*) override { return 0; }
    int GetICReady(const char*, int& ready, int& ic) override {
        ready = 1;
        ic = 3;
        return 0;
    }
    int RemoveReady(const char*) override { return ++removed; }
    int GetSiteIndex(const char* name) override { return CString(name) == "H2" ? 1 : -1; }
    int SetDoneSite(int index, int result, int extra) override {
        done = index * 100 + result * 10 + extra;
        return 7;
    }
    CString m_protocol;
    int removed = 0;
    int done = -1;
};

TEST(AutomaticTest, AliasHelpers) {
    testsupport::LogCapture log;
    int ready = 5, ic = 5;
    EXPECT_EQ(GetICReadySiteByAlias("H1", ready, ic, nullptr), -1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(ic, 255);
    EXPECT_EQ(RemoveReadyByAlias("H1", nullptr), -1);
    EXPECT_EQ(SetDoneSiteByAlias(nullptr, "H1", 1, 0), -1);

    FakeAutomatic k("KProtocal"), f("FProtocal"), x("XProtocal");
    EXPECT_EQ(GetICReadySiteByAlias("H1", ready, ic, &k), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(ic, 3);
    EXPECT_EQ(GetICReadySiteByAlias("H1", ready, ic, &x), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(log.Contains("The automatic protocal:XProtocal is not support yet"));

    EXPECT_EQ(RemoveReadyByAlias("H1", &k), 1);
    EXPECT_EQ(RemoveReadyByAlias("H1", &f), 0);
    EXPECT_EQ(f.removed, 0);

    EXPECT_EQ(SetDoneSiteByAlias(&f, "H2", 1, 2), 7);
    EXPECT_EQ(f.done, 112);
    EXPECT_LT(SetDoneSiteByAlias(&f, "H9", 1, 2), 0);
    EXPECT_TRUE(log.Contains("Get site index error, AutoAlias=H9"));
    EXPECT_EQ(SetDoneSiteByAlias(&x, "H2", 1, 2), 0);
    EXPECT_TRUE(log.Contains("The automatic device manufacture=XProtocal is not support yet"));

    EXPECT_EQ(CreateAutomatic("KProtocal", nullptr), nullptr);  // no factory installed
    SetAutomaticFactory([](const char* p, const void*) -> IAutomatic* { return new FakeAutomatic(p); });
    std::unique_ptr<IAutomatic> made(CreateAutomatic("SProtocal", nullptr));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetProtocol(), "SProtocal");
    EXPECT_EQ(CreateAutomatic("Other", nullptr), nullptr);
    SetAutomaticFactory(nullptr);
}

TEST(FtpParaTest, UrlSplit) {
    testsupport::LogCapture log;
    FtpPara p;
    CString path;
    ASSERT_EQ(CMESWeb::GetFtpPara("ftp://bob:se:cret@127.0.0.1:2121/proj/a.kpj", p, path), 0);
    EXPECT_EQ(p.User, "bob");
    EXPECT_EQ(p.Password, "se:cret");
    EXPECT_EQ(p.Host, "127.0.0.1");
    EXPECT_EQ(p.Port, 2121);
    EXPECT_EQ(path, "/proj/a.kpj");

    EXPECT_EQ(CMESWeb::GetFtpPara("http://bob:pw@h:21/x", p, path), -1);
    EXPECT_TRUE(log.Contains("GetFtpPara Error: it is not a valid ftp url"));
    EXPECT_EQ(CMESWeb::GetFtpPara("ftp://bob:topsecret@host/x", p, path), -1);
    EXPECT_TRUE(log.Contains("GetFtpPara Error: URL=ftp://bob:******@host/x"));
    EXPECT_FALSE(log.Contains("topsecret"));
}

}  // namespace
