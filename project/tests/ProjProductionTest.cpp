// The loaded project as the device layer's production code asks it: what a builder-made
// project answers, the "no project" answers before a load and after a clear, the chip-VID
// records of the sites, and questions asked while a load holds the project's data.
#include "project/ProjProduction.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <thread>

#include "devices/link/DevNet.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/SiteInfo.h"
#include "devices/sites/SiteUtil.h"
#include "devices/ISNClient.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjFakes.h"
#include "tests/support/project/ProjectBuilder.h"

namespace fs = std::filesystem;

namespace {

using projtest::Bytes;
using projtest::SourceFile;

class UidLines : public IUIDLog {
public:
    CString SaveUID(const char*, uint16_t, uint8_t, uint8_t, const uint8_t*, int, const UIDLogSettings&) override {
        return CString();
    }
};

struct ProjectKind {
    const char* Name;
    bool Features;   // driver features: UIDs and a security solution
    bool Gang8;      // carries a gang-8 FPGA file
};

class ProjProductionTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary();
        // The system-event log is on: a load gives the project an identifier and an event file.
        ASSERT_TRUE(WriteProfileInt(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "SysLog", "SysLogEnable", 1));
    }

    int Load(const ProjectKind& kind) {
        ChipInfo chip = projtest::SampleChip();
        chip.SetBuffSize(0x10000);
        CChipOption option;
        option.InitFromChip(chip);
        option.m_adapterMask = 0x0F;
        CSerial opt, map;
        option.Serialize(opt);
        map << CString("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFFFF\" Fill=\"0xFF\"/></BufferMap>");
        projtest::ProjectBuilder b;
        b.DevType("KX200")
            .Tag(TAG_BUFFCFG, Bytes(map))
            .Chip(chip)
            .Buff(std::string(0x10000, '\x5A'))
            .Tag(TAG_OPTION, Bytes(opt))
            .Tag(TAG_CONFIG, std::string(1024, '\0'))
            .File(TAG_ALOGFILE, SourceFile("spinor.ko", "driver"))
            .File(TAG_FPGAFILE, SourceFile("f1.bin", "fpga"));
        if (kind.Gang8) b.File(TAG_FPGAFILEG8, SourceFile("f8.bin", "gang8"));
        if (kind.Features) {
            CSerial f;
            f << CString(R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4,)"
                         R"("SecuritySolution":"Ostrel"})");
            b.Tag(TAG_DRVFEATURES, Bytes(f));
        }
        std::string path = fsx::Join(testsupport::ProgramFolder(), std::string(kind.Name) + ".kxp");
        EXPECT_EQ(b.Write(path), 0);
        return proj.LoadProject(CString(path));
    }

    // Every answer is the one for "no project"; a chip-option download sends nothing.
    void ExpectNoProject() {
        EXPECT_EQ(view.GetProjName(), "");
        EXPECT_EQ(view.GetProjDevType(), "");
        EXPECT_EQ(view.GetGang8(), 0);
        EXPECT_EQ(view.GetProjectID(), "");
        EXPECT_FALSE(view.IsUIDSupported());
        UIDLogSettings uid;
        uid.Mode = 9;
        EXPECT_EQ(view.GetUIDSettings(uid), 0);
        EXPECT_EQ(uid.Mode, 9);
        EXPECT_EQ(view.GetSecuritySolution(), "");
        EXPECT_EQ(view.GetSysLog(), nullptr);
        CDevNet dev;   // never opened: nothing may be sent
        EXPECT_EQ(view.DownloadChipOption(dev, 0x01), -38);
    }

    CProjInfo proj;
    CProjProduction view{proj};
};

}  // namespace

TEST_F(ProjProductionTest, LoadedProjectAnswers) {
    const ProjectKind kinds[] = {{"full", true, true}, {"plain", false, false}};
    for (const ProjectKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        ASSERT_EQ(Load(kind), 0);
        EXPECT_EQ(view.GetProjName(), kind.Name);
        EXPECT_EQ(view.GetProjDevType(), "KX200");
        EXPECT_EQ(view.GetGang8(), kind.Gang8 ? 1 : 0);
        // Each load gets an identifier of its own for the command events.
        EXPECT_FALSE(view.GetProjectID().IsEmpty());
        EXPECT_EQ(view.GetProjectID(), proj.m_strProjectId);
        // The command events go to the event file the load opened.
        ASSERT_EQ(view.GetSysLog(), &proj.m_SysLog);
        EXPECT_NE(std::string(proj.m_SysLog.GetFilePath().GetString()).find("SysLog_" + std::string(kind.Name)),
                  std::string::npos);

        UIDLogSettings uid;
        EXPECT_EQ(view.IsUIDSupported(), kind.Features);
        EXPECT_EQ(view.GetUIDSettings(uid), kind.Features ? 1 : 0);
        if (kind.Features) {
            EXPECT_EQ(uid.Enable, 1);
            EXPECT_EQ(uid.Mode, 2);
            EXPECT_EQ(uid.EndType, 0);
            EXPECT_EQ(uid.SwapUnit, 4u);
        }
        EXPECT_EQ(view.GetSecuritySolution(), kind.Features ? "Ostrel" : "");
    }
}

