// Double of the signing library: an RSA-1024 PKCS#1 v1.5 signature over the SHA-256 of the
// input, with a key made once per process. A reply size under 128 bytes returns -27;
// SECDOUBLE_RSA_FAIL=<r> returns r.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "DoubleCommon.h"

using namespace secdouble;

namespace {
// Made on first use; freed when the library is unloaded (the program may load it again).
EVP_PKEY* g_key = nullptr;

EVP_PKEY* Key() {
    static const bool made = [] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) > 0)
            EVP_PKEY_keygen(ctx, &g_key);
        EVP_PKEY_CTX_free(ctx);
        return true;
    }();
    (void)made;
    return g_key;
}

__attribute__((destructor)) void FreeKey() {
    EVP_PKEY_free(g_key);
    g_key = nullptr;
}
}  // namespace

extern "C" int NV_GetRSAData(const unsigned char* in, unsigned char* out, int inLength, int outSize) {
    Record("NV_GetRSAData " + std::to_string(inLength) + " " + std::to_string(outSize));
    const std::string fail = Switch("RSA_FAIL");
    if (!fail.empty()) return std::atoi(fail.c_str());
    if (outSize < 128) return -27;
    EVP_PKEY* key = Key();
    if (!key) return -1;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t length = size_t(outSize);
    const int ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) > 0 &&
                   EVP_DigestSign(md, out, &length, in, size_t(inLength)) > 0;
    EVP_MD_CTX_free(md);
    return ok ? 0 : -1;
}
