// One site connected to its own simulated programmer, with a recording window, for the
// download tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "devices/tests/FakeDownloadProject.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace dltest {

// Keeps what the device tells the site window, in call order, in the vectors below, so a test can
// check both the values and the number of calls.
class SiteDlg : public fakes::FakeDlgSite {
public:
    void PostAdapterMask(uint32_t mask) override { Masks.push_back(mask); }
    void UpdateAdapters(int*, SiteInfo* site) override { AdapterUpdates.push_back(site->AdpNum); }
    void EnableControls(int enable) override { Controls.push_back(enable); }
    int PreScanSN(uint32_t command) override {
        PreScans.push_back(command);
        return 0;
    }
    // The level must be equal, but the text may be any part of a line.
    bool HasLine(int level, const std::string& text) const {
        for (auto& [l, t] : Lines)
            if (l == level && t.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<uint32_t> Masks, PreScans;
    std::vector<int> AdapterUpdates, Controls;
};

class DownloadSite : public ::testing::Test {
protected:
    void SetUp() override {
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        // Port 0 lets the system pick a free port, so dev can be given sim->Port() only after
        // Start has succeeded.
        cfg.Port = 0;
        cfg.Sockets = 8;
        sim = std::make_unique<progsim::SimSite>(cfg);
        sim->RecordLimit = 1 << 22;
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        site.IP = "127.0.0.1";
        site.SN = "SIMDL1";
        site.Alias = "DL1";
        site.Type = "KX200";
        site.AdpNum = 8;
        site.pDlg = &dlg;
        dev.SetPort(sim->Port());
        NetTimeouts t;
        t.ReceiveMs = 2000;
        dev.SetTimeouts(t);
        ASSERT_TRUE(dev.Open(&site));
    }
    void TearDown() override {
        // The device closes its connection before the simulator stops, and the download state is
        // cleared while sim still exists.
        dev.Close();
        sim->Stop();
        progsim::ClearDownloadState(*sim);
        site.pDlg = nullptr;
    }

    // Members are destroyed in reverse order, so dev goes before the site and dialog it was opened
    // with.
    std::unique_ptr<progsim::SimSite> sim;
    SiteDlg dlg;
    SiteInfo site;
    CDevNet dev;
    FakeDownloadProject project;
};

}  // namespace dltest
