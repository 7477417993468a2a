/*
 * Exercises the settings record against a real ini file in the test's program folder: defaults,
 * loading, saving and the cases where saving is refused. The fixture clears the files before each
 * test, WriteCfg plants a text, Load reads it, and after Save either ReadCfg or a second
 * GlbSetting shows what reached the disk. The two results run in opposite senses: Load gives 0
 * when it went through and -3 when an empty value stopped it, while Save gives 0 when it refused.
 * Save depends on the Load before it, so the tests load first.
 */
#include <gtest/gtest.h>

#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

namespace {

class GlbSettingTest : public ::testing::Test {
protected:
    // The settings path is removed as a tree, not as a file, because one test puts a folder there.
    void SetUp() override {
        fsx::RemoveTree(GlbSetting::CfgPath());
        fsx::RemoveFile(GlbSetting::ExcelMesPath());
    }
    // A failing ASSERT in a helper returns from the helper only: the test is marked as failed but
    // runs on with the old file.
    static void WriteCfg(const std::string& text) { ASSERT_TRUE(fsx::WriteFileAtomic(GlbSetting::CfgPath(), text)); }
    // The result of the read is dropped, so a test that expects a text must compare it; a failed
    // read does not fail anything by itself.
    static std::string ReadCfg() {
        std::string s;
        fsx::ReadFile(GlbSetting::CfgPath(), s);
        return s;
    }
    std::string home = testsupport::ProgramFolder();
};

}  // namespace

// A new record and a loaded one do not hold the same values: EndType is 1 after construction and 0
// after a load that found no file.
TEST_F(GlbSettingTest, MissingFileGivesDefaultsAndSavesThem) {
    GlbSetting g;
    EXPECT_EQ(g.UIDMODE, 1);
    EXPECT_EQ(g.EndType, 1);
    ASSERT_EQ(g.Load(), 0);
    // Load returns 0 with or without a file, so the file state is what tells the two apart.
    EXPECT_EQ(g.GetFileState(), GlbSetting::FileState::Missing);
    EXPECT_EQ(g.LogPath.str(), home + "/log");
    EXPECT_EQ(g.BuffPath.str(), home + "/buffer");
    EXPECT_EQ(g.LogSize, 1024);
    EXPECT_EQ(g.SaveSNCfg, "Project");
    EXPECT_EQ(g.AutoProtocal, "FProtocal");
    EXPECT_EQ(g.KProtocal.Comm, "UART");
    EXPECT_EQ(g.KProtocal.DelayModule, 500);
    EXPECT_EQ(g.FProtocal.Baudrate, 115200);
    EXPECT_EQ(g.SProtocal.MachType, "HQ200");
    EXPECT_EQ(g.SProtocal.AllMachType, (std::vector<CString>{"HX700", "HQ200", "HX500"}));
    EXPECT_EQ(g.EProtocal.BaudRate, 9600);
    EXPECT_EQ(g.EProtocal.PlcHost, "127.0.0.1");
    EXPECT_EQ(g.EProtocal.PlcPort, 502);
    EXPECT_TRUE(g.SiteMap.empty());
    EXPECT_EQ(g.MESManu, "Ambrel");
    EXPECT_EQ(g.NotifyEn, 1);
    EXPECT_EQ(g.PercentValue, 70);
    EXPECT_EQ(g.AbsValue, 40000);
    EXPECT_EQ(g.SNNetPort, 1008);
    EXPECT_EQ(g.SNNetIP, "127.0.0.1");
    EXPECT_EQ(g.UIDMODE, 1);
    EXPECT_EQ(g.EndType, 0);
    EXPECT_EQ(g.OEMName, "Norvane");
    EXPECT_EQ(g.NetBroadcastAddr, "255.255.255.255");
    EXPECT_EQ(g.DumpaSNLogEn, 1);
    EXPECT_EQ(g.CntInfoEn, 1);
    EXPECT_EQ(g.MatchDevTypeEn, 1);

    ASSERT_NE(g.Save(), 0);
    GlbSetting back;
    ASSERT_EQ(back.Load(), 0);
    EXPECT_EQ(back.GetFileState(), GlbSetting::FileState::Loaded);
    EXPECT_EQ(back.LogPath, g.LogPath);
    EXPECT_EQ(back.SNNetPort, 1008);
    // Keys that are never saved do not appear.
    EXPECT_EQ(ReadCfg().find("OEMName"), std::string::npos);
    // The search respects case, so this is about the FProtocal spelling only; EProtocal writes the
    // name as BaudRate.
    EXPECT_EQ(ReadCfg().find("Baudrate"), std::string::npos);
    // One search for the joined text checks the header, the order of the keys and that nothing
    // stands between them.
    EXPECT_NE(ReadCfg().find("[SNNet]\nSNNetIP=127.0.0.1\nSNNetPort=1008\n"), std::string::npos);
    EXPECT_NE(ReadCfg().find("ENDTYPE=0"), std::string::npos);
}

