// The reference checksum library: type 1 "CRC32" (IEEE, reflected) over the buffer's
// bytes from address 0 to its size, type 2 "Sum32" (byte sum over the same bytes). The
// second value is the byte count. Only Read and GetSize of the buffer are called: they
// carry nothing but plain integers and bytes across the boundary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/crcchk/Checksum.h"

#define CHK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint32_t g_table[256];
void InitTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_table[i] = c;
    }
}

}  // namespace

CHK_EXPORT int DllGetCkSumName(char* names, uint32_t size) {
#ifdef CRCCHK_TEST_GREEDY
    // Test build: claims far more names than fit and leaves the buffer unterminated.
    memset(names, 'A', size);
    return 500;
#endif
    static const char kNames[] = "CRC32\0Sum32";
    if (!names || size < sizeof kNames) return 0;
    memcpy(names, kNames, sizeof kNames);
    return 2;
}

CHK_EXPORT uint64_t DllCheckSum(ChecksumParam* p) {
    if (!p || !p->buffer) return 0;
    if (p->type != 2) p->type = 1;
    InitTable();
    uint32_t crc = 0xFFFFFFFFu, sum = 0;
    const uint64_t count = p->buffer->GetSize();
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t a = 0; a < count;) {
        uint64_t n = std::min<uint64_t>(chunk.size(), count - a);
        p->buffer->Read(a, chunk.data(), n);
        for (uint64_t i = 0; i < n; ++i) {
            crc = g_table[(crc ^ chunk[i]) & 0xFF] ^ (crc >> 8);
            sum += chunk[i];
        }
        a += n;
    }
    p->low = uint32_t(count);
    p->high = uint32_t(count >> 32);
    if (p->output) p->output->Print("checksum computed");
    return p->type == 2 ? sum : (crc ^ 0xFFFFFFFFu);
}

CHK_EXPORT int DllGetChecksumShow(ChecksumParam* p, char* text, uint32_t size) {
    if (!p || !text || size == 0) return -1;
    snprintf(text, size, "{\"ChecksumToShow\":[{\"Name\":\"Bytes\",\"Value\":\"0x%X\"}]}", p->low);
    return 0;
}
