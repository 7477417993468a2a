/*
 * Pins down the small helpers of the foundation library: path pieces, folder removal, hex and text
 * conversion, braced text, delegate lists, plugin names and the binding to libfrostid.so. Most
 * tests walk a table of inputs and expected results, so a new case is usually one more row. Files
 * are made below the test program folder, and the binding test puts different libraries at one
 * path in turn, which makes its order of steps matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "foundation/Delegate.h"
#include "foundation/FrostidDll.h"
#include "foundation/Plugin.h"
#include "foundation/Serial.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {
// Comparing hex text instead of vectors makes a failed check print readable bytes.
std::string Hex(const std::vector<uint8_t>& v) {
    CString s;
    ByteVectorToHex(v, s);
    return s.str();
}
}  // namespace

TEST(Utils, PathPieces) {
    struct Case { const char* path; const char* title; const char* file; const char* ext; const char* dir; };
    // Without a '.' anywhere, the file name is the whole path and the folder is empty, even when
    // separators are present. A title needs a separator before the last '.', so a bare chip.kxp
    // has none, and neither has /opt/v1.2/chip, whose last '.' lies in the folder name.
    const Case cases[] = {
        {"C:\\data\\chip.kxp", "chip", "chip.kxp", "kxp", "C:\\data"},
        {"C:\\data\\chip", "C:\\data\\chip", "C:\\data\\chip", "", ""},
        {"data/chip.kxp", "chip", "chip.kxp", "kxp", "data"},
        {"/home/u/log/x.html", "x", "x.html", "html", "/home/u/log"},
        {"chip.kxp", "", "chip.kxp", "kxp", ""},
        {"/opt/v1.2/chip", "", "chip", "2/chip", "/opt/v1.2"},  // a '.' counts wherever it is
        {"/home/u/log/x", "", "/home/u/log/x", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPathTitle(c.path), c.title) << c.path;
        EXPECT_EQ(GetPathFileName(c.path), c.file) << c.path;
        EXPECT_EQ(GetPathExt(c.path), c.ext) << c.path;
        EXPECT_EQ(GetPathDir(c.path), c.dir) << c.path;
    }
    // The name is 300 + 2 = 302 characters long and is cut to 256.
    EXPECT_EQ(GetPathFileName(CString("/a/" + std::string(300, 'n') + ".x")).GetLength(), 256);
    EXPECT_EQ(GetAppDir().str(), testsupport::ProgramFolder());
}

TEST(Utils, DeleteDirTreeRemovesReadOnlyContentButNotLinkTargets) {
    const std::string root = fsx::Join(testsupport::ProgramFolder(), "tree");
    const std::string keep = fsx::Join(testsupport::ProgramFolder(), "keep");
    ASSERT_TRUE(fsx::MakeDirs(root + "/a/b"));
    ASSERT_TRUE(fsx::MakeDirs(keep));
    ASSERT_TRUE(fsx::WriteFileAtomic(root + "/a/b/ro.txt", "x"));
    ASSERT_TRUE(fsx::WriteFileAtomic(keep + "/precious.txt", "y"));
    ::chmod((root + "/a/b/ro.txt").c_str(), 0444);
    ::chmod((root + "/a/b").c_str(), 0555);
    ASSERT_EQ(::symlink(keep.c_str(), (root + "/link").c_str()), 0);
    // The folder a/b has mode 0555, which stops an ordinary user from deleting entries in it, so
    // write permission must be restored on the way down. The link must be removed as a link:
    // following it would delete precious.txt.
    DeleteDirTree(CString(root));
    EXPECT_FALSE(fsx::Exists(root));
    EXPECT_TRUE(fsx::IsFile(keep + "/precious.txt"));
    DeleteDirTree(CString(root));  // missing: nothing happens
}

TEST(Utils, HexTextToBytes) {
    // size is the room offered to the function, and also the number of bytes compared afterwards.
    struct Case { const char* text; size_t size; int result; std::vector<uint8_t> bytes; };
    // An odd digit count gives the first digit a byte of its own: "ABC" becomes 0A BC, and the two
    // spare bytes are zeroed.
    const Case cases[] = {
        {"ABC", 4, 2, {0x0A, 0xBC, 0, 0}},
        {"0102ff", 3, 3, {0x01, 0x02, 0xFF}},
        {"1g", 4, -1, {0, 0, 0, 0}},       // zeroed first
        {"0102", 1, -2, {0x55}},           // untouched
        {"", 1, 0, {0x00}},
    };
    for (const Case& c : cases) {
        // The 0x55 filling tells a buffer that was zeroed before the failure from one that was
        // never touched. "0102" needs 2 bytes, gets 1 and must leave the 0x55 alone.
        std::vector<uint8_t> buf(c.size, 0x55);
        EXPECT_EQ(HexTextToBytes(c.text, buf.data(), buf.size()), c.result) << c.text;
        EXPECT_EQ(Hex(buf), Hex(c.bytes)) << c.text;
    }
}

TEST(Utils, BytesToHexText) {
    const uint8_t data[] = {0x00, 0xAB, 0x7F};
    size_t len = 99;
    char* text = BytesToHexText(&len, data, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00AB7F");
    // Six digits plus the terminator.
    EXPECT_EQ(len, 7u);
    // The caller owns the text and must release it with delete[].
    delete[] text;
    EXPECT_EQ(BytesToHexText(&len, data, 0), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(BytesToHexText(nullptr, data, 3), nullptr);
    CString s;
    EXPECT_EQ(BufToHex(data, 3, s), 1);
    EXPECT_EQ(s, "00AB7F");
}

TEST(Utils, HexNumbers) {
    struct Case { const char* text; int flags; int result; const char* hex; };
    // Bit 0 of the flags puts the most significant byte first. Bit 2 keeps the digits as given:
    // leading zeros stay, an odd count is refused and empty text gives no bytes. Without it the
    // text is a number: "fFfF1" is padded to 0F FF F1 and, with flags 0, stored as F1 FF 0F.
    const Case cases[] = {
        {"0102", 5, 1, "0102"}, {"0102", 4, 1, "0201"}, {"0102", 1, 1, "0102"}, {"0102", 0, 1, "0201"},
        {"000102", 1, 1, "0102"}, {"000102", 5, 1, "000102"}, {"012", 4, 0, ""},
        {"", 0, 1, "00"}, {"0", 0, 1, "00"}, {"", 4, 1, ""}, {"fFfF1", 0, 1, "F1FF0F"},
        {"12x4", 0, 0, ""},
    };
    for (const Case& c : cases) {
        // The stale 0xEE must be gone in every row, also when the conversion fails and the vector
        // ends up empty.
        std::vector<uint8_t> out{0xEE};
        EXPECT_EQ(HexNumberToBytes(c.text, c.flags, out), c.result) << c.text << " " << c.flags;
        EXPECT_EQ(Hex(out), c.hex) << c.text << " " << c.flags;
    }
    struct Back { std::vector<uint8_t> bytes; int msbFirst; const char* text; };
    // Leading zero digits are dropped wherever the significant end is, but a value of zero keeps
    // one "0", and no bytes at all give empty text.
    const Back backs[] = {
        {{0x00, 0x0F}, 1, "F"}, {{0x0F, 0x00}, 0, "F"}, {{0, 0}, 1, "0"}, {{}, 1, ""},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}, 1, "123456789ABCDEF011"},
    };
    for (const Back& b : backs) {
        CString s;
        EXPECT_EQ(BytesToHexNumber(b.msbFirst, b.bytes, s), 1);
        EXPECT_EQ(s, b.text);
    }
    // A number survives the round trip through both directions.
    std::vector<uint8_t> n;
    // 18 digits make 9 bytes, one more than a 64-bit integer holds. Flags 0 and msbFirst 0 both
    // mean least significant byte first, so the two calls must agree.
    ASSERT_EQ(HexNumberToBytes("FEDCBA9876543210FF", 0, n), 1);
    CString back;
    BytesToHexNumber(0, n, back);
    EXPECT_EQ(back, "FEDCBA9876543210FF");
}

TEST(Utils, TextHelpers) {
    char buf[8];
    size_t len = 0;
    EXPECT_EQ(AnsiToUtf8Buf("abc", buf, sizeof buf, &len), 1);
    EXPECT_STREQ(buf, "abc");
    // The length counts the terminator, here and in the failing call below: 10 characters need 11
    // bytes, and only 8 are there.
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(Utf8ToOem("abcdefghij", buf, sizeof buf, &len), -1);
    EXPECT_EQ(len, 11u);  // what a retry needs
    EXPECT_EQ(GetChecksumTypeName(0), "No Selected");
    EXPECT_EQ(GetChecksumTypeName(5), "CRC64");
    EXPECT_EQ(GetChecksumTypeName(6), "Unknown");
    EXPECT_EQ(GetChecksumTypeName(-1), "Unknown");
}

TEST(Utils, SerialFromBracedText) {
    CSerial s;
    s << uint32_t(7);
    // The group ends at the brace matching the first one, so the inner pair stays in the text. The
    // result is "a{b}", a terminator and the trailing "c": 4 + 1 + 1 = 6 bytes. The number written
    // before is replaced.
    ASSERT_EQ(SerialFromBracedText("{a{b}}c", s), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuffer()), s.GetLength()), std::string("a{b}\0c", 6));
    CSerial t;
    // Each group becomes one terminated string, which is why two plain reads get them back.
    ASSERT_EQ(SerialFromBracedText("{first}{second}", t), 1);
    std::string a, b;
    t >> a >> b;
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "second");
    CSerial u;
    u << uint8_t(9);
    EXPECT_EQ(SerialFromBracedText("{a", u), 0);
    EXPECT_EQ(u.GetLength(), 1u);  // unchanged
}

namespace {
struct Listener {
    // Points to the test's own vector, so calls from several listeners land in one list in the
    // order they happened.
    std::vector<std::string>* calls;
    std::string name;
    int32_t answer;
    int32_t On(void* arg) {
        calls->push_back(name + ":" + static_cast<const char*>(arg));
        // 1 lets InvokeAll go on to the next delegate; 0 stops it.
        return answer;
    }
    int32_t Other(void*) { return 1; }
};
}  // namespace

TEST(Utils, DelegateList) {
    std::vector<std::string> calls;
    Listener a{&calls, "a", 1}, b{&calls, "b", 0}, c{&calls, "c", 1};
    CDelegateList list;
    EXPECT_EQ(InvokeAll(const_cast<char*>("x"), list), 1);  // empty list
    AddUnique(CDelegate<Listener>(&a, &Listener::On), list);
    AddUnique(CDelegate<Listener>(&a, &Listener::On), list);     // same target: ignored
    AddUnique(CDelegate<Listener>(&a, &Listener::Other), list);  // other function: added
    AddUnique(CDelegate<Listener>(&b, &Listener::On), list);
    AddUnique(CDelegate<Listener>(&c, &Listener::On), list);
    EXPECT_EQ(Count(list), 4u);
    // Both functions of a answer 1, then b answers 0 and ends the run with that result. Other
    // records nothing, so a shows up once in calls.
    EXPECT_EQ(InvokeAll(const_cast<char*>("x"), list), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:x", "b:x"}));  // c never called
    Clear(list);
    EXPECT_EQ(Count(list), 0u);
}

TEST(Utils, PluginNames) {
    const std::string home = testsupport::ProgramFolder();
    // The .dll ending is dropped, the name lowered and wrapped as lib<name>.so; a name already in
    // that form stays as it is. One that holds a path gives an empty result.
    EXPECT_EQ(PluginPath("Frostid.dll"), home + "/libfrostid.so");
    EXPECT_EQ(PluginPath("libfrostid.so"), home + "/libfrostid.so");
    EXPECT_EQ(PluginPath("Velbin"), home + "/libvelbin.so");
    EXPECT_EQ(PluginPath("../evil.dll"), "");
    CString err;
    EXPECT_EQ(LoadPlugin("../evil.dll", &err), nullptr);
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_EQ(FreeModuleHandle(nullptr), 0);
}

TEST(Utils, FrostidBinding) {
    const std::string home = testsupport::ProgramFolder();
    const std::string target = home + "/libfrostid.so";
    std::string bytes;
    testsupport::LogCapture log;

    // Missing library: -2, reported; ids come from the fallback, unique and increasing.
    FrostidDll dll;
    // Runs before any library is copied to the target path; once one is there, this case can't be
    // reached.
    EXPECT_EQ(LoadFrostidDll(dll), -2);
    EXPECT_TRUE(log.Contains("libfrostid.so"));
    std::set<uint64_t> seen;
    uint64_t prev = 0;
    for (int i = 0; i < 1000; ++i) {
        uint64_t id = NextExecutionId(dll);
        // Starting from prev = 0, this also demands that the first id is not 0.
        EXPECT_GT(id, prev);
        prev = id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);

    // A library lacking SetObjectID: -1, the module stays loaded, nothing bound.
    ASSERT_TRUE(fsx::ReadFile(testsupport::BuildDir() + "/tests/plugins/partial/libfrostid.so", bytes));
    ASSERT_TRUE(fsx::WriteFileAtomic(target, bytes));
    FrostidDll partial;
    EXPECT_EQ(LoadFrostidDll(partial), -1);
    EXPECT_NE(partial.module, nullptr);
    EXPECT_EQ(partial.GetID, nullptr);
    // The failed load still left a module to its caller, so it must be freed even after -1.
    FreeFrostidDll(partial);
    EXPECT_EQ(partial.module, nullptr);

    // The reference library: bound, and its ids differ from call to call.
    ASSERT_TRUE(fsx::ReadFile(testsupport::BuildDir() + "/bin/libfrostid.so", bytes));
    ASSERT_TRUE(fsx::WriteFileAtomic(target, bytes));
    FrostidDll good;
    ASSERT_EQ(LoadFrostidDll(good), 0);
    good.SetSenderID(3);
    good.SetObjectID(4);
    uint64_t x = NextExecutionId(good), y = NextExecutionId(good);
    EXPECT_NE(x, y);
    // The sender id occupies the top 16 bits: with sender 3 the ids run from 3 << 48 to just below
    // 4 << 48. It has to be set before the ids are drawn.
    EXPECT_EQ(x >> 48, 3u);
    FreeFrostidDll(good);
}
