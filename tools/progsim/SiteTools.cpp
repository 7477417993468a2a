/*
 * Carries out the maintenance tags and keeps their results in one SiteToolsState per site, made by
 * StateOf on first use and read back through GetSiteTools. OnCustom reaches the handlers through
 * the tag table, which kRegistrar fills at static initialisation. ToolsLock guards all states and
 * is held just for the map access, not while a handler sleeps or talks to the PC.
 * InstallFirmwareImage works on the site's network record instead, so the new version shows
 * wherever that record is reported.
 */
#include "tools/progsim/SiteTools.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/progsim/SiteCommands.h"

namespace progsim {

namespace {
std::mutex& ToolsLock() {
    static std::mutex m;
    return m;
}
std::map<const SimSite*, SiteToolsState>& ToolsStates() {
    static std::map<const SimSite*, SiteToolsState> m;
    return m;
}
std::string ExtraOf(const SiteConfig& c, const std::string& key) {
    auto it = c.Extra.find(key);
    return it == c.Extra.end() ? std::string() : it->second;
}
// The state of a site, made with its starting environment on first use. Under ToolsLock.
SiteToolsState& StateOf(SimSite& site) {
    auto [it, made] = ToolsStates().try_emplace(&site);
    if (made) {
        const SiteConfig& c = site.Config();
        // The defaults go in first and env. keys are assigned over them, so env.bootdelay=5
        // replaces the 3.
        it->second.Env.emplace("bootdelay", "3");
        it->second.Env.emplace("ipaddr", c.Ip);
        for (const auto& [key, value] : c.Extra)
            if (key.rfind("env.", 0) == 0) it->second.Env[key.substr(4)] = value;
    }
    return it->second;
}
Reply Status(uint8_t s) {
    Reply r;
    r.Status = s;
    return r;
}
// The NUL-ended strings of a payload, in order (a missing last NUL ends the last one).
std::vector<std::string> Strings(std::string_view p) {
    // "a", NUL, "b" gives two strings, and "a" followed by two NULs gives "a" and an empty one. An
    // empty payload gives none, which the callers treat as malformed.
    std::vector<std::string> out;
    while (!p.empty()) {
        const size_t end = p.find('\0');
        out.emplace_back(p.substr(0, end));
        if (end == std::string_view::npos) break;
        p.remove_prefix(end + 1);
    }
    return out;
}

Reply OnSDTest(Session& s, uint32_t, std::string_view payload) {
    if (payload.size() != 8) return Status(0xFF);
    uint32_t loops = 0, size = 0;
    std::memcpy(&loops, payload.data(), 4);
    std::memcpy(&size, payload.data() + 4, 4);
    {
        std::lock_guard<std::mutex> lk(ToolsLock());
        SiteToolsState& st = StateOf(s.Site());
        st.SDTests++;
        st.SDLoops = loops;
        st.SDSizeMB = size;
    }
    const std::string stepText = ExtraOf(s.Config(), "sdstepms");
    const uint32_t stepMs = stepText.empty() ? 20 : uint32_t(std::strtoul(stepText.c_str(), nullptr, 0));
    // Ten steps a loop, with 0 loops run as 1: three loops at the default 20 ms take 30 steps,
    // about 600 ms. The test is already counted by then, even if it is broken off or fails.
    const uint32_t steps = 10 * (loops ? loops : 1);
    for (uint32_t i = 1; i <= steps; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        if (!s.Progress(i, steps)) return Reply{true};
    }
    return Status(ExtraOf(s.Config(), "sdfail") == "1" ? 1 : 0);
}

Reply OnEnvRead(Session& s, uint32_t, std::string_view payload) {
    const std::vector<std::string> parts = Strings(payload);
    if (parts.empty()) return Status(0xFF);
    std::string value;
    {
        std::lock_guard<std::mutex> lk(ToolsLock());
        SiteToolsState& st = StateOf(s.Site());
        auto it = st.Env.find(parts[0]);
        if (it == st.Env.end()) return Status(1);
        value = it->second;
    }
    // The NUL is part of what is sent, so an empty variable goes out as one byte; an unknown one
    // ends earlier with status 1 and sends nothing.
    value.push_back('\0');
    // The value goes to the PC inside the command, before the final reply.
    if (!s.SendTag(kTagEnvRead, value)) return Reply{true};
    return Status(0);
}

Reply OnEnvWrite(Session& s, uint32_t, std::string_view payload) {
    std::vector<std::string> parts = Strings(payload);
    if (parts.empty() || parts[0].empty()) return Status(0xFF);
    if (ExtraOf(s.Config(), "envfail") == "1") return Status(1);
    // A name without a value stores an empty string; the variable is not removed.
    if (parts.size() < 2) parts.emplace_back();
    std::lock_guard<std::mutex> lk(ToolsLock());
    StateOf(s.Site()).Env[parts[0]] = parts[1];
    return Status(0);
}

Reply OnGang16(Session& s, uint32_t, std::string_view payload) {
    if (payload.size() != 4) return Status(0xFF);
    if (ExtraOf(s.Config(), "gang16fail") == "1") return Status(1);
    uint32_t mask = 0;
    std::memcpy(&mask, payload.data(), 4);
    std::lock_guard<std::mutex> lk(ToolsLock());
    // Widened to 64 bits, so a mask of 0xFFFFFFFF stays distinct from the -1 that means none was
    // set.
    StateOf(s.Site()).Gang16Mask = mask;
    return Status(0);
}

struct Registrar {
    Registrar() {
        RegisterTag(kTagSDTest, OnSDTest);
        RegisterTag(kTagEnvRead, OnEnvRead);
        RegisterTag(kTagEnvWrite, OnEnvWrite);
        RegisterTag(kTagGang16, OnGang16);
    }
} const kRegistrar;
}  // namespace

// Returns a copy, so the caller can read it without the lock. A site not used before gets its
// starting environment here.
SiteToolsState GetSiteTools(SimSite& site) {
    std::lock_guard<std::mutex> lk(ToolsLock());
    return StateOf(site);
}

void InstallFirmwareImage(SimSite& site, const std::string& image) {
    // The minimum size also keeps the header bytes read below, up to offset 14, inside the image.
    if (image.size() < 32 || image.compare(0, 4, "ZRKT") != 0) return;
    // Bytes 5 and 2 at offsets 8 and 9 give "V2.05"; 9, 3 and 124 at offsets 12 to 14 give
    // "2024-03-09".
    const unsigned minor = uint8_t(image[8]), major = uint8_t(image[9]);
    const unsigned day = uint8_t(image[12]), month = uint8_t(image[13]), year = 1900u + uint8_t(image[14]);
    char version[32], date[32];
    std::snprintf(version, sizeof(version), "V%u.%02u", major, minor);
    std::snprintf(date, sizeof(date), "%04u-%02u-%02u", year, month, day);
    auto id = IdentityOf(site);
    // The whole record is read, changed in two fields and put back, so the other settings stay as
    // they are.
    NetRecord r = id->Net->Get();
    PS_SET_FIELD(r, FwVersion, version);
    PS_SET_FIELD(r, FwDate, date);
    id->Net->Set(r);
}

}  // namespace progsim
