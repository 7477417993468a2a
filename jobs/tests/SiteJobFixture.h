// Two 8-socket simulated programmers in process (127.0.0.1 and 127.0.0.2), each connected
// and shown by a CDlgSite whose GUI thread is a dispatcher the test pumps, with the loaded
// project and the automatic handler as recording fakes.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Automatic.h"
#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "devices/tests/ProductionFakes.h"
#include "jobs/DlgSite.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/SimSite.h"

namespace jobtest {

// The loaded project; its chip options reach the programmer as command 14 whose data is
// the adapter-enable mask.
class SimProject : public prodfakes::FakeProject {
public:
    // Keeps the mask for the test before sending it on. A mask of 0x1F goes out as the four data
    // bytes 1F 00 00 00, so sockets 1 to 5 are on.
    int DownloadChipOption(CKestroDev& dev, uint32_t mask) override {
        OptionMasks.push_back(mask);
        CSerial stream;
        stream << mask;
        return dev.SendChipOption(stream, mask);
    }
};

// The handler link: records every call of the job flow.
class RecordingHandler : public IAutomatic {
public:
    CString GetProtocol() const override { return "KProtocal"; }
    int Close() override { return 0; }
    int IsOpen() override { return 1; }
    int QuerySiteEn() override { return 0; }
    int TellDevReady(const char*) override { return 0; }
    int SetTask(const char*) override { return 0; }
    // The comma expression clears both outputs and then returns 0, so the caller reads no chip and
    // no ready site.
    int GetICReady(const char*, int& ready, int& ic) override { return ready = 0, ic = 0, 0; }
    int RemoveReady(const char* name) override {
        std::lock_guard<std::mutex> lock(Lock);
        Calls.push_back(std::string("start:") + name);
        return 0;
    }
    // Takes the index from the second character, so "H2" gives 2. Names need at least two
    // characters, and only one digit is read.
    int GetSiteIndex(const char* name) override { return name[1] - '0'; }
    int SetDoneSite(int index, int pass, int active) override {
        std::lock_guard<std::mutex> lock(Lock);
        char text[64];
        // One bit per socket, socket 1 lowest. With sockets 3 and 8 failed out of eight, bits 2
        // and 7 are clear and the text reads pass=0x7B active=0xFF.
        std::snprintf(text, sizeof(text), "done:%d pass=0x%02X active=0x%02X", index, pass, active);
        Calls.push_back(text);
        return 0;
    }
    // Returns a copy made under the lock, with the "start:" entries left out and the call order
    // kept.
    std::vector<std::string> Done() {
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<std::string> out;
        for (const auto& c : Calls)
            if (c.rfind("done:", 0) == 0) out.push_back(c);
        return out;
    }
    std::mutex Lock;
    std::vector<std::string> Calls;
};

// What a panel's window would show (GUI thread only).
class RecordingView : public ISiteView {
public:
    void ShowStatus(const CString& text, int level) override { Status.push_back(text.str()); }
    void ShowCounters(const SiteCounterView& c) override { Counters = c; }
    // Counts calls instead of keeping a flag, because RunJob recognises the end of a job by
    // Enabled growing.
    void EnableStart(bool enable) override { (enable ? Enabled : Disabled)++; }
    void ShowAdapters(const uint8_t* enables, int count, bool editable) override {
        AdapterShows++;
        ShownEnables.assign(enables, enables + count);
        ShownEditable = editable;
    }
    void ShowDisplayState(uint32_t state) override { DisplayStates.push_back(state); }
    void ShowProgress(int percent) override { Progress.push_back(percent); }
    std::vector<uint32_t> DisplayStates;
    std::vector<int> Progress;
    std::vector<std::string> Status;
    SiteCounterView Counters;
    int Enabled = 0;
    int Disabled = 0;
    int AdapterShows = 0;
    std::vector<uint8_t> ShownEnables;   // of the last ShowAdapters
    bool ShownEditable = true;
};

// Members are destroyed in reverse order, so the panel goes before the view, link and site record
// it was given. Gui dangles once Panel is reset.
struct SimSiteUnderTest {
    std::unique_ptr<progsim::SimSite> Sim;
    SiteRef Site;
    std::unique_ptr<CDevNet> Dev;
    CManualDispatcher* Gui = nullptr;   // owned by the panel
    RecordingView View;
    std::unique_ptr<CDlgSite> Panel;
};

class SiteJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDevMng();
        handledJobs[0] = handledJobs[1] = 0;
        GlbSetting& s = GetDevMng().m_setting;
        // The optional features start switched off; a test turns on just what it checks, before it
        // starts a job.
        s.AutoEn = 0;
        s.SoundEn = 0;
        s.SysLogEnable = 0;
        s.ReportAutoSave = 0;
        s.MESEn = 0;
        s.StopWhenErrorSequence = 0;
        // Pairs each site alias with its handler name: a job on A1 reaches the handler as "H1".
        s.SiteMap = {{"A1", "H1"}, {"A2", "H2"}};
        for (auto& b : buffer.Bytes) b = 0x5A;
        device.Buffer = &buffer;
        const char* ips[2] = {"127.0.0.1", "127.0.0.2"};
        for (int i = 0; i < 2; ++i) {
            progsim::SiteConfig cfg;
            cfg.Ip = ips[i];
            cfg.Port = 0;
            cfg.Sockets = 8;
            cfg.SN = "SIM" + std::to_string(i + 1);
            cfg.Alias = "A" + std::to_string(i + 1);
            cfg.ChipSize = buffer.Bytes.size();
            cfg.SliceSize = 4096;
            // SimExtra is read here, so a derived fixture must fill it before this SetUp runs.
            cfg.Extra = SimExtra[i];
            auto& u = sites[i];
            u.Sim = std::make_unique<progsim::SimSite>(cfg);
            std::string error;
            // A failed assertion leaves SetUp at once, but TearDown still runs, so it has to cope
            // with members that were never created.
            ASSERT_TRUE(u.Sim->Start(&error)) << error;
            u.Site = std::make_shared<SiteInfo>();
            u.Site->IP = ips[i];
            u.Site->SN = cfg.SN.c_str();
            u.Site->Alias = cfg.Alias.c_str();
            u.Site->Type = "KX200";
            u.Site->FwVersion = "V0.80";
            u.Site->AdpNum = 8;
            // Bits 0 to 7 stand for the eight sockets. While the enabled sockets still match this
            // mask, a job sends no chip options.
            u.Site->AdpEnMask = 0xFF;
            u.Site->EnvReady = 1;
            // The configuration asks for port 0, so the port in use is known only after Start and
            // is read back from the simulator.
            u.Dev = std::make_unique<CDevNet>(u.Sim->Port());
            NetTimeouts t;
            t.ConnectMs = 1000;
            t.ReceiveMs = 3000;
            u.Dev->SetTimeouts(t);
            ASSERT_TRUE(u.Dev->Open(u.Site.get()));
            u.Site->pDev = u.Dev.get();
            auto gui = std::make_unique<CManualDispatcher>();
            // The raw pointer must be taken before the move below hands the dispatcher to the
            // panel.
            u.Gui = gui.get();
            u.Panel = std::make_unique<CDlgSite>(u.Site, 66, std::move(gui), &u.View);
            // The element's offset in the fixed array gives the site number, 0 or 1. Adding
            // handled leaves the count alone when counters are refreshed without a handled result.
            u.Panel->SetCountersChanged([&u, this](uint32_t, int handled) { handledJobs[&u - sites] += handled; });
        }
    }
    void TearDown() override {
        // The handler is a member of this fixture, so the global manager must drop its pointer
        // before the fixture goes.
        GetDevMng().m_pAutomatic = nullptr;
        for (auto& u : sites) {
            // The panel goes first, which ends its worker while the link and simulator still
            // exist. A panel the test has already reset does no harm here.
            u.Panel.reset();
            if (u.Site) u.Site->pDev = nullptr;
            if (u.Dev) u.Dev->Close();
            if (u.Sim) u.Sim->Stop();
        }
        ResetDevMng();
    }

    // Starts a job on site i and pumps its GUI thread until the worker is done with it
    // (the Start button comes back); false on time-out.
    bool RunJob(int i, uint32_t timeoutMs = 20000) {
        auto& u = sites[i];
        // Read before the start, so that a button enabled by an earlier job is not taken for the
        // end of this one. True means the job ended, not that it passed.
        const int before = u.View.Enabled;
        if (u.Panel->OnStart() != 0) return false;
        return u.Gui->PumpUntil([&] { return u.View.Enabled > before; }, timeoutMs);
    }
    SiteInfo& Site(int i) { return *sites[i].Site; }
    CDlgSite& Panel(int i) { return *sites[i].Panel; }
    progsim::SimSite& Sim(int i) { return *sites[i].Sim; }
    // Counts from the start of the simulator, across all jobs of the test, so a refused job leaves
    // the number unchanged.
    size_t CommandCount(int i, uint32_t code) {
        size_t n = 0;
        for (uint32_t c : Sim(i).CommandCodes()) n += c == code;
        return n;
    }
    void UseHandler() {
        GetDevMng().m_setting.AutoEn = 1;
        GetDevMng().m_pAutomatic = &handler;
    }

    testsupport::LogCapture log;
    // Declared ahead of device, which points at it, so it is destroyed later.
    fakes::MemDataBuffer buffer{4096};
    fakes::FakeDeviceProject device;
    fakes::FakeReporter reporter;
    SimProject project;
    RecordingHandler handler;
    SimSiteUnderTest sites[2];
    int handledJobs[2] = {0, 0};
    std::map<std::string, std::string> SimExtra[2];   // progsim keys of each site
};

}  // namespace jobtest