// An empty value is not the same as an absent key: an absent one takes its default, while each of
// these, present but empty, ends the load with -3 and bars saving.
TEST_F(GlbSettingTest, EmptyValuesThatStopLoading) {
    struct Case { const char* section; const char* key; };
    const Case stops[] = {
        {"Log", "LogPath"}, {"Buffer", "BuffPath"}, {"SNCfg", "SaveSNCfg"}, {"Automatic", "AutoProtocal"},
        {"KProtocal", "Comm"}, {"FProtocal", "Comm"}, {"MES", "MESManu"}, {"MES", "MESFirstBoot"},
    };
    for (const Case& c : stops) {
        WriteCfg(std::string("[") + c.section + "]\n" + c.key + "=\n");
        GlbSetting g;
        EXPECT_EQ(g.Load(), -3) << c.section << " " << c.key;
        EXPECT_FALSE(g.CanSave());
    }
    // Members read after the stop keep what they held.
    WriteCfg("[Log]\nLogSize=5\n[Buffer]\nBuffPath=\n[ADPNOTIFY]\nNotifyEn=1\n");
    // LogSize is read before BuffPath stops the load, so it becomes 5. NotifyEn comes later and
    // stays 0 although the file says 1, and SNNetPort and UIDMODE still show the constructed
    // values 0 and 1, not loaded ones.
    GlbSetting g;
    testsupport::LogCapture log;
    ASSERT_EQ(g.Load(), -3);
    EXPECT_EQ(g.LogSize, 5);
    EXPECT_EQ(g.ScanUSB, 0);
    EXPECT_EQ(g.NotifyEn, 0);
    EXPECT_EQ(g.SNNetPort, 0);
    EXPECT_EQ(g.UIDMODE, 1);
    // A save that did not start from a successful load leaves the file alone.
    const std::string before = ReadCfg();
    EXPECT_EQ(g.Save(), 0);
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_TRUE(log.Contains("not saved over"));
}

