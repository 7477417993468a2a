/*
 * Checks the project file format from both ends: CProjFile writes the header, the directory and
 * the data blocks, and CProjReader reads them back. ProjectBuilder makes most of the files; the
 * tests then look at the raw bytes, or damage them and expect a fixed error code and log line.
 * Reading runs in a set order: the header first, then the directory it announces, then single
 * blocks through their directory entry, directly or by dispatch to an IProjTagReaders object.
 * Writing counts only after Finish succeeds; until then the earlier file at the same path stays in
 * place.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipData.h"
#include "project/FactoryMode.h"
#include "project/ProjFile.h"
#include "project/SecurityConfig.h"
#include "project/SysCfg.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"

using namespace projtest;

namespace {

std::string TmpPath(const char* name) { return fsx::Join(fsx::ProcessTempFolder(), name); }

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
// The pointer is null when fopen fails; unique_ptr then does not call fclose, so callers need no
// special case to release it.
FilePtr Open(const std::string& path, const char* mode = "rb") {
    return FilePtr(std::fopen(path.c_str(), mode), std::fclose);
}

// Bytes rise by 7 and wrap at 256: Payload(3, 4) is 4, 11, 18. Different seeds keep the blocks of
// one file apart, so a mixed-up offset shows.
std::string Payload(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7);
    return s;
}

// Answers every password request with the same text, standing in for a user at a prompt.
class FixedPassword : public CPasswdInputer {
public:
    explicit FixedPassword(const char* pw) : m_pw(pw) {}
    CString GetPasswd() override { return m_pw; }
    CString m_pw;
};

// Reads header and directory of a file; the reader is kept for further calls.
struct Opened {
    // Each object opens the file anew, so its reading starts at the beginning.
    explicit Opened(const std::string& path) : file(Open(path)) {}
    int Head() { return reader.ReadProjectHead(file.get(), header); }
    // The directory can be read only after the header, which holds the number of entries; a header
    // error is returned as it is.
    int Load() {
        int r = Head();
        return r ? r : reader.ReadDirectory(file.get(), header);
    }
    FilePtr file;
    // Declared before reader, since members are built in this order and the reader is given this
    // object's address.
    CLogMsg log;
    CProjReader reader{&log};
    ProjHeader header;
};

}  // namespace

// Fixed checksums pin the header bytes: a change to field order, defaults or the checksum method
// makes them differ, and projects already stored would then no longer be accepted.
TEST(ProjHeader, GoldenChecksums) {
    struct Case { ProjKind kind; const char* dev; uint32_t checksum; };
    const Case cases[] = {
        {ProjKind::Project, "KX050", 0x8C2AA05Du},
        {ProjKind::Template, "", 0x359D7417u},
    };
    for (const Case& c : cases) {
        std::string path = TmpPath("golden.kxp");
        CProjFile f;
        // Finish is not called; the header is complete in memory right after WriteHeader.
        ASSERT_EQ(f.WriteHeader(path.c_str(), 25, c.dev, "", c.kind), 0);
        EXPECT_EQ(f.Header().nEntryCount, 25u);
        EXPECT_EQ(f.Header().nChecksum, c.checksum) << c.dev;
        uint8_t b[kProjHeaderSize];
        f.Header().ToBytes(b);
        EXPECT_EQ(std::memcmp(b, c.kind == ProjKind::Project ? "PRJ\x19" : "TPL\x19", 4), 0);
        // Format word at byte 84 and checksum at byte 92, the last word of the 96-byte header.
        EXPECT_EQ(GetU32(std::string(reinterpret_cast<char*>(b), 96), 84), 0x110u);
        EXPECT_EQ(GetU32(std::string(reinterpret_cast<char*>(b), 96), 92), c.checksum);
    }
}

TEST(ProjHeader, ChecksumCoversTheWordBeforeIt) {
    ProjHeader h;
    h.SetMagic(ProjKind::Project);
    h.nEntryCount = 3;
    h.nFormat = kProjFormatWord;
    h.nChecksum = h.ComputeChecksum();
    ProjHeader changed = h;
    // The word at 88 stands directly before the checksum, where a range ending one word early
    // would miss it.
    changed.nReserved88 = 1;
    EXPECT_NE(changed.ComputeChecksum(), h.nChecksum);
    // Storing the sum must not alter the next calculation, so the checksum field itself has to
    // stay out of it.
    changed.nChecksum = changed.ComputeChecksum();
    EXPECT_EQ(changed.ComputeChecksum(), changed.nChecksum);
}

TEST(ProjHeader, DeviceTypeStaysInsideItsField) {
    ProjHeader h;
    h.SetDevType("ABCDEFGHIJKLMNOPQRS");  // cut to 15 characters and a NUL
    EXPECT_EQ(h.GetDevType(), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(h.devType[15], 0);
    std::memset(h.devType, 'Z', 16);      // a damaged field without NUL
    // A read running past the 16 bytes of the field would pick up this Q.
    h.reserved28[0] = 'Q';
    EXPECT_EQ(h.GetDevType(), CString(std::string(16, 'Z')));
}

TEST(ProjFile, BlockLayoutEntriesAndPadding) {
    std::string path = TmpPath("layout.kxp");
    // The lengths are chosen around the 16-byte padding: 32 needs none, 33 needs 15 bytes, 3 needs
    // 13, and 5000 is not a multiple of 16 but belongs to BUFF.
    std::string a = Payload(32, 1), b = Payload(33, 2), buff = Payload(5000, 3), c = Payload(3, 4);
    ASSERT_EQ(ProjectBuilder().Tag(TAG_OPTION, a).Tag(TAG_CONFIG, b).Buff(buff).Tag(TAG_SECURE, c).Write(path), 0);
    std::string f = ReadAll(path);

    EXPECT_EQ(GetU32(f, 4), 4u);  // entry count: the entries added
    // Data starts behind room for 25 entries, although only four are used, so the first offset
    // does not depend on the number of blocks.
    const uint32_t first = kProjHeaderSize + 25 * kTagEntrySize;
    struct Want { uint8_t tag; const char* name; uint32_t off; const std::string& data; };
    const Want want[] = {
        {TAG_OPTION, "OPTION", first, a},
        {TAG_CONFIG, "CONFIG", first + 32, b},               // 32 bytes: no padding
        {TAG_BUFF, "BUFF", first + 32 + 48, buff},           // 33 bytes + 15 zeros
        {TAG_SECURE, "SECURE", first + 32 + 48 + 5000, c},   // BUFF is not padded
    };
    for (size_t i = 0; i < 4; ++i) {
        const Want& w = want[i];
        size_t e = EntryPos(i);
        // Layout of the 32-byte entry as checked here: offset at 0, length at 4, the tag at 10,
        // the CRC at 11, the name at 15 and zeros from 26 on. The CRC is not aligned, which is why
        // it is read with GetU32 from the byte string.
        EXPECT_EQ(GetU32(f, e), w.off) << i;
        // The length is that of the data without padding, so a reader never sees the added zeros.
        EXPECT_EQ(GetU32(f, e + 4), w.data.size()) << i;
        EXPECT_EQ(uint8_t(f[e + 8]), 1) << i;
        EXPECT_EQ(uint8_t(f[e + 9]), 0) << i;
        EXPECT_EQ(uint8_t(f[e + 10]), w.tag) << i;
        EXPECT_EQ(GetU32(f, e + 11), Crc32Buffer(w.data.size(), w.data.data())) << i;  // BUFF too
        EXPECT_EQ(f.substr(e + 15, 11), std::string(w.name) + std::string(11 - strlen(w.name), '\0')) << i;
        EXPECT_EQ(f.substr(e + 26, 6), std::string(6, '\0')) << i;
        EXPECT_EQ(f.substr(w.off, w.data.size()), w.data) << i;
    }
    EXPECT_EQ(f.substr(first + 32 + 33, 15), std::string(15, '\0'));
    // The 21 unused entries are zero, and the reader takes the first zero entry as the end of the
    // directory.
    EXPECT_EQ(f.substr(EntryPos(4), 21 * kTagEntrySize), std::string(21 * kTagEntrySize, '\0'));
    EXPECT_EQ(f.size(), first + 32 + 48 + 5000 + 16u);  // 3 bytes + 13 zeros
}

// A name takes at most 11 bytes in an entry. It is for display; tags without a name still get an
// entry, marked UNKNOWN.
TEST(ProjFile, TagNamesInEntries) {
    EXPECT_STREQ(CProjFile::TagName(TAG_CHIPDATA), "CHIPDATA");
    EXPECT_STREQ(CProjFile::TagName(TAG_FPGAFILEG8), "FPGAFILEG8");
    for (int tag : {35, 36, 37, 38, 39, 40, 41, 102, 104, 105, 106, 0, 200})
        EXPECT_STREQ(CProjFile::TagName(uint8_t(tag)), "UNKNOWN") << tag;

    std::string path = TmpPath("names.kxp");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_FACTORYMODE, "x").Tag(TAG_MULTIFILESINFO, "y").Tag(TAG_DRVFEATURES, "z").Write(path), 0);
    std::string f = ReadAll(path);
    // FACTORYMODE has exactly 11 letters and fills the field; the zero that follows is byte 26 of
    // the entry.
    EXPECT_EQ(f.substr(EntryPos(0) + 15, 12), std::string("FACTORYMODE") + '\0');  // no terminator of its own
    // MULTIFILESINFO is cut to its first 11 letters.
    EXPECT_EQ(f.substr(EntryPos(1) + 15, 12), std::string("MULTIFILESI") + '\0');
    EXPECT_EQ(f.substr(EntryPos(2) + 15, 11), std::string("UNKNOWN\0\0\0\0", 11));

    Opened o(path);
    ASSERT_EQ(o.Load(), 0);
    // GetName must stop by length here, as the field holds no zero to stop at.
    EXPECT_EQ(o.reader.m_Directory[0].GetName(), "FACTORYMODE");
}

TEST(ProjFile, BuffCrcLeavesTheGapsOut) {
    // A block of the whole address space: the bytes between regions are written but the
    // CRC is that of the region bytes, which is what the reader checks.
    std::string path = TmpPath("gaps.kxp");
    std::string buff = Payload(10000, 5);
    // The gaps are half-open ranges: 1000 to 2999 and 9000 to 9499 are left out of the CRC.
    ASSERT_EQ(ProjectBuilder().Buff(buff, {{1000, 3000}, {9000, 9500}}).Write(path), 0);
    std::string f = ReadAll(path);
    // The regions hold 1000 + 6000 + 500 = 7500 of the 10000 bytes.
    const std::string regions = buff.substr(0, 1000) + buff.substr(3000, 6000) + buff.substr(9500);
    EXPECT_EQ(GetU32(f, EntryPos(0) + 11), Crc32Buffer(regions.size(), regions.data()));
    // The block in the file still has its full length, gaps included, so offsets inside it equal
    // buffer addresses.
    EXPECT_EQ(f.substr(GetU32(f, EntryPos(0)), buff.size()), buff);
}

TEST(ProjFile, AddFileCopiesContentWithItsCrc) {
    std::string src = TmpPath("drv.ko");
    std::string content = Payload(200000, 9);  // more than one copy buffer
    WriteAll(src, content);
    std::string path = TmpPath("file.kxp");
    ASSERT_EQ(ProjectBuilder().File(TAG_ALOGFILE, src).Tag(TAG_SECURE, "abcd").Write(path), 0);

    Opened o(path);
    ASSERT_EQ(o.Load(), 0);
    TagEntry e;
    // FindTag returns the position in the directory, so 0 is a hit on the first entry and 1,
    // below, on the second; a missing tag gives a negative value.
    ASSERT_EQ(o.reader.FindTag(TAG_ALOGFILE, e), 0);
    EXPECT_EQ(e.nLength, content.size());
    EXPECT_EQ(e.nCRC, Crc32Buffer(content.size(), content.data()));
    CSerial s;
    ASSERT_EQ(o.reader.GetTagData(e, o.file.get(), s), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuffer()), s.GetLength()), content);
    ASSERT_EQ(o.reader.FindTag(TAG_SECURE, e), 1);
    EXPECT_EQ(e.nOffset, kProjHeaderSize + 25 * kTagEntrySize + 200000 + 0);  // 200000 % 16 == 0
}

// Each failure returns -1, and the two file errors log the system's reason.
TEST(ProjFile, WriterFailures) {
    testsupport::LogCapture log;
    CLogMsg logger;
    {
        CProjFile f(&logger);
        // The target folder does not exist, so the failure shows already at the header and not at
        // Finish.
        EXPECT_EQ(f.WriteHeader(TmpPath("no-such-dir/x.kxp").c_str(), 25, "", ""), -1);
        EXPECT_TRUE(log.Contains("Create Config File Failed Error, ErrMsg=No such file or directory"));
    }
    {
        std::string path = TmpPath("writer.kxp");
        CProjFile f(&logger);
        ASSERT_EQ(f.WriteHeader(path.c_str(), 25, "", ""), 0);
        std::string missing = TmpPath("missing.bin");
        EXPECT_EQ(f.AddFile(TAG_APPFILE, missing.c_str(), 1), -1);
        EXPECT_TRUE(log.Contains("Open File Failed Error, ErrMsg=No such file or directory,File=" + missing));
        // Appending is allowed only after AddEntry has announced a BUFF block.
        EXPECT_EQ(f.AppendBuffData("x", 1), -1);  // no BUFF block open
    }
}

TEST(ProjFile, TwentySixthEntryIsRefused) {
    std::string path = TmpPath("full.kxp");
    ProjectBuilder b;
    for (int i = 0; i < 25; ++i) b.Tag(TAG_CFGINFO, "t");
    ASSERT_EQ(b.Write(path), 0);
    EXPECT_EQ(GetU32(ReadAll(path), 4), 25u);

    CProjFile f;
    ASSERT_EQ(f.WriteHeader(path.c_str(), 25, "", ""), 0);
    // All 26 calls succeed, the one too many included; the refusal comes from Finish. A caller
    // that ignores the result of Finish would take the project as written.
    for (int i = 0; i < 26; ++i) ASSERT_EQ(f.AddData(TAG_CFGINFO, "u", 1), 0);
    EXPECT_EQ(f.Finish(), -1);
}

// A project is replaced only by a complete new one: a failed or abandoned write leaves the
// previous file as it was and no temporary file behind.
TEST(ProjFile, GoodProjectSurvivesAFailedWrite) {
    std::string dir = fsx::Join(fsx::ProcessTempFolder(), "keep");
    ASSERT_TRUE(fsx::MakeDirs(dir));
    std::string path = fsx::Join(dir, "good.kxp");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_SECURE, "good").Write(path), 0);
    const std::string good = ReadAll(path);

    {  // too many entries
        CProjFile f;
        // Room for one entry only, so the second AddData is one too many.
        ASSERT_EQ(f.WriteHeader(path.c_str(), 1, "", ""), 0);
        f.AddData(TAG_SECURE, "a", 1);
        f.AddData(TAG_SECURE, "b", 1);
        EXPECT_EQ(f.Finish(), -1);
    }
    {  // BUFF block shorter than announced
        CProjFile f;
        ASSERT_EQ(f.WriteHeader(path.c_str(), 25, "", ""), 0);
        // Announces a BUFF block of 100 bytes; the data must then add up to exactly that.
        ASSERT_EQ(f.AddEntry(100), 0);
        ASSERT_EQ(f.AppendBuffData(good.data(), 50), 0);
        // 50 + 51 = 101 exceeds the 100 announced. The refused call adds nothing, so Finish finds
        // 50 of 100 bytes and gives -3.
        EXPECT_EQ(f.AppendBuffData(good.data(), 51), -1);  // more than announced
        EXPECT_EQ(f.Finish(), -3);
    }
    {  // stopped before Finish
        // The object leaves its scope without Finish, and its destructor has to remove the
        // temporary file.
        CProjFile f;
        ASSERT_EQ(f.WriteHeader(path.c_str(), 25, "", ""), 0);
        ASSERT_EQ(f.AddData(TAG_SECURE, "new", 3), 0);
    }
    EXPECT_EQ(ReadAll(path), good);
    // A listing with the one name shows that none of the three attempts left a file beside the
    // project.
    EXPECT_EQ(fsx::ListDir(dir), std::vector<std::string>{"good.kxp"});
}

TEST(ProjFile, Passwords) {
    testsupport::LogCapture log;
    struct Case { const char* written; bool stored; };
    // Only a password of six characters is stored. With five or seven the write still returns 0,
    // and the project opens without a password.
    const Case cases[] = {{"12345", false}, {"123456", true}, {"1234567", false}};
    for (const Case& c : cases) {
        std::string path = TmpPath("pw.kxp");
        ProjectBuilder b;
        ASSERT_EQ(b.Password(c.written).Tag(TAG_SECURE, "s").Write(path), 0);
        Opened o(path);
        if (!c.stored) {
            EXPECT_EQ(o.Head(), 0) << c.written;
            EXPECT_FALSE(CProjReader::HasPassword(o.header)) << c.written;
            continue;
        }
        // A protected project cannot be opened silently: with no provider set, the header read
        // ends with -38, the same code as for a wrong password; the log line tells them apart.
        EXPECT_EQ(o.Head(), -38);  // no password provider
        EXPECT_TRUE(log.Contains("Project Has Password, Need Password Inputer"));
        EXPECT_TRUE(CProjReader::HasPassword(o.header));

        // The wrong one differs in the last character only, so a comparison of a mere prefix would
        // be noticed.
        FixedPassword wrong("123457"), right("123456");
        Opened o2(path);
        o2.reader.m_pPasswdInputer = &wrong;
        EXPECT_EQ(o2.Head(), -38);
        EXPECT_TRUE(log.Contains("Project Password Is Incorrect"));
        Opened o3(path);
        o3.reader.m_pPasswdInputer = &right;
        // Load rather than Head: the right password must also let the directory be read.
        EXPECT_EQ(o3.Load(), 0);
    }
}

// The type in the project is compared with the type of the connected site while the header is
// read. An empty type on either side means no restriction.
TEST(ProjFile, DeviceTypeCheckAgainstTheConnectedSite) {
    testsupport::LogCapture log;
    std::string path = TmpPath("dev.kxp");
    ASSERT_EQ(ProjectBuilder().DevType("KX050").Tag(TAG_SECURE, "s").Write(path), 0);
    std::string anyType = TmpPath("any.kxp");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_SECURE, "s").Write(anyType), 0);

    struct Case { const char* file; const char* site; int want; };
    const std::string* files[] = {&path, &anyType};
    const Case cases[] = {
        {"dev", "", 0},          // no site connected: nothing compared
        {"dev", "kx050", 0},     // equal without regard to case
        {"dev", "KW800", -38},
        {"any", "KW800", 0},     // a project for any type
    };
    for (const Case& c : cases) {
        Opened o(*files[std::strcmp(c.file, "dev") == 0 ? 0 : 1]);
        CString site = c.site;
        // The lambda holds its own copy of the name, so it does not depend on the loop variable.
        o.reader.m_GetConnectedDevType = [site] { return site; };
        EXPECT_EQ(o.Head(), c.want) << c.file << " " << c.site;
    }
    EXPECT_TRUE(log.Contains("Sorry, Project Is Suit For KX050, But The Site Type Which Had Connected Is KW800"));

    Opened o(path);
    o.reader.m_GetConnectedDevType = [] { return CString("KW800"); };
    // The arguments come as site, then project. This callback accepts the very pair that was
    // refused above, so it can overrule an unequal name.
    o.reader.m_IsDevTypeCompatible = [](const CString& site, const CString& project) {
        return site == "KW800" && project == "KX050";
    };
    EXPECT_EQ(o.Head(), 0);
}

TEST(ProjFile, HeaderErrors) {
    testsupport::LogCapture log;
    std::string prj = TmpPath("h.kxp"), tpl = TmpPath("h.tpl");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_SECURE, "s").Write(prj), 0);
    ASSERT_EQ(ProjectBuilder().Template().Tag(TAG_SECURE, "s").Write(tpl), 0);
    std::string shortFile = TmpPath("short.kxp");
    // One byte less than the 96 of a header.
    WriteAll(shortFile, ReadAll(prj).substr(0, 95));
    std::string badSum = TmpPath("badsum.kxp");
    std::string bytes = ReadAll(prj);
    bytes[88] = 1;  // the checksum was computed with this word as 0
    WriteAll(badSum, bytes);

    CLogMsg logger;
    ProjHeader h;
    struct Case { const std::string* path; bool asTemplate; int want; const char* line; };
    // The codes follow the stages of the check: too short -8, wrong kind of file -9, wrong
    // checksum -10. The template is intact, so its -9 comes from its mark alone, and the last case
    // shows the same file accepted as a template.
    const Case cases[] = {
        {&shortFile, false, -8, "Project Head Damage, Ret=-8"},
        {&tpl, false, -9, "Project Head Damage, Ret=-9"},
        {&prj, true, -9, "Project Template Head Damage, Ret=-9"},
        {&badSum, false, -10, "Project Head Damage, Ret=-10"},
        {&tpl, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        CProjReader r(&logger);
        FilePtr f = Open(*c.path);
        int got = c.asTemplate ? r.ReadTemplateHead(f.get(), h) : r.ReadProjectHead(f.get(), h);
        EXPECT_EQ(got, c.want) << *c.path;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
    }
}

TEST(ProjFile, DirectoryEndsAtTheFirstZeroEntry) {
    std::string path = TmpPath("dir20.kxp");
    ProjectBuilder b;
    // Twenty blocks with one tag but different contents, "a" to "t".
    for (int i = 0; i < 20; ++i) b.Tag(TAG_CFGINFO, std::string(1, char('a' + i)));
    ASSERT_EQ(b.Write(path), 0);
    std::string f = ReadAll(path);
    PutU32(f, 4, 25);  // announces all 25 reserved entries; five are zero
    // The entry count is covered by the header checksum; without a new one the header read would
    // stop with -10.
    FixHeaderChecksum(f);
    WriteAll(path, f);

    Opened o(path);
    ASSERT_EQ(o.Load(), 0);
    ASSERT_EQ(o.reader.m_Directory.size(), 20u);
    CSerial s;
    // With several entries of one tag, the first in the directory is the one read.
    EXPECT_EQ(o.reader.ReadTagStream(TAG_CFGINFO, o.file.get(), s), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuffer()), s.GetLength()), "a");
}

TEST(ProjFile, DirectoryCutShortFailsWithOneLinePerMissingEntry) {
    testsupport::LogCapture log;
    std::string path = TmpPath("dircut.kxp");
    // Reserving just two entries and cutting the file at the third entry's position leaves a full
    // directory of two with nothing behind it.
    ASSERT_EQ(ProjectBuilder().Reserve(2).Tag(TAG_SECURE, "a").Tag(TAG_SECURE, "b").Write(path), 0);
    std::string f = ReadAll(path).substr(0, EntryPos(2));
    // Five announced, two present: entries 2, 3 and 4 are missing. Each gets its own log line, and
    // the two good ones stay in m_Directory.
    PutU32(f, 4, 5);
    FixHeaderChecksum(f);
    WriteAll(path, f);

    Opened o(path);
    EXPECT_EQ(o.Load(), -11);
    EXPECT_EQ(o.reader.m_Directory.size(), 2u);
    for (int i : {2, 3, 4}) EXPECT_TRUE(log.Contains("Read Tag[" + std::to_string(i) + "] Error")) << i;
    EXPECT_FALSE(log.Contains("Read Tag[1] Error"));
    EXPECT_FALSE(log.Contains("Read Tag[5] Error"));
}

TEST(ProjFile, BlockReadErrors) {
    testsupport::LogCapture log;
    std::string path = TmpPath("blocks.kxp");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_SECURE, Payload(40, 1)).Tag(TAG_CONFIG, Payload(40, 2)).Write(path), 0);
    const std::string good = ReadAll(path);
    const uint32_t off0 = GetU32(good, EntryPos(0));

    struct Case { const char* what; std::function<void(std::string&)> damage; size_t entry; int want; const char* line; };
    // The length 0xFFFFFFF0 is close to the 32-bit limit: added to the offset in 32 bits it would
    // wrap to a small number and seem to fit. The cut file keeps 10 of the 40 bytes of block 1. A
    // damaged CONFIG block is logged by its name, the other by its tag number.
    const Case cases[] = {
        {"payload byte changed", [&](std::string& f) { f[off0 + 3] ^= 1; }, 0, -14,
         "Tag[33] : Data Checksum Compare Error, Desired:0x"},
        {"config payload changed", [&](std::string& f) { f[GetU32(f, EntryPos(1)) + 1] ^= 1; }, 1, -14,
         "Config : Data Checksum Compare Error"},
        {"file cut inside the block", [&](std::string& f) { f.resize(GetU32(f, EntryPos(1)) + 10); }, 1, -11, nullptr},
        {"length far beyond the file", [&](std::string& f) { PutU32(f, EntryPos(0) + 4, 0xFFFFFFF0u); }, 0, -11,
         "Tag[33] Data Beyond The End Of The File"},
        {"offset beyond the file", [&](std::string& f) { PutU32(f, EntryPos(0), 0x7FFFFFFFu); }, 0, -11, nullptr},
    };
    for (const Case& c : cases) {
        // Every case starts from the intact bytes, so damages do not add up.
        std::string f = good;
        c.damage(f);
        WriteAll(path, f);
        Opened o(path);
        // Loading still succeeds, because the header checksum does not cover the directory or the
        // blocks; such damage shows only when the block is read.
        ASSERT_EQ(o.Load(), 0) << c.what;
        CSerial s;
        EXPECT_EQ(o.reader.GetTagData(o.reader.m_Directory[c.entry], o.file.get(), s), c.want) << c.what;
        // After an error the stream is empty, so a caller cannot go on with part of a block.
        EXPECT_EQ(s.GetLength(), 0u) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.what;
        }
    }

    WriteAll(path, good);
    Opened o(path);
    ASSERT_EQ(o.Load(), 0);
    CSerial s;
    // -12 stands for a tag absent from the directory, apart from the codes for a block that cannot
    // be read.
    EXPECT_EQ(o.reader.ReadTagStream(TAG_SYSTEM, o.file.get(), s), -12);
    // A stream the file cannot be read from: a file failure, not a short block.
    FilePtr writeOnly = Open(path, "ab");
    // Mode "ab" opens for writing without cutting the file, so the entry is still valid and only
    // the reading fails.
    EXPECT_EQ(o.reader.GetTagData(o.reader.m_Directory[0], writeOnly.get(), s), -15);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer an allocation the address-space cap refuses must come back as
// null (as it does without the sanitizer), not stop the program: BlockWithoutMemoryForItFails
// depends on it. The options are read once at start, so they hold for this whole program;
// ASAN_OPTIONS from the environment still win.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {
// Runs in the child process of EXPECT_EXIT and reports by exit code: 0 for the expected -13, 1 for
// another result, 2 when the file did not even load. _Exit ends the child without running
// destructors or exit handlers.
[[noreturn]] void ReadUnderMemoryLimit(const std::string& path) {
    Opened o(path);
    if (o.Load() != 0) std::_Exit(2);
    // 512 MiB for soft and hard limit, set only after Load so that just the block's memory can run
    // into it.
    rlimit lim{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &lim);
    CSerial s;
    std::_Exit(o.reader.GetTagData(o.reader.m_Directory[0], o.file.get(), s) == -13 ? 0 : 1);
}
}  // namespace

TEST(ProjFile, BlockWithoutMemoryForItFails) {
    // A sparse file holds a block that is larger than the address space allowed to the
    // child process.
    std::string path = TmpPath("huge.kxp");
    ASSERT_EQ(ProjectBuilder().Tag(TAG_SECURE, "x").Write(path), 0);
    std::string f = ReadAll(path);
    // 0xF0000000 is 3.75 GiB, far more than the 512 MiB allowed. The entry lies outside the header
    // checksum, so that needs no update.
    PutU32(f, EntryPos(0) + 4, 0xF0000000u);
    WriteAll(path, f);
    // The file gets 0x1000 bytes more than the block's length, which leaves room for its offset;
    // otherwise the read would end with -11 before asking for memory. The added part is a hole and
    // takes hardly any disk space.
    ASSERT_EQ(::truncate(path.c_str(), 0xF0001000), 0);
    // The limit stays in the child process; in this one it would hit the tests that follow.
    EXPECT_EXIT(ReadUnderMemoryLimit(path), ::testing::ExitedWithCode(0), "");
    ::unlink(path.c_str());
}

namespace {
// Notes the tags it is asked to read, in order, and returns the result preset for a tag, or 0. It
// never touches the file, so the dispatch can be tested with a null one.
class RecordingReaders : public IProjTagReaders {
public:
    int ReadTag(uint8_t tag, std::FILE*, const TagEntry&) override {
        calls.push_back(tag);
        auto it = results.find(tag);
        return it == results.end() ? 0 : it->second;
    }
    std::vector<int> calls;
    std::map<int, int> results;
};
}  // namespace

TEST(ProjFile, DispatchOfTags) {
    testsupport::LogCapture log;
    CLogMsg logger;
    CProjReader r(&logger);
    RecordingReaders readers;
    readers.results = {{TAG_SECURE, -38}, {TAG_MULTIFILESINFO, 5}, {TAG_NANDIMPORTS, -1}};
    auto entry = [](int tag, uint8_t flags = 0) {
        TagEntry e;
        e.nTag = uint8_t(tag);
        e.nFlags = flags;
        return e;
    };
    // These tags are known but skipped: no reader call, result 0, even with a flag set in the
    // entry.
    for (int tag : {9, 21, 23, 24, 36, 41, 104}) EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(tag, 1), readers), 0);
    EXPECT_TRUE(readers.calls.empty());

    for (int tag : {16, 17, 18, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 40, 100, 101, 102, 105, 106})
        EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(tag), readers), 0) << tag;
    // One call for each of the 19 tags above.
    EXPECT_EQ(readers.calls.size(), 19u);
    // A reader's error is handed back unchanged, so it can stop the loading.
    EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(TAG_SECURE), readers), -38);

    readers.calls.clear();
    EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(TAG_MULTIFILESINFO), readers), 5);
    // One entry leads to two reads, 99 and then 104, and the 5 returned is the result of the
    // first. Tag 104 on its own was skipped above, so this is the way it gets read.
    EXPECT_EQ(readers.calls, (std::vector<int>{99, 104}));

    readers.calls.clear();
    for (int tag : {22, 37, 38, 39, 200}) EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(tag), readers), 0) << tag;
    EXPECT_TRUE(log.Contains("Tag[22] not support, you can update the software"));
    // The same unknown tag turns from a hint in the log into an error once its entry carries the
    // must-know flag; a newer project can thus keep an older program from loading it incompletely.
    EXPECT_EQ(r.ReadTagsByDispatch(nullptr, entry(22, kTagFlagMustKnow), readers), -38);
    EXPECT_TRUE(log.Contains("Tag[22] not support, you should update the software"));
    EXPECT_TRUE(readers.calls.empty());
}

TEST(ProjFile, MissingBufferInformationIsOnlyAWarning) {
    testsupport::LogCapture log;
    CLogMsg logger;
    CProjReader r(&logger);
    TagEntry e;
    // The directory is empty here, so the lookup fails for both tags, but only the missing buffer
    // information is worth a message.
    EXPECT_EQ(r.FindTag(TAG_BUFFCFG, e), -1);
    EXPECT_TRUE(log.Contains("Buffer Information Can't Find, You Can Use The Newest Version(>=V1.1.06) to Create Project Again"));
    EXPECT_TRUE(log.Contains("But It Will Not Affect You If You Insist On Using This Project"));
    // Cleared so that the check after the second lookup sees that lookup's lines alone.
    log.Clear();
    EXPECT_EQ(r.FindTag(TAG_SYSTEM, e), -1);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ProjFile, BuffCrcZeroMeansUnchecked) {
    TagEntry e;
    // An entry with CRC 0 accepts whatever was computed; with another value the two must be equal.
    e.nCRC = 0;
    EXPECT_TRUE(CProjReader::BuffCrcMatches(e, 0x12345678));
    e.nCRC = 0x12345678;
    EXPECT_TRUE(CProjReader::BuffCrcMatches(e, 0x12345678));
    EXPECT_FALSE(CProjReader::BuffCrcMatches(e, 0x12345679));
}

// The records of this folder written into a project by the builder come back through the
// reading primitives and the dispatch.
namespace {
// Reads each dispatched block through the reader, with its CRC check, and unpacks it into the
// member for its tag, where the test compares it with what was written.
class RecordReaders : public IProjTagReaders {
public:
    explicit RecordReaders(CProjReader& r) : reader(r) {}
    int ReadTag(uint8_t tag, std::FILE* file, const TagEntry& entry) override {
        CSerial s;
        int ret = reader.GetTagData(entry, file, s);
        // A read error must go back before unpacking, as the stream is empty then.
        if (ret) return ret;
        switch (tag) {
        case TAG_SYSTEM: return sys.Deserialize(s);
        case TAG_FACTORYMODE: return factory.Deserialize(s);
        case TAG_SECURE: return security.ReadSecureTag(s);
        case TAG_CREATEPARA: return para.Deserialize(s);
        // Other tags count as read: their block has passed the CRC check, but its content is
        // dropped.
        default: return 0;
        }
    }
    CProjReader& reader;
    CSysCfg sys;
    CFactoryMode factory;
    SecurityConfig security;
    CreatePara para;
};
}  // namespace

TEST(ProjFile, BuilderRecordsReadBack) {
    CSysCfg sys;
    sys.m_strFirmwareMin = "1.0";
    sys.m_strFirmwareMax = "9.9";
    // Bits are set in the upper half too, so a stamp cut to 32 bits would show.
    sys.m_nStamp = 0x6000000000001234ull;
    CFactoryMode fm;
    fm.m_nOpFlags = CHIPOP_ERASE;
    PasswordDigest("fm0001", fm.m_Digest);
    CreatePara para;
    para.strChipName = "KX25Q64";
    para.nQuantity = 12;
    para.Params = {{"G", "{a}{b}"}};
    ChipInfo chip = SampleChip();
    // 4 GiB + 16 = 0x100000010; cut to 32 bits it would come back as 16. The image itself has just
    // 70000 bytes, since the size in the chip record is not tied to the BUFF block here.
    chip.SetBuffSize(0x100000000ull + 16);
    std::string image = Payload(70000, 5);

    std::string path = TmpPath("records.kxp");
    ASSERT_EQ(ProjectBuilder().DevType("KX050").Chip(chip).Buff(image).System(sys).Factory(fm).Secure(7)
                  .Creation(para).Write(path), 0);

    Opened o(path);
    ASSERT_EQ(o.Load(), 0);
    EXPECT_EQ(o.header.GetDevType(), "KX050");
    CSerial s;
    // The chip record is fetched directly, because RecordReaders has no member to keep it in.
    ASSERT_EQ(o.reader.ReadTagStream(TAG_CHIPDATA, o.file.get(), s), 0);
    CChipData data;
    data.Deserialize(s);
    EXPECT_EQ(data.m_ChipInfo, chip);
    EXPECT_EQ(data.m_ChipInfo.GetBuffSize(), 0x100000010ull);

    RecordReaders readers(o.reader);
    // Walks the whole directory in file order, as a full load would, and no entry may fail.
    for (const TagEntry& e : o.reader.m_Directory) EXPECT_EQ(o.reader.ReadTagsByDispatch(o.file.get(), e, readers), 0);
    EXPECT_EQ(readers.sys.m_strFirmwareMax, "9.9");
    EXPECT_EQ(readers.sys.m_nStamp, sys.m_nStamp);
    EXPECT_EQ(readers.factory.GetCmd(), 65);
    EXPECT_TRUE(CFactoryMode::CheckPassword("fm0001", readers.factory));
    EXPECT_EQ(readers.security.nFlag, 1u);
    EXPECT_EQ(readers.security.nSecurityValue, 7u);
    EXPECT_EQ(readers.para.Params, para.Params);

    TagEntry buff;
    // A position, not a status, so 0 and above mean found.
    ASSERT_GE(o.reader.FindTag(TAG_BUFF, buff), 0);
    // Taken from the raw file with the entry's offset and length. The image has no gaps, so the
    // CRC covers all of it.
    EXPECT_EQ(ReadAll(path).substr(buff.nOffset, buff.nLength), image);
    EXPECT_TRUE(CProjReader::BuffCrcMatches(buff, Crc32Buffer(image.size(), image.data())));
}
