// Who a programmer is and what it holds: the identity reply of command 15 (GetSiteInfo),
// the bottom board of the bottom-board family, and chip UIDs fetched from the sockets.
// The parts here work on the site record; the exchanges with a programmer are in
// SiteCommands.h.
#pragma once
#include <cstdint>
#include <string>

#include "devices/SiteInfo.h"
#include "devices/link/Tags.h"
#include "foundation/LogMsg.h"
#include "foundation/Serial.h"

// Command codes.
enum : uint32_t { CMD_GET_SITE_INFO = 15, CMD_RELEASE_SITE = 25, CMD_CUSTOM = 163 };

// Fills the site record from the data of a GetSiteInfo reply. withSD: store the optional
// SD-card JSON (at connect). 0, or -15 when the stream ends early or is malformed (the
// fields read so far stay). The socket count is set from the type afterwards.
int ParseSiteInfoStream(CSerial& stream, SiteInfo& site, bool withSD);
// {"SDCardStatus": text, "SDSize": number}: a text that does not parse or a missing key
// leaves the field as it is. false when the text did not parse.
bool ApplySDInfoJson(const std::string& json, SiteInfo& site);

// Stores the payload of a bottom-board or UID tag in the site record (the tag handler's
// work). 0 for a handled tag (a short payload logs "[Site:%s]%s" at level 2 with the
// message and still gives 0), -1 for any other tag.
int StoreBtmBoardTag(SiteInfo& site, uint32_t tag, uint32_t length, const uint8_t* data, CLogMsg& log);

// -1 unknown or unsupported (logs "BtmBoardName=%s is not support" for an unknown name),
// 1 no bottom board, 2 a known bottom board.
int MatchBtmBoardType(const SiteInfo& site, CLogMsg& log);
// The site is of the bottom-board family and carries the eMMC bottom board.
bool HasEMMCBtmBoard(const SiteInfo& site);

// Appends one socket's record {u16 length, u16 length, UID bytes} taken from the
// all-socket UID block already received. 0, or -1 when the block is malformed or the
// socket has no UID.
int TakeSocketUIDFromAll(const SiteInfo& site, uint32_t socket, CSerial& out, CLogMsg& log);