// The counterpart of the stopping keys: these may be empty, and each either falls back to its
// default or stays empty. Load gives 0 for the whole file.
TEST_F(GlbSettingTest, EmptyValuesThatTakeTheDefaultOrStayEmpty) {
    WriteCfg("[Sound]\nSoundErr=\nSoundPass=\n[OEM]\nOEMName=\n[DevScan]\nNetBroadcastAddr=\n"
             "[SProtocal]\nIPAddr=\nMachType=\nAllMachType=A,,B\nNeedTransTaskDataMachType=X,\n"
             "[SNNET]\nSNNetIP=\n[Ambrel]\nAmbrelBarCode=\n[UID]\nUIDMODE=-4\nSwapUnit=abc\n");
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    EXPECT_EQ(g.SoundErr, "./sound/error.wav");
    EXPECT_EQ(g.SoundPass, "./sound/pass.wav");
    EXPECT_EQ(g.OEMName, "Norvane");
    EXPECT_EQ(g.NetBroadcastAddr, "255.255.255.255");
    EXPECT_EQ(g.SProtocal.IPAddr, "127.0.0.1");
    EXPECT_EQ(g.SProtocal.MachType, "HQ200");
    // An empty item between two commas is kept, so "A,,B" gives three items, but a trailing comma
    // adds none, so "X," gives one.
    EXPECT_EQ(g.SProtocal.AllMachType, (std::vector<CString>{"A", "", "B"}));
    EXPECT_EQ(g.SProtocal.NeedTransTaskDataMachType, (std::vector<CString>{"X"}));
    EXPECT_EQ(g.SNNetIP, "");
    EXPECT_EQ(g.AmbrelBarCode, "");
    EXPECT_EQ(g.UIDMODE, 0);   // negative reads as 0
    EXPECT_EQ(g.SwapUnit, 0);  // not a number reads as 0
    // A second load does not pile up the lists.
    ASSERT_EQ(g.Load(), 0);
    EXPECT_EQ(g.SProtocal.AllMachType.size(), 3u);
}

// Section and key names are matched without regard to case: [log] and logsize feed LogSize, and
// [SNNET] feeds the members that a fresh file keeps under [SNNet].
TEST_F(GlbSettingTest, RoundTripKeepsUnknownKeysCommentsAndRenamedKeys) {
    WriteCfg("; bench settings\n"
             "[log]\n"
             "logsize=64\n"
             "Mystery=keep me\n"
             "\n"
             "[SNNET]\n"
             "SNNetIP=10.1.2.3\n"
             "SNNetPort=2000\n"
             "[UID]\n"
             "EndType=2\n"
             "[SysLog]\n"
             "PushMothod=1\n"
             "[Vendor]\n"
             "Secret=42\n");
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    EXPECT_EQ(g.LogSize, 64);
    EXPECT_EQ(g.SNNetIP, "10.1.2.3");
    EXPECT_EQ(g.SNNetPort, 2000);
    EXPECT_EQ(g.EndType, 2);
    g.LogSize = 128;
    g.EndType = 3;
    g.SNNetPort = 3000;
    // A key written straight to the file after the load survives the save.
    ASSERT_TRUE(WriteProfileInt(GlbSetting::CfgPath(), "SysLog", "Port", 9999));
    // Save has to merge into the file as it is now. Writing back a copy kept since the load would
    // lose the 9999 just added.
    ASSERT_NE(g.Save(), 0);

    CIniFile ini;
    ASSERT_EQ(ini.Load(GlbSetting::CfgPath()), CIniFile::LoadResult::Ok);
    const std::string text = ini.Text();
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with". The comment line, the lower-case names and the unknown key keep their places, and
    // only 64 turns into 128.
    EXPECT_EQ(text.rfind("; bench settings\n[log]\nlogsize=128\nMystery=keep me\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Vendor]\nSecret=42\n"), std::string::npos);
    EXPECT_EQ(ini.GetInt("SysLog", "Port", 0), 9999);
    EXPECT_EQ(ini.GetInt("SysLog", "PushMothod", 0), 1);
    // The existing spellings were updated in place: no second section or key appeared.
    EXPECT_EQ(text.find("[SNNet]"), std::string::npos);
    // The search respects case, so finding no ENDTYPE, the spelling used in a fresh file, proves
    // that the value went into the existing EndType line.
    EXPECT_EQ(text.find("ENDTYPE"), std::string::npos);
    EXPECT_NE(text.find("EndType=3"), std::string::npos);

    GlbSetting back;
    ASSERT_EQ(back.Load(), 0);
    EXPECT_EQ(back.EndType, 3);
    EXPECT_EQ(back.SNNetPort, 3000);
    EXPECT_EQ(back.LogSize, 128);
}

