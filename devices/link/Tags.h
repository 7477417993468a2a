// Custom-tag numbers of the programmer protocol, each named once. Tags 0x1000xxxx come
// from the programmer during a command; 0x2000xxxx are exchanged with command 163.
#pragma once
#include <cstdint>

class CKestroDev;

// Identity, network and bottom board.
constexpr uint32_t kTagPCNetInfo = 0x20000000;
constexpr uint32_t kTagNetSettings = 0x20000001;
constexpr uint32_t kTagBtmBoardInfo = 0x20000100;
constexpr uint32_t kTagBtmBoardUID = 0x20000502;

// Settings sent with the project.
constexpr uint32_t kTagSiteOption = 0x20000004;   // the site panel's command (insertion check)
constexpr uint32_t kTagSecurityConfig = 0x20000005;
constexpr uint32_t kTagServerSNMode = 0x20000120;
constexpr uint32_t kTagUIDMode = 0x20000301;
constexpr uint32_t kTagOverlapCheck = 0x20000600;

// Reports during a command, and UIDs.
constexpr uint32_t kTagRemoteForward = 0x10000002;
constexpr uint32_t kTagExtCSD = 0x10000101;
// eMMC projects: options, driver parameters, verify information and the recycled-chip
// ExtCSD configuration to the programmer; CID and command-response records back.
constexpr uint32_t kTagEMMCOption = 0x10000100;
constexpr uint32_t kTagEMMCDrvPara = 0x10000118;
constexpr uint32_t kTagEMMCVerifyInfo = 0x1000011c;
constexpr uint32_t kTagEMMCCIDLog = 0x1000011d;
constexpr uint32_t kTagEMMCIgnoreRegs = 0x1000011f;
constexpr uint32_t kTagEMMCCmdRespLog = 0x10000121;
constexpr uint32_t kTagEMMCSizeFilter = 0x10000122;
constexpr uint32_t kTagSocketUID = 0x20000300;   // one socket's chip UID (not the bottom board's)
constexpr uint32_t kTagUIDList = 0x20000302;
constexpr uint32_t kTagAllChipUID = 0x20000304;
constexpr uint32_t kTagSNCheck = 0x20000305;
constexpr uint32_t kTagSktStatusText = 0x20000400;
constexpr uint32_t kTagCounter1 = 0x20000401;
constexpr uint32_t kTagJobResult = 0x20000402;
constexpr uint32_t kTagCounter2 = 0x20000403;
constexpr uint32_t kTagAdapterSN = 0x20000501;

// Maintenance: boot environment, SD-card test, the 16-socket adapter's active positions.
constexpr uint32_t kTagEnvRead = 0x20000008;
constexpr uint32_t kTagEnvWrite = 0x20000009;
constexpr uint32_t kTagSDTest = 0x20000105;
constexpr uint32_t kTagGang16Mask = 0x10000001;

// The nine tags that get the default handler back at the start of every command.
constexpr uint32_t kDefaultTags[9] = {kTagRemoteForward, kTagSktStatusText, kTagCounter1,
                                      kTagCounter2,      kTagJobResult,     kTagAdapterSN,
                                      kTagSocketUID,     kTagUIDList,       kTagSNCheck};

// The default handler the tag table installs for those tags. It is the production
// room's (devices/production/DefaultTags.cpp: results, counters, UIDs, remote routing);
// the link only needs its address. Context: the site record.
int DefaultTagHandler(CKestroDev* dev, void* site, uint32_t tag, uint32_t length, const uint8_t* data);

// Status texts of tag 0x20000400 for the remote client, in place: each 64-byte field gets
// a NUL at its end; with CharCode 1 the text is UTF-8 (at most 63 bytes), with 2 UTF-16LE
// (at most 31 characters). Fields beyond the payload are never touched.
void ConvertSktStatusTexts(uint8_t* payload, uint32_t tag, uint32_t length);
// The same for any payload of status texts with an explicit charset (0 leaves the text
// bytes as they are but still bounds the count and the fields).
void ConvertStatusTexts(uint8_t* payload, uint32_t length, int charCode);
// Hands a tag that has no handler to the remote client (status texts converted first).
int ForwardTagToRemote(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data);
