// What a simulated programmer tells about itself: the data of its GetSiteInfo reply
// (command 15), its bottom board and the chip UIDs of its sockets, as payload bytes.
#pragma once
#include <cstdint>
#include <string>

#include "tools/progsim/Discovery.h"

namespace progsim {

// Strings NUL-terminated, integers little-endian: SN, alias, type, enter mode, u32 state,
// six version texts, seven network texts, u32 DHCP, the settings block (20 bytes, or the
// 11 bytes of old firmware, after which nothing follows), then the SD-card JSON text when
// one is given.
std::string BuildSiteInfoData(const NetRecord& rec, bool oldSettings, const std::string& sdJson);

// Bottom board: u32 flag (0 none, 1 present), 16-byte name; its UID: u64.
std::string BtmBoardInfoPayload(uint32_t flag, const std::string& name);
std::string BtmBoardUIDPayload(uint64_t uid);
// One socket's UID record: u16 length, u16 second word, the bytes.
std::string SingleUIDPayload(const std::string& uid);
// All sockets: u16 UID size, active mask, success mask, then eight UIDs of that size.
std::string AllUIDPayload(uint16_t size, uint8_t active, uint8_t success, const std::string& uids);

void AppendU16(std::string& out, uint16_t v);
void AppendU32(std::string& out, uint32_t v);
void AppendU64(std::string& out, uint64_t v);

}  // namespace progsim
