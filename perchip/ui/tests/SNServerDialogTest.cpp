// The database generator ("SNDB Save") over a real provider and "SNStep", and the server
// connection window against the serial-number server simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <filesystem>

#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/ui/SNServerDialogs.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "tools/snserver-sim/SnServerSim.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the user: a question is answered with IDOK at once, so no test blocks on a message
// box. Saw needs the whole text to match, not a part of it.
struct RecordingPrompt : IPrompt {
    std::vector<std::string> asked;
    int Ask(unsigned, const std::string& text) override {
        asked.push_back(text);
        return IDOK;
    }
    bool Saw(const std::string& text) const { return std::find(asked.begin(), asked.end(), text) != asked.end(); }
};

// Makes the folder on each call, because saving a picture does not create missing folders.
std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

class SNServerWindows : public ::testing::Test {
protected:
    // TestApp comes first, as Qt widgets cannot be built without an application object.
    void SetUp() override {
        TestApp();
        const std::string home = testsupport::ProgramFolder();
        fsx::MakeDirs(fsx::Join(home, "sngen"));
        // LoadSNGenerator("SNStep") in the tests needs this library below the program folder.
        // Overwriting lets the next test, or a repeated run, copy it again without an exception.
        fs::copy_file(fsx::Join(testsupport::BuildDir(), "bin/sngen/libsnstep.so"), fsx::Join(home, "sngen/libsnstep.so"),
                      fs::copy_options::overwrite_existing);
        SetPrompt(&prompt);
        ProductionSetting().Load();  // as the program's start does
    }
    // The prompt is a member of the fixture, so it is unhooked here, before the fixture and the
    // prompt in it are destroyed.
    void TearDown() override { SetPrompt(nullptr); }
    RecordingPrompt prompt;
};

TEST_F(SNServerWindows, DatabaseOfTheRangeIsPreparedThenWritten) {
    CMultiChipSN sn;
    ASSERT_TRUE(sn.LoadSNGenerator("SNStep"));
    // Ten numbers from 3 on end at index 12, the figure the dialog gets below.
    sn.SetRange(3, 10);
    testsupport::LogCapture log;
    const std::string path = fsx::Join(testsupport::ProgramFolder(), "range");
    // The lambda takes the place of the file picker. It returns a path without extension; the two
    // files checked below are that path plus .snbin and .db.
    CDlgGenerateSNDB dlg(sn, 12, nullptr, [&path](const QString&, const QString&) { return QString::fromStdString(path); });
    dlg.show();
    // State is -1 while the preparation runs, then 1 for success or 0 for failure. Events must be
    // pumped meanwhile, so a plain sleep would not do.
    ASSERT_TRUE(PumpUntil([&dlg] { return dlg.State() != -1; }, 10000));
    ASSERT_EQ(dlg.State(), 1);
    // The condition is never true, so this simply pumps events for the full time.
    PumpUntil([] { return false; }, 150);  // the progress shows the end
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString(ShotPath("sndb.png"))));
    dlg.OnGenerate();  // no path yet
    EXPECT_TRUE(prompt.Saw("Please select a file to save the database"));
    dlg.OnBrowse();
    // The tick must reach the production settings, which is checked through SNEnableUid after the
    // generation.
    dlg.UidCheck()->setChecked(true);
    dlg.OnGenerate();
    EXPECT_TRUE(log.Contains("Generate Success"));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(fsx::IsFile(path + ".snbin"));
    EXPECT_TRUE(fsx::IsFile(path + ".db"));
    EXPECT_EQ(ProductionSetting().SNEnableUid, 1);
    // Indexes 3 .. 12: ten serial numbers of 8 bytes after the header and the layout text.
    EXPECT_GT(fsx::FileSize(path + ".snbin"), 256 + 10 * 8);
}

