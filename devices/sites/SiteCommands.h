// The identity exchanges with a programmer: GetSiteInfo, bottom-board detection, chip UID
// fetches and the serial-number check results, over a device's command loop.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/SiteInfo.h"
#include "foundation/Serial.h"
#include "platform/CString.h"

class CKestroDev;

// Fills the device's site record from a GetSiteInfo reply: 0, -3 without a site record,
// -15 when the stream ends early or is malformed.
int ParseSiteInfo(CSerial& stream, CKestroDev* dev, bool withSD);

// The tag handler of the bottom-board and UID tags (context unused): 0 for a handled tag,
// -1 for any other.
int OnBtmBoardTag(CKestroDev* dev, void* context, uint32_t tag, uint32_t length, const uint8_t* data);

// Reads the bottom-board flag, name and UID into the site record: 0 or the custom
// command's result.
int GetBottomBoardInfo(CKestroDev* dev);
// -1 unknown or unsupported, 1 no bottom board, 2 a known bottom board.
int MatchBtmBoardType(CKestroDev* dev);
// Appends the all-socket UID block: 0 or the custom command's result.
int FetchAllSKTChipUID(CKestroDev* dev, CSerial& out);
// Appends one socket's UID record {u16 length, u16 length, bytes}: 0, the custom command's
// result, or -1.
int GetSKTChipUID(CKestroDev* dev, CSerial& out, uint32_t socket);
// One serial-number check result as the serial-number server gave it.
struct SNCheckResult {
    uint32_t Values[3];
};
// Sends the check results back: the custom command's result (0 when nothing could be
// built).
int SendSNCheckRet(CKestroDev* dev, const std::vector<SNCheckResult>& results);
// Refreshes the device's socket label records (socket number, UID text, label).
void UpdateSNUIDMap(CKestroDev* dev, uint32_t socketIndex, int snIndex, bool all);

// The same rules with the device manager's settings.
int IsDevTypeCompatible(const char* candidate, const char* reference);
void AddElapsedTime(ElapsedTime& total, ElapsedTime& add);
bool IsSiteFWVersionAtLeast(const CString& version, CKestroDev* dev);
