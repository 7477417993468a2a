// Project password digest: the 32 bytes a protected project (header), a factory-mode record
// and a system record carry instead of the password.
#pragma once
#include <cstdint>

#include "platform/CString.h"

// Length of a project password. The password dialog accepts exactly this many characters
// and the project writer stores a digest only for a password of this length.
constexpr int kProjPasswordLen = 6;
constexpr int kPasswordDigestLen = 32;

// Fill byte of the 64-byte digest block (bytes 12 to 63), and of the missing places of a
// password shorter than six bytes before it is complemented. It is part of every digest
// stored in project files: never change it.
constexpr uint8_t kPasswordFillByte = 0x00;

// Builds the digest block from the first six bytes of the password's text (p0..p5, then
// their bitwise complements, then the fill byte) and digests its first 55 bytes.
// Returns 0.
int PasswordDigest(const CString& password, uint8_t out[kPasswordDigestLen]);

// Whether the password's digest equals the 32 bytes given.
bool PasswordMatches(const CString& password, const uint8_t digest[kPasswordDigestLen]);

// Whether 32 digest bytes are not all zero (all zero: no password).
bool HasPasswordDigest(const uint8_t digest[kPasswordDigestLen]);

// Supplies the password the operator entered for a protected project. The GUI implements
// it with its password dialog; without one (remote or headless loading) a protected
// project cannot be loaded.
class CPasswdInputer {
public:
    virtual ~CPasswdInputer() = default;
    virtual CString GetPasswd() = 0;
};