TEST_F(ProjProductionTest, NoProjectBeforeALoadAndAfterAClear) {
    {
        SCOPED_TRACE("before a load");
        ExpectNoProject();
    }
    ASSERT_EQ(Load({"full", true, true}), 0);
    ASSERT_FALSE(proj.m_strProjectId.IsEmpty());
    proj.Clear();
    SCOPED_TRACE("after a clear");
    ExpectNoProject();
}

TEST_F(ProjProductionTest, UidLogIsTheInstalledService) {
    EXPECT_EQ(view.GetUIDLog(), nullptr);
    UidLines lines;
    proj.m_Services.pUidLines = &lines;
    EXPECT_EQ(view.GetUIDLog(), &lines);
}

TEST_F(ProjProductionTest, ChipVidOfTheLatestSiteAndDroppedPerSite) {
    const char* a = R"({"DevSN":"SITE-A","VIDInfo":[{"SKT":1,"VID":"V1"}]})";
    const char* b = R"({"DevSN":"SITE-B","VIDInfo":[{"SKT":2,"VID":"V2"}]})";
    ASSERT_EQ(proj.SetChipVID(a), 0);
    EXPECT_EQ(view.GetChipVID("SITE-A"), a);
    EXPECT_EQ(view.GetChipVID("SITE-C"), "");
    ASSERT_EQ(proj.SetChipVID(b), 0);
    EXPECT_EQ(view.GetChipVID("SITE-A"), "");
    view.ClearChipVID("SITE-A");
    EXPECT_EQ(view.GetChipVID("SITE-B"), b);
    view.ClearChipVID("SITE-B");
    EXPECT_EQ(view.GetChipVID("SITE-B"), "");
}

TEST_F(ProjProductionTest, CommandEventIdsComeFromTheProjectsIdGenerator) {
    // The id plug-in arrives after the project object was made: the load binds it.
    std::string plugin;
    ASSERT_TRUE(fsx::ReadFile(testsupport::BuildDir() + "/bin/libfrostid.so", plugin));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(fsx::ProgramFolder(), "libfrostid.so"), plugin));
    ASSERT_EQ(proj.m_IdGen.GetID, nullptr);
    ASSERT_EQ(Load({"plain", false, false}), 0);
    ASSERT_NE(proj.m_IdGen.GetID, nullptr);
    proj.m_IdGen.SetSenderID(0xBEEF);  // the generator's ids carry it in their top 16 bits

    SiteInfo site;
    site.SN = "SN-A";
    site.AdpNum = 1;
    CDevNet dev;
    dev.SetSite(&site);
    SetProductionProject(&view);
    std::string ids[2];
    for (std::string& id : ids) {
        CString text;
        ASSERT_TRUE(BuildCmdEventJson(dev, CMD_PROGRAM, text, false, nullptr));
        Json::Value event;
        ASSERT_TRUE(Json::Reader().parse(text.str(), event));
        id = event["CmdExecID"].asString();
    }
    SetProductionProject(nullptr);
    dev.SetSite(nullptr);
    EXPECT_NE(ids[0], ids[1]);
    for (const std::string& id : ids) EXPECT_EQ(id.substr(0, 4), "BEEF") << id;
}

TEST_F(ProjProductionTest, QuestionsDuringALoadAreAnsweredWithinTheBound) {
    // The device manager is told to forget its projects while the load holds the project's
    // data: a site or handler thread asking then does not wait for the load to finish.
    struct Sites : projtest::FakeProjSites {
        CProjProduction* view = nullptr;
        CString name = "unasked";
        CSysLog* events = reinterpret_cast<CSysLog*>(1);
        int options = 1;
        void ClearSitesProjectInfo() override {
            std::thread asker([this] {
                name = view->GetProjName();
                events = view->GetSysLog();
                CDevNet dev;   // never opened: nothing may be sent
                options = view->DownloadChipOption(dev, 0x03);
            });
            asker.join();
        }
    } busy;
    ASSERT_EQ(Load({"first", true, true}), 0);
    busy.view = &view;
    proj.m_Services.pSites = &busy;
    proj.m_nLockWaitMs = 20;
    ASSERT_EQ(Load({"second", true, true}), 0);
    EXPECT_EQ(busy.name, "");
    EXPECT_EQ(busy.events, nullptr);
    EXPECT_EQ(busy.options, -38);
    EXPECT_EQ(view.GetProjName(), "second");
    proj.m_Services.pSites = nullptr;
}
