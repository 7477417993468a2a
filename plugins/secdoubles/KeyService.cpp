// Double of the key service: the key of a chip is the SHA-256 of the batch, the site, the
// UID and the random value (32 bytes; the same UID always gets the same key for the same
// random). SECDOUBLE_KEY_FAIL: init, count<N> (the N-th count call answers 0), key<N>
// (the N-th key call returns -1; the last error is 4711), five (every key call returns 5).
#include <atomic>

#include "DoubleCommon.h"

using namespace secdouble;

namespace {
std::atomic<int> g_countCalls{0};
std::atomic<int> g_keyCalls{0};
}  // namespace

extern "C" {
void SPTC_ReleaseSdk() { Record("SPTC_ReleaseSdk"); }
int SPTC_GetLastErrorCode() { return 4711; }
int SPTC_GetEncryptKeyCount(const char*, unsigned* count) {
    const int call = ++g_countCalls;
    *count = Switch("KEY_FAIL") == "count" + std::to_string(call) ? 0 : 1000 - unsigned(call);
    Record("SPTC_GetEncryptKeyCount");
    return 0;
}
int SPTC_Init(int mode) {
    Record("SPTC_Init " + std::to_string(mode));
    g_countCalls = 0;
    g_keyCalls = 0;
    return Switch("KEY_FAIL") == "init" ? -1 : 0;
}
int SPTC_GetSyncChipEncryptKey(const char* site, int position, const char* batch, const unsigned char* uid,
                               int uidLength, const unsigned char* random, int randomLength, unsigned char* key,
                               int* keyLength) {
    const int call = ++g_keyCalls;
    Record("SPTC_GetSyncChipEncryptKey " + std::string(site) + " " + std::to_string(position) + " " +
           Hex(uid, size_t(uidLength)));
    const std::string fail = Switch("KEY_FAIL");
    if (fail == "key" + std::to_string(call)) return -1;
    if (*keyLength < 32) return -1;
    std::string material = std::string(batch) + "|" + site + "|" + Hex(uid, size_t(uidLength));
    Sha256(material.data(), material.size(), random, size_t(randomLength), key);
    *keyLength = 32;
    return fail == "five" ? 5 : 0;
}
int SPTC_ReportKeyBurnResult(const char* site, int socket, const char*, int result) {
    Record("SPTC_ReportKeyBurnResult " + std::string(site) + " " + std::to_string(socket) + " " +
           std::to_string(result));
    return 0;
}
}
