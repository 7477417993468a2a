/*
 * Turns the [Demo] settings into a list of virtual sites, each with its own worker and socket
 * states. Load reads the values and appends sites, Active hands out pointers to them, and Reset
 * stops the workers and frees the sites. The list and the values are guarded by one lock.
 */
#include "RmtServer/DemoSites.h"

#include <cstdlib>

#include "foundation/LogMsg.h"
#include "platform/Ini.h"

DemoSite::DemoSite() {
    for (int i = 0; i < kDemoMaxSockets; ++i) {
        SktState[i] = -1;
        SktErr[i] = 0;
    }
}

// The sites are moved out under the lock and their workers stopped after it is released, so a
// worker that needs the lock to finish can still get it. The sites are freed on return, when their
// workers have stopped.
void DemoCfg::Reset() {
    std::vector<std::unique_ptr<DemoSite>> old;
    {
        std::lock_guard<std::mutex> g(Lock);
        DevType.Empty();
        SiteNum = 1;
        SocketNumPerSite = 1;
        Delay = 200;
        old.swap(Sites);
    }
    for (auto& s : old) s->Worker.StopAndWait();
}

namespace {

// An integer of the file; a value that is not a number counts as missing.
int ReadInt(const CIniFile& ini, const char* key, int def) {
    std::string v;
    if (!ini.Get("Demo", key, v) || v.empty()) return def;
    char* end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    // Nothing was parsed, as for "abc"; a value such as "12x" still gives 12.
    if (end == v.c_str()) return def;
    return int(n);
}

CString ReadText(const CIniFile& ini, const char* key, const char* def) {
    std::string v;
    if (!ini.Get("Demo", key, v)) return CString(def);
    return CString(ProfileText(v).c_str());
}

}  // namespace

int DemoCfg::Load(const char* path) {
    CIniFile ini;
    ini.Load(path ? path : "");
    CLogMsg log;
    std::lock_guard<std::mutex> g(Lock);
    CString type = ReadText(ini, "DevType", "KX80");
    // A key present with an empty value keeps the current text; the default applies to a missing
    // key.
    if (!type.IsEmpty()) DevType = type;
    CString name = ReadText(ini, "DevName", "KX100");
    if (!name.IsEmpty()) DevName = name;
    SiteNum = ReadInt(ini, "SiteNum", 1);
    SocketNumPerSite = ReadInt(ini, "SocketNumPerSite", 1);
    Delay = ReadInt(ini, "Delay", 200);
    int result = 0;
    if (SiteNum > kDemoMaxSites) {
        log.MessageBox(0, "%s", "DemoCfg.ini文件中的SiteNum不能大于16");
        result = -1;
    }
    if (SocketNumPerSite > kDemoMaxSockets) {
        log.MessageBox(0, "%s", "DemoCfg.ini文件中的SocketNumPerSite不能大于8");
        result = -1;
        // A site has room for eight sockets.
        SocketNumPerSite = kDemoMaxSockets;
    }
    // A job's wait is defined for a delay of 0 or more.
    if (Delay < 0) Delay = 0;
    for (int n = 1; n <= SiteNum; ++n) {
        auto site = std::make_unique<DemoSite>();
        // With DevType "KX80", site 3 becomes "KX8015031900003" with the alias "Site03".
        site->DevSN.Format("%s150319000%02d", DevType.GetString(), n);
        site->Alias.Format("Site%02d", n);
        // Sockets past the configured number keep the -1 of the constructor.
        for (int i = 0; i < SocketNumPerSite && i < kDemoMaxSockets; ++i) site->SktState[i] = 2;
        Sites.push_back(std::move(site));
    }
    return result;
}

std::vector<DemoSite*> DemoCfg::Active() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<DemoSite*> out;
    // The pointers stay owned by Sites and are valid until Reset frees them.
    for (int i = 0; i < SiteNum && i < int(Sites.size()); ++i) out.push_back(Sites[size_t(i)].get());
    return out;
}