// Rules of the "<key,value>" list: a last pair without its closing bracket counts, a pair with an
// empty half or no comma is dropped, and text outside brackets is ignored. Further commas vanish
// while their text is joined on, so "<A1,S1,extra>" gives S1extra, and a repeated key takes the
// last value.
TEST_F(GlbSettingTest, SiteMapParser) {
    struct Case { const char* text; std::vector<std::pair<const char*, const char*>> pairs; };
    const Case cases[] = {
        {"<A1,S1><A2,S2>", {{"A1", "S1"}, {"A2", "S2"}}},
        {"<A1,S1", {{"A1", "S1"}}},
        {"<A1,><,S2>", {}},
        {"x<A1,S1>y", {{"A1", "S1"}}},
        {"<A1,S1,extra>", {{"A1", "S1extra"}}},
        {"<A1,S1><A1,S9>", {{"A1", "S9"}}},
        {"<B,2><A,1>", {{"A", "1"}, {"B", "2"}}},
        {"", {}},
        {"<A1 S1>", {}},
    };
    for (const Case& c : cases) {
        SiteMapTable map;
        ParseSiteMap(c.text, map);
        SiteMapTable want;
        for (auto& [a, h] : c.pairs) want[a] = h;
        EXPECT_EQ(map, want) << c.text;
    }
    // The output is ordered by key, not by insertion, so equal maps give equal lines in the file.
    SiteMapTable m{{"B", "2"}, {"A", "1"}};
    EXPECT_EQ(FormatSiteMap(m), "<A,1><B,2>");
}

TEST_F(GlbSettingTest, SiteMapSaving) {
    WriteCfg("[AutoSiteMap]\nSiteMap=<S1,H1>\n");
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    ASSERT_EQ(g.SiteMap.size(), 1u);
    // Clearing the map cannot erase the saved one: an empty map is not written, and the old line
    // stays.
    g.SiteMap.clear();
    ASSERT_NE(g.Save(), 0);
    EXPECT_NE(ReadCfg().find("SiteMap=<S1,H1>\n"), std::string::npos);  // empty map: line kept

    // A map far longer than 259 characters survives a save and a load.
    for (int i = 0; i < 64; ++i) g.SiteMap[CString::Formatted("Site%02d", i)] = CString::Formatted("Handler-%02d", i);
    // An entry such as <Site00,Handler-00> has 19 characters, so the 64 entries make a value of
    // 1216 characters.
    ASSERT_NE(g.Save(), 0);
    GlbSetting back;
    ASSERT_EQ(back.Load(), 0);
    EXPECT_EQ(back.SiteMap, g.SiteMap);
}

// A damaged file does not show in the result of Load, which is 0 with all defaults. Callers see it
// only through CanSave, the log and the refusal of Save, which keeps the damaged text for repair
// by hand.
TEST_F(GlbSettingTest, DamagedFilesGiveDefaultsAndAreNeverSavedOver) {
    struct Case { const char* name; std::string text; bool directory; };
    const Case cases[] = {
        {"malformed", "[Log\nLogSize=5\n", false},
        {"garbage", "[Log]\nLogSize=5\n\x01\x02 binary junk\n", false},
        {"unreadable", "", true},
    };
    for (const Case& c : cases) {
        // Clears what the case before left behind, since each case needs the settings path free.
        SetUp();
        if (c.directory) {
            // A folder in place of the file cannot be read as one whatever rights the test runs
            // with, which file permissions would not ensure for root.
            ASSERT_TRUE(fsx::MakeDirs(GlbSetting::CfgPath()));
        } else {
            WriteCfg(c.text);
        }
        // Must exist before Load, because the messages looked for below are logged during the
        // load.
        testsupport::LogCapture log;
        GlbSetting g;
        EXPECT_EQ(g.Load(), 0) << c.name;
        EXPECT_EQ(g.LogSize, 1024) << c.name;  // the default, not the 5 of the file
        EXPECT_EQ(g.BuffPath.str(), home + "/buffer") << c.name;
        EXPECT_FALSE(g.CanSave()) << c.name;
        EXPECT_TRUE(log.Contains("TessaroCfg.ini")) << c.name;
        EXPECT_TRUE(log.Contains("using the defaults")) << c.name;
        EXPECT_EQ(g.Save(), 0) << c.name;
        if (c.directory) {
            EXPECT_TRUE(fsx::IsDir(GlbSetting::CfgPath()));
        } else {
            EXPECT_EQ(ReadCfg(), c.text) << c.name;
        }
    }
    SetUp();
}

