// Small zip archives for tests, written with minizip.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ZipFixtureEntry {
    std::string name;                 // bytes as stored
    std::string data;
    bool deflate = true;
    uint32_t dosDate = 0x5A8C6000;    // 2025-04-12 12:00:00
    uint32_t externalAttributes = 0;
    std::string localExtra;           // raw extra-field blocks of the local header
    bool utf8Name = false;            // sets the general-purpose flag bit 11
};

// A little-endian "UT" extra-field block: the flag byte and the times it names.
std::string ExtendedTimeBlock(uint8_t flags, const std::vector<uint32_t>& times);

// Writes the archive to path; false on failure.
bool WriteZipFixture(const std::string& path, const std::vector<ZipFixtureEntry>& entries);
// The archive's bytes (written through a temporary file beside `scratchPath`).
std::string ZipFixtureBytes(const std::string& scratchPath, const std::vector<ZipFixtureEntry>& entries);

}  // namespace testsupport
