// The socket query's reply (command 3, CKestroDev::QuerySocket): the record of the socket
// adapter a programmer holds, kSocketRecordSize (166) bytes, little-endian:
//   0 u16 adapter id | 2 serial text, 7 bytes, NUL-ended | 9 version | 10 number of sites |
//   11 date, three bytes | 14 u32 limit count | 18 u32 current count | 22 flag | 23 unused |
//   24 u32 fail count | 28 ten unused bytes | 38 pin map, 64 x u16 (0xFFFF: not connected).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SocketInfoReply {
    uint16_t AdapterId = 0;
    std::string Serial;          // up to the first NUL of its 7 bytes
    uint8_t Version = 0;
    uint8_t Sites = 0;
    uint8_t Date[3] = {};
    uint32_t LimitCount = 0;
    uint32_t CurrentCount = 0;
    uint8_t Flag = 0;
    uint32_t FailCount = 0;
    uint16_t Pins[64] = {};
};

constexpr uint16_t kPinNotConnected = 0xFFFF;

// Reads the record from the start of data; false (out untouched) when size is below the
// record's 166 bytes.
bool ReadSocketInfo(const uint8_t* data, size_t size, SocketInfoReply& out);