TEST_F(SNServerWindows, DatabaseRefusedWhenPreparationFails) {
    CMultiChipSN sn;  // no generator: no serial number can be queried
    testsupport::LogCapture log;
    CDlgGenerateSNDB dlg(sn, 5);
    dlg.show();
    ASSERT_TRUE(PumpUntil([&dlg] { return dlg.State() != -1; }, 10000));
    EXPECT_EQ(dlg.State(), 0);
    EXPECT_TRUE(log.Contains("Total Number Is Too Large Than Real Number, Start With 1 Row, Please Check"));
    EXPECT_TRUE(log.Contains("Init Failed, Please Check"));
    dlg.OnGenerate();
    EXPECT_TRUE(prompt.Saw("init failed, please check it"));
    dlg.reject();  // closing is allowed once the preparation ended
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(SNServerWindows, ClosingWhilePreparingIsRefused) {
    CMultiChipSN sn;
    ASSERT_TRUE(sn.LoadSNGenerator("SNStep"));
    sn.SetRange(1, 99999999);
    CDlgGenerateSNDB dlg(sn, 99999999);
    dlg.show();
    // Millions of queries: still preparing right after the start (checked, not assumed).
    if (dlg.State() == -1) {
        // A refused reject leaves the window open; the worker still runs at this point.
        dlg.reject();
        EXPECT_TRUE(prompt.Saw("please wait init finished"));
        EXPECT_TRUE(dlg.isVisible());
        dlg.OnGenerate();
        EXPECT_TRUE(prompt.Saw("please wait init finished, and try again later"));
        // Lets the progress move on before the picture. The state is read again afterwards, since
        // a fast machine may have finished by then.
        PumpUntil([] { return false; }, 400);
        if (dlg.State() == -1) {
            ASSERT_TRUE(dlg.grab().save(QString::fromStdString(ShotPath("sndb-preparing.png"))));
        }
    }
    // The destructor stops and joins the worker.
}

TEST_F(SNServerWindows, ConnectWindow) {
    snsim::Server sim;
    ASSERT_TRUE(sim.Start());
    // The window connects this very object, so the test can ask it for IsConnected and stop it
    // itself.
    CSNClientMng client;
    CSNConectSetting dlg(client, nullptr);
    dlg.show();
    dlg.AddressEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText("0");
    dlg.OnConnect();
    EXPECT_TRUE(prompt.Saw("ip or port is error"));
    dlg.AddressEdit()->setText("");
    dlg.PortEdit()->setText("4000");
    // The same message was recorded for port 0. Without clearing, the check for the empty address
    // would pass on the old entry.
    prompt.asked.clear();
    dlg.OnConnect();
    EXPECT_TRUE(prompt.Saw("ip or port is error"));
    // A port nobody listens on.
    snsim::Server gone;
    // Starting and stopping a second server yields a port number that was just free and differs
    // from that of sim, which is still listening.
    ASSERT_TRUE(gone.Start());
    const int closed = gone.Port();
    gone.Stop();
    dlg.AddressEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText(QString::number(closed));
    dlg.OnConnect();
    EXPECT_TRUE(prompt.Saw("Connect Failed, Please Check it And Retry"));
    EXPECT_TRUE(dlg.isVisible());
    // The simulator: connected, the endpoint kept in the settings file.
    testsupport::LogCapture log;
    dlg.PortEdit()->setText(QString::number(sim.Port()));
    // Taken before OnConnect, because a successful connection hides the window.
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString(ShotPath("snconnect.png"))));
    dlg.OnConnect();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(log.Contains("Connect To SN-Server Successfully"));
    EXPECT_FALSE(dlg.isVisible());
    // The default of 0 cannot be mistaken for the simulator's port, so a missing entry fails the
    // check.
    EXPECT_EQ(GetProfileInt(GlbSetting::CfgPath(), "SNNet", "SNNetPort", 0), sim.Port());
    // Again while connected: refused, nothing changes.
    prompt.asked.clear();
    // The slot is called directly, as the window is already hidden.
    dlg.OnConnect();
    EXPECT_TRUE(prompt.Saw("this site has been connected already"));
    client.Stop();
    sim.Stop();
}

}  // namespace
