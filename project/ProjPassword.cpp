/*
 * Digests a project password with SHA-256 and compares the result with a stored digest. Only the
 * first six bytes of the text count, so "1234567" matches the digest of "123456".
 */
#include "project/ProjPassword.h"

#include <cstring>

#include "foundation/Checksum.h"

int PasswordDigest(const CString& password, uint8_t out[kPasswordDigestLen]) {
    uint8_t block[64];
    std::memset(block, kPasswordFillByte, sizeof(block));
    const char* p = password.GetString();
    size_t len = std::strlen(p);
    for (size_t i = 0; i < kProjPasswordLen; ++i) {
        // A missing place still adds its complement: "AB" gives 41 42 00 00 00 00, then BE BD FF
        // FF FF FF.
        uint8_t c = i < len ? uint8_t(p[i]) : kPasswordFillByte;
        block[i] = c;
        block[kProjPasswordLen + i] = uint8_t(~c);
    }
    // 55 bytes fill exactly one block together with the digest's own padding.
    Sha256Digest(55, block, out);
    return 0;
}

bool PasswordMatches(const CString& password, const uint8_t digest[kPasswordDigestLen]) {
    uint8_t mine[kPasswordDigestLen];
    PasswordDigest(password, mine);
    return std::memcmp(mine, digest, kPasswordDigestLen) == 0;
}

bool HasPasswordDigest(const uint8_t digest[kPasswordDigestLen]) {
    for (int i = 0; i < kPasswordDigestLen; ++i)
        if (digest[i]) return true;
    return false;
}
