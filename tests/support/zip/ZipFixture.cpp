/*
 * Writes archives entry by entry through minizip, leaving the test in control of header details
 * such as the compression method, DOS date, attributes, name flag and local extra field.
 * ZipFixtureBytes builds on WriteZipFixture and reads the result back, and ExtendedTimeBlock makes
 * a block that fits localExtra.
 */
#include "tests/support/zip/ZipFixture.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string ExtendedTimeBlock(uint8_t flags, const std::vector<uint32_t>& times) {
    std::string b;
    // Counts the flag byte and four bytes per time, but not the tag and length in front: two times
    // give 9, stored as 09 00.
    const size_t size = 1 + 4 * times.size();
    b += 'U';
    b += 'T';
    b += char(size & 0xFF);
    b += char(size >> 8);
    b += char(flags);
    for (uint32_t t : times)
        for (int i = 0; i < 4; ++i) b += char((t >> (8 * i)) & 0xFF);
    return b;
}

bool WriteZipFixture(const std::string& path, const std::vector<ZipFixtureEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    bool ok = true;
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.dosDate = e.dosDate;
        info.external_fa = e.externalAttributes;
        const int method = e.deflate ? Z_DEFLATED : 0;
        const int level = e.deflate ? Z_DEFAULT_COMPRESSION : 0;
        ok = ok && zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info,
                                           e.localExtra.empty() ? nullptr : e.localExtra.data(),
                                           uInt(e.localExtra.size()), nullptr, 0, nullptr, method,
                                           level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                           0, e.utf8Name ? (1u << 11) : 0u, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zf, e.data.data(), unsigned(e.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands first so that it also runs after a failed entry and releases the archive; ok
    // then still makes the result false.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

std::string ZipFixtureBytes(const std::string& scratchPath, const std::vector<ZipFixtureEntry>& entries) {
    const std::string path = scratchPath + ".zipfixture";
    // Empty can only mean failure, since even an archive without entries has an end record.
    if (!WriteZipFixture(path, entries)) return {};
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path.c_str());
    return ss.str();
}

}  // namespace testsupport
