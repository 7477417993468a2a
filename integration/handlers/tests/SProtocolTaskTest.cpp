// S link task texts, task files and the dialog's settings.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/GlbSetting.h"
#include "integration/handlers/SProtocolTask.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

namespace {
// Sets the fields behind the Command2 text, in the order they appear there. The round-trip test
// also uses it as a target whose values must survive loading a Command3 file.
HandlerTask Command2() {
    HandlerTask t;
    t.Command = 2;
    t.PassLot = 100;
    t.AdapterData = "A1";
    t.TrayData = "T1";
    t.TapeData = "R1";
    t.TapeIn = 1;
    t.XPos = 10;
    t.YPos = 20;
    return t;
}
HandlerTask Command3() {
    HandlerTask t;
    t.Command = 3;
    t.PassLotCmd3 = 50;
    t.TskPath = "D:\\jobs\\a.tsk";
    t.SupplySet = 1;
    t.SupplyX = 1;
    t.SupplyY = 2;
    t.ReelStartPos = 3;
    return t;
}
std::string Folder() { return fsx::ProgramFolder(); }
}  // namespace

TEST(HandlerTaskText, BothCommands) {
    // Command 2 writes eight fields in a fixed order: command, lot, adapter, tray, tape, tape-in
    // flag, X and Y.
    EXPECT_EQ(Command2().GetTaskString(), "2,100,A1,T1,R1,1,10,20");
    // After the path come SupplySet, SupplyX and SupplyY as 1,1,2, then six zeros for values left
    // unset, then ReelStartPos 3. Empty fields keep their commas, so each position stays fixed.
    EXPECT_EQ(Command3().GetTaskString(), "3,50,D:\\jobs\\a.tsk,1,1,2,0,0,0,0,0,0,3,,,,,,,");
    HandlerTask other = Command3();
    other.Command = 1;   // anything but 2 is Command3
    // The text still opens with 3 although Command is 1, so the first field is not simply a copy
    // of Command.
    EXPECT_EQ(other.GetTaskString(), Command3().GetTaskString());
}

TEST(HandlerTaskFile, SaveAndLoadRoundTrip) {
    HandlerTask t = Command3();
    // These two belong to Command2. They differ from the target's 100 and A1, so the checks after
    // loading show whether a Command3 load let them through.
    t.PassLot = 7;
    t.AdapterData = "Ad";
    const std::string written = SaveHandlerTaskFile(t, Folder() + "/job");
    EXPECT_EQ(written, Folder() + "/job.htask");
    std::ifstream in(written);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"CommandSelect\" : 3"), std::string::npos);   // styled
    EXPECT_NE(text.find("\"TryData\""), std::string::npos);
    // The key in the file is RealStartPos, while the member is ReelStartPos. The key is part of
    // the file format, and renaming it would lose the value from saved files.
    EXPECT_NE(text.find("\"RealStartPos\" : 3"), std::string::npos);

    // Loading a Command3 file leaves the Command2 values as they were.
    HandlerTask back = Command2();
    ASSERT_TRUE(LoadHandlerTaskFile(written, back));
    EXPECT_EQ(back.Command, 3);
    EXPECT_EQ(back.GetTaskString(), Command3().GetTaskString());
    EXPECT_EQ(back.PassLot, 100);
    EXPECT_EQ(back.AdapterData, "A1");

    // And a Command2 file leaves the Command3 values.
    const std::string two = SaveHandlerTaskFile(Command2(), Folder() + "/two.htask");
    HandlerTask mixed = Command3();
    ASSERT_TRUE(LoadHandlerTaskFile(two, mixed));
    EXPECT_EQ(mixed.GetTaskString(), "2,100,A1,T1,R1,1,10,20");
    EXPECT_EQ(mixed.TskPath, "D:\\jobs\\a.tsk");
}

TEST(HandlerTaskFile, MissingMembersAndBadFiles) {
    HandlerTask t = Command3();
    // No "CommandSelect": Command2, its missing members read as 0 or empty.
    ASSERT_TRUE(t.FromJson("{\"Lot\":5}"));
    EXPECT_EQ(t.GetTaskString(), "2,5,,,,0,0,0");
    ASSERT_TRUE(t.FromJson("{\"CommandSelect\":7}"));
    EXPECT_EQ(t.Command, 1);
    EXPECT_FALSE(t.FromJson("not json"));
    EXPECT_FALSE(t.FromJson("[1,2]"));
    // A number no int holds reads as a missing one (it used to end the program).
    ASSERT_TRUE(t.FromJson("{\"Lot\":1e20,\"XPos\":-3000000000,\"YPos\":4294967296,\"TapeIn\":2.5}"));
    // Lot, XPos and YPos are outside the int range and give 0. TapeIn 2.5 is in range and comes
    // out as 1, not 2.
    EXPECT_EQ(t.GetTaskString(), "2,0,,,,1,0,0");
    ASSERT_TRUE(t.FromJson("{\"CommandSelect\":1e300}"));
    // The key is present here, so the Command2 default for a missing one does not apply. The value
    // ends at 1, as 7 did above.
    EXPECT_EQ(t.Command, 1);
    EXPECT_FALSE(LoadHandlerTaskFile(Folder() + "/none.htask", t));
    // Saving does not create missing folders; an empty path is how the caller learns that nothing
    // was written.
    EXPECT_TRUE(SaveHandlerTaskFile(t, Folder() + "/no/such/folder/x").empty());
}

TEST(HandlerTaskSettings, ExtensionCommandAndFilter) {
    HandlerTask t;
    // Expects no saved settings yet, so these are the defaults. A test that saved settings in the
    // same program folder beforehand would break it.
    t.LoadTaskCfg();
    EXPECT_EQ(t.TaskFileExt, "tsk");
    EXPECT_EQ(t.Command, 3);
    t.TaskFileExt = "abc";
    t.Command = 2;
    ASSERT_TRUE(t.SaveTaskCfg());
    HandlerTask again;
    // A second object is loaded, so the values have to come from the saved settings and not from
    // memory.
    again.LoadTaskCfg();
    EXPECT_EQ(again.TaskFileExt, "abc");
    EXPECT_EQ(again.Command, 2);
    EXPECT_EQ(TaskFileFilter(again.TaskFileExt), "Task File(*.abc)|*.abc|All Files(*.*)|*.*||");
    EXPECT_EQ(DataFileTitle("/data/trays/T1.Try"), "T1");
}

TEST(HandlerTaskSettings, TheOkSummary) {
    testsupport::LogCapture log;
    Command3().LogSummary(GlobalLog());
    EXPECT_TRUE(log.Contains("Supply Start Position Set:YES, X:1, Y:2"));
    EXPECT_TRUE(log.Contains("OK Start Position Set:NO, X:0, Y:0"));
    EXPECT_TRUE(log.Contains("Reel Start Position:3"));
    Command2().LogSummary(GlobalLog());
    EXPECT_TRUE(log.Contains("Tape In:TRUE"));
    EXPECT_TRUE(log.Contains("XPos:10, YPos:20"));
}
