// The serial-number server's packet ("CS" signature, command byte, 32-bit length, payload,
// 8-bit sum) and the readers of what the server sends: the parameters (the serial-number
// layout) and the binary block of the check-by-UID reply. Also the reader of one chip's
// serial-number data (group count, then address, size and bytes per group).
#pragma once
#include "foundation/NetSocket.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/CString.h"

namespace snnet {

enum : uint8_t {
    REQUEST_CHECH_SN_C2S = 1,
    SEND_SN_CHECK_RET_S2C = 2,
    HEART_BEAT = 3,
    REQUEST_SN_CHECK_BY_UID_C2S = 4,
    SN_CHECK_Ret_BY_UID_S2C = 5,
    CHECK_REPEAT_UID_C2S = 6,
    CHECK_REPEAT_UID_S2C = 7,
    SERVER_INSERT_DB_RESULT_S2C = 8,
    GET_REQUEST_SN_PARA_C2S = 48,
    SEND_PARA_S2C = 49,
    CREATE_SN_FILE_C2S = 64,
    WRITE_SN_BUILD_DATA_C2S = 65,
};

constexpr size_t kHeaderSize = 7;       // signature, command, length
constexpr size_t kPacketMax = size_t(CNetSocket::kSnPacketMax);  // what the client receives at most, header and sum included

// The 8-bit sum of the bytes.
uint8_t Sum8(const uint8_t* data, size_t length);
// The whole packet: header, payload and sum (any size: the client sends packets of any size).
std::vector<uint8_t> BuildPacket(uint8_t command, uint32_t length, const uint8_t* payload);
// A received packet of `length` bytes (header, payload, sum): the signature, the length
// field against the bytes present and the sum. false on any mismatch.
bool CheckPacket(const uint8_t* packet, size_t length);

// One group of a serial number: its chip address, size and where its bytes start in the
// serial-number data.
struct SNGroup {
    uint64_t Address = 0;
    uint32_t Size = 0;
    size_t Offset = 0;
};
// Reads the groups of one serial number's data from the start of data; `used` gets the
// bytes the groups take (4 + sum of 12 + size). false when the data ends early.
bool ReadSNGroups(const uint8_t* data, size_t length, std::vector<SNGroup>& groups, size_t& used);

// The serial-number layout the server sends when asked (command 49).
struct SNLayoutItem {
    uint64_t Location = 0;
    uint32_t Length = 0;
    bool operator==(const SNLayoutItem& o) const { return Location == o.Location && Length == o.Length; }
};
struct SNParameters {
    CString UIDEn;
    uint32_t GroupCount = 0;
    std::vector<SNLayoutItem> Layout;
};
// false when the text is no JSON object or lacks "UIDEn", "SNTCalc", "SNGroup" (decimal) or
// "SNInfo" (items with hexadecimal "SNLocation" and "SNLen").
bool ParseParameters(const uint8_t* payload, size_t length, SNParameters& out);

// The reply to a check by UID (command 5): mask, the sockets that carry serial-number data
// with that data, and the reply text.
struct UIDCheckReply {
    uint8_t Mask = 0;
    std::vector<uint8_t> Sockets;
    std::vector<std::vector<uint8_t>> SNData;
    CString Text;
};
// Socket numbers must be 1 to 8, each serial number must lie inside the block and the block
// inside the payload; false with the reason otherwise.
bool ParseUIDCheckReply(const uint8_t* payload, size_t length, UIDCheckReply& out, CString& why);

// A payload as text: up to its first NUL.
CString PayloadText(const uint8_t* payload, size_t length);

}  // namespace snnet