// The load found no file, so saving was allowed at that point. Save looks at the file again and
// refuses when it has become malformed in the meantime.
TEST_F(GlbSettingTest, SaveRefusesAFileDamagedSinceTheLoad) {
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    WriteCfg("[Log\nbroken\n");
    EXPECT_EQ(g.Save(), 0);
    EXPECT_EQ(ReadCfg(), "[Log\nbroken\n");
}

TEST_F(GlbSettingTest, SaveRefusesAValueThatWouldCorruptTheFile) {
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    ASSERT_NE(g.Save(), 0);
    const std::string before = ReadCfg();
    // Written as it is, the line breaks would end the value at /tmp/x and start a second [Buffer]
    // section. The whole save is refused, not just this key.
    g.BuffPath = "/tmp/x\n[Buffer]\nBuffPath=/evil";
    EXPECT_EQ(g.Save(), 0);
    EXPECT_EQ(ReadCfg(), before);
}

TEST_F(GlbSettingTest, Getters) {
    GlbSetting g;
    ASSERT_EQ(g.Load(), 0);
    // A relative sound path is put behind the program folder as plain text, with "//" between and
    // "./" kept; an absolute one, as below, comes back unchanged.
    EXPECT_EQ(g.GetSoundErrPath().str(), home + "//./sound/error.wav");
    g.SoundPass = "/usr/share/pass.wav";
    EXPECT_EQ(g.GetSoundPassPath(), "/usr/share/pass.wav");
    g.MESManu = "Somebody";
    // With MESEn at 0 both getters answer with an empty text, but the members keep their values
    // and show again once it is 1.
    g.MESEn = 0;
    EXPECT_EQ(g.GetMESManu(), "");
    EXPECT_EQ(g.GetMESFirstBoot(), "");
    g.MESEn = 1;
    EXPECT_EQ(g.GetMESManu(), "Somebody");
    EXPECT_EQ(g.GetMESFirstBoot(), "Program");
}

TEST_F(GlbSettingTest, LanguageAndExcelMes) {
    CString lang;
    EXPECT_EQ(GlbSetting::ReadCurLang(lang), 0);
    EXPECT_EQ(lang, "English");
    // The static reader turns an empty value into English, whereas Load, further down, leaves the
    // record's own CurLang in place.
    WriteCfg("[Language]\nCurLang=\n");
    GlbSetting::ReadCurLang(lang);
    EXPECT_EQ(lang, "English");
    EXPECT_EQ(GlbSetting::WriteCurLang("Chinese"), 0);
    GlbSetting::ReadCurLang(lang);
    EXPECT_EQ(lang, "Chinese");

    GlbSetting g;
    g.CurLang = "kept";
    WriteCfg("[Language]\nCurLang=\n");
    ASSERT_EQ(g.Load(), 0);
    EXPECT_EQ(g.CurLang, "kept");  // an empty value keeps what the record held

    g.BarCodeTable = "bars.xlsx";
    g.Delay = 30;
    ASSERT_NE(g.Save(), 0);
    GlbSetting back;
    ASSERT_EQ(back.Load(), 0);
    EXPECT_EQ(back.BarCodeTable, "bars.xlsx");
    EXPECT_EQ(back.Delay, 30);
    EXPECT_EQ(back.CurLang, "kept");
    // Save writes a second file too: Delay ends up under [Config] at ExcelMesPath, not in the main
    // settings file.
    EXPECT_EQ(GetProfileInt(GlbSetting::ExcelMesPath(), "Config", "Delay", 0), 30);
}
