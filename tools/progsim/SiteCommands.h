// The simulated programmer's identity commands: GetSiteInfo (15), release (25) and the
// custom tags of identity, network settings, PC information, bottom board and UIDs. Custom
// command 163 dispatches by tag; other files add their tags with RegisterTag.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/progsim/Discovery.h"
#include "tools/progsim/SimSite.h"

namespace progsim {

// A custom tag's handler: gets the tag's payload; returns the final reply of command 163.
using TagHandlerFn = std::function<Reply(Session&, uint32_t tag, std::string_view payload)>;
void RegisterTag(uint32_t tag, TagHandlerFn handler);

// What a site learned from the PC and what it tells about itself. Made from the site's
// configuration on first use. Extra keys read: fwdate, enter (enter mode), state,
// oldsettings=1 (11-byte settings block), sdjson (SD-card JSON text), btmboard (board
// name, "none" for no board), btmuid, uidfail (mask of sockets whose UID read fails), alluidfail=1 (the all-socket UID
// read is refused).
struct SiteIdentity {
    std::shared_ptr<NetIdentity> Net;
    bool OldSettings = false;
    uint32_t SiteInfoCut = 0;    // > 0: the identity reply is cut to this many bytes (broken firmware)
    std::string SDJson;
    uint32_t BtmBoardFlag = 0;
    std::string BtmBoardName;
    uint64_t BtmBoardUID = ~0ull;
    uint8_t UIDFailMask = 0;
    bool AllUIDFail = false;     // alluidfail=1: the all-socket UID read is refused
    std::string MadeFor;         // "SN@ip" of the configuration it was made from

    std::mutex Lock;             // guards the fields below
    std::string PCName, PCIP;    // from the PC-information tag
    uint32_t Releases = 0;       // release commands received
    std::vector<uint32_t> SNCheckResults;   // words of the last check-result tag
};
std::shared_ptr<SiteIdentity> IdentityOf(SimSite& site);
void ForgetIdentity(SimSite& site);
// The record a site starts with.
NetRecord MakeNetRecord(const SiteConfig& config);
// Chip UID of a socket (1..8): eight bytes derived from the site's serial number.
std::string SimChipUID(const std::string& sn, uint32_t socket);
// The UID of the chip a socket holds now: SimChipUID, or with the site key newchips=1 a new
// chip for every Program job (the UID changes with the count of Program jobs run).
std::string JobChipUID(const SimSite& site, uint32_t socket);

// Answers network discovery for every site (see Discovery).
bool StartDiscovery(Discovery& discovery, const std::vector<SimSite*>& sites, std::string* error);

}  // namespace progsim
