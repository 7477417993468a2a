// UID lists and serial-number checks: the handlers of the programmer's UID-list tag and
// serial-number check tag, and the two requests a job start sends to the serial-number
// server. The server client and the UID log are reached through ISNClient.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/CString.h"

class CKestroDev;

// Tag 0x20000302: u16 UID size s, active mask, success mask, then 8 * s UID bytes. Saves
// the UIDs to the project's UID log (when the driver or the settings enable it), sends the
// UID JSON to the remote client and logs one "[Site:%s] UID-SKT%d:" line per socket.
// 0, or -1 for a short payload or a UID JSON that does not parse.
int OnUIDListTag(CKestroDev& dev, uint32_t length, const uint8_t* payload);

// Tag 0x20000305: byte (kept for the server), active mask, then per set bit {byte socket
// number 1..8, u32 record count n, n records {u64 value, u32 length m, m bytes}}. Checked
// whole before anything is used; stores the pending check with the serial-number client
// and sends it the check text: each socket block's decimal CRC-32 and "|"; unless the
// client's mode is "0", ";" and (mode "1") each present socket's UID text from the device's
// socket UID map followed by ",". 0, or -1 for a malformed request, without a client or
// when the client could not send it.
int OnSNCheckTag(CKestroDev& dev, uint32_t length, const uint8_t* payload);
// Command 6 with the UID text: 0 when sent, -1 when the client is not connected or the
// sending failed.
int ServerCheckRepeatUID(CKestroDev& dev, const CString& uid);
// Fetches all sockets' UIDs and sends command 4 with the JSON list of the sockets that
// read theirs: 0 when sent, else -1.
int RequestServerCheckSNByUID(CKestroDev& dev);
// The JSON of command 4 from an all-socket UID block (u16 size, active mask, success
// mask, 8 * size bytes); false for a short block.
bool BuildSNCheckByUIDJson(const uint8_t* block, size_t length, CString& json);
