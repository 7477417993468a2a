/*
 * Checks the password digest and the binary payloads that carry it, down to length and byte order.
 * PasswordDigest fills the 32-byte m_Digest of CFactoryMode and CSysCfg, and both write it
 * unchanged at the end of their payload. SetSystemStamp then passes the stamp and digest of a
 * CSysCfg on to SecurityConfig, which writes them into its own 45-byte stream. The writers drop
 * whatever the stream held before, and the readers answer -38 when the length does not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/FactoryMode.h"
#include "project/ProjPassword.h"
#include "project/SecurityConfig.h"
#include "project/SysCfg.h"
#include "tests/support/TestSupport.h"

namespace {

// Copies the content without consuming it, so a test can inspect the bytes and still deserialize
// the same stream. The explicit length keeps zero bytes.
std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string DigestHex(const char* pw) {
    uint8_t out[kPasswordDigestLen];
    EXPECT_EQ(PasswordDigest(pw, out), 0);
    return Hex(out, sizeof(out));
}

void Feed(CSerial& s, const std::string& bytes) {
    if (!bytes.empty()) s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
}

}  // namespace

// These digests are stored in project files: they must never change.
TEST(PasswordDigest, FixedValues) {
    EXPECT_EQ(DigestHex("123456"), "be15e62119da530760900f04f92c4ade50c6f3b120ba22821ebf637ffe93365e");
    // A short password: its missing places take the fill byte.
    EXPECT_EQ(DigestHex("abc"), "4ba79b15c34448c90b2d64dcd80dac59d85a3ea1b0fe676e3fd88e25e51cb5d5");
}

TEST(PasswordDigest, EveryCharacterCountsAndOnlySixDo) {
    std::set<std::string> seen{DigestHex("abcdef")};
    for (int i = 0; i < 6; ++i) {
        std::string pw = "abcdef";
        pw[i] = 'x';
        // insert reports a repeat as false, so each variant must differ from the base digest and
        // from the variants before it; a position that did not count would give the base digest
        // again.
        EXPECT_TRUE(seen.insert(DigestHex(pw.c_str())).second) << pw;
    }
    EXPECT_EQ(DigestHex("abcdefXYZ"), DigestHex("abcdef"));
    uint8_t d[kPasswordDigestLen];
    PasswordDigest("abcdef", d);
    EXPECT_TRUE(PasswordMatches("abcdef", d));
    EXPECT_FALSE(PasswordMatches("abcdeg", d));
    EXPECT_TRUE(HasPasswordDigest(d));
    uint8_t zero[kPasswordDigestLen] = {};
    EXPECT_FALSE(HasPasswordDigest(zero));
}

TEST(FactoryMode, AllowedCommand) {
    struct Case { uint32_t flags; int active; int want; };
    // One command is chosen by priority. 0x20 alone gives 67, so in 0x22 it is the bit 0x02 that
    // wins with 66; likewise 0x80 wins over 0x40 in 0xC0. The value 0xFFFFFFFF has all five bits
    // set and still gives -2, so it has to be tested before the single bits.
    const Case cases[] = {
        {0x22, 1, 66},          // Program before Verify
        {0x20, 1, 67},
        {0xC0, 1, 53},          // Blank check before Erase
        {0x40, 1, 65},
        {0x100, 1, 63},
        {0x1, 1, -1},           // none of the five
        {0, 1, -1},
        {0x22, 0, -2},          // deactivated by the operator
        {0xFFFFFFFF, 1, -2},    // allows nothing
    };
    for (const Case& c : cases) {
        CFactoryMode m;
        m.m_nOpFlags = c.flags;
        m.m_bActive = c.active;
        EXPECT_EQ(m.GetCmd(), c.want) << std::hex << c.flags;
    }
}

TEST(FactoryMode, PayloadAndPassword) {
    testsupport::LogCapture log;
    CFactoryMode src;
    src.m_nOpFlags = 0x20;
    PasswordDigest("fm1234", src.m_Digest);
    CSerial s;
    s << uint8_t(7);
    EXPECT_EQ(src.Serialize(s), 0);
    // Four bytes of flags, low byte first, and 32 of digest; the 7 written beforehand would make
    // it 37.
    ASSERT_EQ(s.GetLength(), 36u);
    EXPECT_EQ(Bytes(s).substr(0, 4), std::string("\x20\0\0\0", 4));

    CFactoryMode m;
    EXPECT_EQ(m.Deserialize(s), 0);
    // The 36 bytes have no room for m_bConfigured and m_bActive: a successful read sets both.
    EXPECT_EQ(m.m_bConfigured, 1);
    EXPECT_EQ(m.m_bActive, 1);
    EXPECT_EQ(m.GetCmd(), 67);
    EXPECT_TRUE(log.Contains("This Is A Project With Factory Mode Function Configured"));
    EXPECT_TRUE(CFactoryMode::CheckPassword("fm1234", m));
    EXPECT_FALSE(CFactoryMode::CheckPassword("fm1235", m));

    CSerial shortOne;
    Feed(shortOne, std::string(35, '\1'));
    CFactoryMode n;
    EXPECT_EQ(n.Deserialize(shortOne), -38);
    EXPECT_EQ(n.m_bConfigured, 0);

    m.Clear();
    EXPECT_EQ(m.m_bActive, 0);
    EXPECT_EQ(m.m_nOpFlags, 0u);
    EXPECT_FALSE(HasPasswordDigest(m.m_Digest));
}

TEST(SysCfg, FillFromPacketCfg) {
    std::string ini = fsx::Join(fsx::ProgramFolder(), "packetcfg.ini");
    ASSERT_TRUE(fsx::WriteFileAtomic(ini, "[Version]\nFirmware_min=1.0.2\nFirmware_max=2.3.4\n"));
    CSysCfg c;
    // The clock is read on both sides of Fill, so the check holds even if the second changes in
    // between. The upper half of m_nStamp is the time in seconds, the lower half a number below
    // 32768.
    uint32_t before = uint32_t(std::time(nullptr));
    EXPECT_EQ(c.Fill(ini, ""), 1);
    uint32_t after = uint32_t(std::time(nullptr));
    EXPECT_EQ(c.m_strFirmwareMin, "1.0.2");
    EXPECT_EQ(c.m_strFirmwareMax, "2.3.4");
    EXPECT_GE(uint32_t(c.m_nStamp >> 32), before);
    EXPECT_LE(uint32_t(c.m_nStamp >> 32), after);
    EXPECT_LT(uint32_t(c.m_nStamp), 32768u);
    EXPECT_FALSE(HasPasswordDigest(c.m_Digest));

    EXPECT_EQ(c.Fill(ini, "secret"), 1);
    EXPECT_TRUE(PasswordMatches("secret", c.m_Digest));

    ASSERT_TRUE(fsx::WriteFileAtomic(ini, "[Version]\nFirmware_max=2.3.4\n"));
    CSysCfg d;
    EXPECT_EQ(d.Fill(ini, ""), 0);  // Firmware_min missing
    EXPECT_EQ(d.Fill(fsx::Join(fsx::ProgramFolder(), "none.ini"), ""), 0);
}

TEST(SysCfg, PayloadLayoutAndRead) {
    CSysCfg c;
    c.m_strFirmwareMin = "1.0";
    c.m_strFirmwareMax = "2.0";
    c.m_nStamp = 0x0102030405060708ull;
    PasswordDigest("abcdef", c.m_Digest);
    CSerial s;
    s << uint32_t(1);
    EXPECT_EQ(c.Serialize(s), 1);
    std::string b = Bytes(s);
    ASSERT_EQ(b.size(), 4u + 4u + 8u + 32u);
    // The literal is split after each \0 because \0 followed by the digit 2 would be read as one
    // octal escape. The length 16 is given because the text contains zeros. The stamp is stored
    // low byte first.
    EXPECT_EQ(b.substr(0, 16), std::string("1.0\0" "2.0\0" "\x08\x07\x06\x05\x04\x03\x02\x01", 16));
    EXPECT_EQ(b.substr(16), std::string(reinterpret_cast<char*>(c.m_Digest), 32));

    CSysCfg r;
    EXPECT_EQ(r.Deserialize(s), 0);
    EXPECT_EQ(r.m_strFirmwareMax, "2.0");
    EXPECT_EQ(r.m_nStamp, c.m_nStamp);
    EXPECT_EQ(std::memcmp(r.m_Digest, c.m_Digest, 32), 0);

    // The cuts fall on an empty stream, a first text without its terminator, both texts without a
    // stamp, and a digest one byte short. A refused read must leave the old fields alone, so
    // nothing may be assigned before the whole payload has been read.
    for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(47)}) {
        CSerial t;
        Feed(t, b.substr(0, cut));
        CSysCfg x;
        x.m_strFirmwareMin = "keep";
        EXPECT_EQ(x.Deserialize(t), -38) << cut;
        EXPECT_EQ(x.m_strFirmwareMin, "keep") << cut;
    }
    r.Clear();
    EXPECT_EQ(r.m_strFirmwareMin, "");
    EXPECT_EQ(r.m_nStamp, 0u);
}

TEST(SecurityConfig, StreamIs45Bytes) {
    SecurityConfig cfg;
    EXPECT_EQ(cfg.nFlag, 0u);  // no SECURE tag: the sites get nothing
    EXPECT_EQ(cfg.nSecurityValue, 1u);

    CSysCfg sys;
    sys.m_nStamp = 0x1122334455667788ull;
    PasswordDigest("abcdef", sys.m_Digest);
    EXPECT_EQ(SecurityConfig::SetSystemStamp(sys, cfg), 1);
    // Only the low byte of nFlag is sent: 0x101 arrives as 0x01, which keeps the stream at 1 + 4 +
    // 8 + 32 = 45 bytes.
    cfg.nFlag = 0x101;
    cfg.nSecurityValue = 0xA0B0C0D0;
    CSerial s;
    s << uint8_t(9);
    EXPECT_TRUE(SecurityConfig::Serialize(cfg, s));
    std::string b = Bytes(s);
    ASSERT_EQ(b.size(), 45u);
    EXPECT_EQ(b.substr(0, 13), std::string("\x01\xD0\xC0\xB0\xA0\x88\x77\x66\x55\x44\x33\x22\x11", 13));
    EXPECT_EQ(b.substr(13), std::string(reinterpret_cast<char*>(sys.m_Digest), 32));
}

TEST(SecurityConfig, SecureTagPayload) {
    SecurityConfig cfg;
    CSerial four;
    four << uint32_t(3);
    EXPECT_EQ(cfg.ReadSecureTag(four), 0);
    EXPECT_EQ(cfg.nFlag, 1u);
    EXPECT_EQ(cfg.nSecurityValue, 3u);

    for (size_t n : {size_t(0), size_t(3), size_t(8)}) {
        CSerial other;
        Feed(other, std::string(n, '\2'));
        EXPECT_EQ(cfg.ReadSecureTag(other), -38) << n;
        EXPECT_EQ(cfg.nFlag, 0u) << n;
        // Set again so that the next round shows its own refusal clearing the flag, not the one
        // before.
        cfg.nFlag = 1;
    }
    cfg.Clear();
    // The cleared value is 1, the same as in a new object, not 0.
    EXPECT_EQ(cfg.nSecurityValue, 1u);
    EXPECT_EQ(cfg.nFlag, 0u);
}
