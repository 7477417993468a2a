// Double of the certificate service. Certificates: "OSTREL-CERT" header and the SHA-256
// of the CSR (72 bytes), 10 serial bytes (a running number), then a SHA-256 signature of
// everything before it: 114 bytes. SECDOUBLE_TPM_FAIL: connect, chain, verify, parse,
// deep (a chain nested 1,100 deep), short (a chain of two), tbs<N> (the N-th getTBSData call fails), cert, shortcert.
// getTBSData answers as many bytes as it was given (32 for none).
// SECDOUBLE_TPM_CHAIN: the CA chain JSON text.
#include <atomic>
#include <cstdint>
#include <vector>

#include "DoubleCommon.h"

using namespace secdouble;

namespace {
std::atomic<int> g_tbsCalls{0};
std::atomic<uint32_t> g_serial{0};
thread_local std::vector<uint8_t> t_out;
thread_local std::vector<uint8_t> t_cert;
thread_local std::string t_serial;
std::string g_chain;
const char kKey[] = "ostrel-double-signing-key";
}  // namespace

extern "C" {
int getSDKVersion(char* version) {
    std::strcpy(version, "OSTREL-DOUBLE 1.0");
    Record("getSDKVersion");
    return 0;
}
int setHandlerInfo(const char* a, const char* b, const char* c) {
    Record(std::string("setHandlerInfo ") + a + "|" + b + "|" + c);
    return 0;
}
int secureConnectInit(int, int) {
    Record("secureConnectInit");
    g_tbsCalls = 0;
    return Switch("TPM_FAIL") == "connect" ? -5 : 0;
}
int getCACertChain(int, char** json, int* length) {
    Record("getCACertChain");
    if (Switch("TPM_FAIL") == "chain") return -6;
    g_chain = Switch("TPM_CHAIN");
    if (g_chain.empty()) g_chain = Switch("TPM_FAIL") == "short" ? R"(["0A0B","0C0D"])" : R"(["A1A2","B1B2B3","C1"])";
    if (Switch("TPM_FAIL") == "parse") g_chain = "[not json";
    if (Switch("TPM_FAIL") == "deep") g_chain = std::string(1100, '[') + std::string(1100, ']');
    *json = g_chain.data();
    *length = int(g_chain.size());
    return 0;
}
int verifySHA256(const void* data, int length, void*) {
    Record("verifySHA256 " + std::to_string(length));
    if (Switch("TPM_FAIL") == "verify") return -1;
    return *static_cast<const void* const*>(data) ? 0 : -1;
}
int writeProgrammingRecord(int result, const char* site, const char* socket) {
    Record(std::string("writeProgrammingRecord ") + std::to_string(result) + " " + site + " " + socket);
    return 0;
}
int getTBSData(const uint8_t* data, int length, const char* hex, uint8_t** out, int* outLength) {
    const int call = ++g_tbsCalls;
    Record(std::string("getTBSData ") + std::to_string(length) + " " + hex);
    if (Switch("TPM_FAIL") == "tbs" + std::to_string(call)) return -9;
    // The data to sign: as long as the input (32 bytes for none), the digest repeated.
    unsigned char digest[32];
    Sha256(data, size_t(length), hex, std::strlen(hex), digest);
    t_out.resize(length > 0 ? size_t(length) : 32);
    for (size_t i = 0; i < t_out.size(); ++i) t_out[i] = digest[i % 32];
    *out = t_out.data();
    *outLength = int(t_out.size());
    return 0;
}
int getDeviceCertViaCSR(uint32_t value, const uint8_t* csr, int length, const char* hex, uint8_t** cert,
                        int* certLength, char** serial) {
    Record("getDeviceCertViaCSR " + std::to_string(value) + " " + std::to_string(length) + " " + hex);
    const std::string fail = Switch("TPM_FAIL");
    if (fail == "cert") return -11;
    t_cert.assign(72, 0);
    std::memcpy(t_cert.data(), "OSTREL-CERT", 11);
    Sha256(csr, size_t(length), hex, std::strlen(hex), t_cert.data() + 16);
    const uint32_t number = ++g_serial;
    uint8_t sn[10] = {0x5E, 0x12};
    for (int i = 0; i < 4; ++i) sn[6 + i] = uint8_t(number >> (8 * (3 - i)));
    t_cert.insert(t_cert.end(), sn, sn + 10);
    unsigned char signature[32];
    Sha256(kKey, sizeof kKey, t_cert.data(), t_cert.size(), signature);
    t_cert.insert(t_cert.end(), signature, signature + 32);
    if (fail == "shortcert") t_cert.resize(81);
    t_serial = Hex(sn, 10);
    *cert = t_cert.data();
    *certLength = int(t_cert.size());
    *serial = t_serial.data();
    return 0;
}
}
