/*
 * Checks how chip data is turned into byte streams and back, and how the files that belong to a
 * chip are tracked and deleted. The expected bytes are put together by hand from Z and U32, so a
 * layout change shows up even if writer and reader change in step. SampleChip and SampleStream
 * describe the same record and have to be changed together. Several tests cut or replace the end
 * of those bytes and so depend on the order and width of the last fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipData.h"
#include "project/ReportProjectInfo.h"
#include "tests/support/TestSupport.h"

namespace {

// The length is passed explicitly because the stream holds NUL bytes, at which a plain C string
// would end.
std::string Bytes(const CSerial& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

// Lowest byte first, whatever the byte order of the host: 0x1234 gives 34 12 00 00.
std::string U32(uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

// The terminator is added as a char; appending the literal "\0" as a C string would add nothing.
std::string Z(const char* s) { return std::string(s) + '\0'; }

// Also sets fields that the stream does not carry, such as the chip id 77, the second adapter, the
// sector size and the help file, so that a test can tell them from the fields that are carried.
// The high size word keeps its default.
ChipInfo SampleChip() {
    ChipInfo c;
    c.nChipID = 77;
    c.strChipName = "KX25Q64";
    c.strChipType = "SPI NOR";
    c.strPackage = "SOP8";
    c.strManufacture = "Acme";
    c.strAdapter = "AD-SOP8";
    c.strAdapter2 = "AD2";
    c.strChipInfo = "64 Mbit";
    c.strBuffInfo = "main";
    c.nBuffSize = 0x800000;
    c.nVersion = 3;
    c.nOpCfgMask = CHIPOP_READ | CHIPOP_PROGRAM | CHIPOP_SNALLOWED;
    c.nDevID = 0x1234;
    c.nDrvParam = 9;
    c.strAlgoFile = "spinor.ko";
    c.strFPGAFile = "f1.bin";
    c.strAppFile = "app.bin";
    c.strFPGAFileG8 = "f8.bin";
    c.nProgType = 1;
    c.nAdapterValue = 5;
    c.nSectorSize = 4096;
    c.strHelpFile = "help.pdf";
    return c;
}

// The chip record stream, item by item, for the sample chip.
std::string SampleStream(uint32_t high) {
    // The high size word comes last and takes four bytes; OlderStreamWithoutHighWordKeepsIt relies
    // on this when it cuts the stream there.
    return Z("KX25Q64") + Z("SPI NOR") + Z("SOP8") + Z("Acme") + Z("AD-SOP8") + Z("64 Mbit") +
           Z("main") + U32(0x800000) + U32(3) + U32(CHIPOP_READ | CHIPOP_PROGRAM | CHIPOP_SNALLOWED) +
           U32(0x1234) + U32(9) + Z("spinor.ko") + Z("f1.bin") + Z("app.bin") + Z("f8.bin") +
           U32(1) + U32(5) + U32(high);
}

// Joins the four texts with bars, so that one comparison checks both their values and the order in
// which they were handed over.
class RecordingReport : public IReportProjectInfo {
public:
    void SetChipTexts(const char* maker, const char* chip, const char* package, const char* adapter) override {
        texts = std::string(maker) + "|" + chip + "|" + package + "|" + adapter;
    }
    std::string texts;
};

}  // namespace

TEST(ChipInfo, StreamLayoutAndBuffSizeWords) {
    ChipInfo c = SampleChip();
    CSerial s;
    s << uint32_t(0xDEAD);  // the stream is emptied first
    EXPECT_EQ(c.Serialize(s), 1);
    EXPECT_EQ(Bytes(s), SampleStream(0));  // a database record has no high word: 0

    // The 64-bit size is split into two words: 0x123456789 gives the high word 1 and the low word
    // 0x23456789.
    c.SetBuffSize(0x123456789ull);
    EXPECT_EQ(c.nBuffSize, 0x23456789u);
    EXPECT_EQ(c.nBuffSizeHigh, 1u);
    EXPECT_EQ(c.GetBuffSize(), 0x123456789ull);
}

TEST(ChipInfo, ReadKeepsFieldsOutsideTheStream) {
    ChipInfo src = SampleChip();
    src.nBuffSizeHigh = 2;
    CSerial s;
    src.Serialize(s);

    ChipInfo dst;
    // These values differ from those of the sample, so a read that touched the fields would be
    // noticed.
    dst.nChipID = 5;
    dst.strAdapter3 = "third";
    dst.strModifyInfo = "mod";
    dst.nDebug = 1;
    EXPECT_EQ(dst.Deserialize(s), 1);
    EXPECT_EQ(s.GetLength(), 0u);

    // The expected record is the source with the fields outside the stream put back to what dst
    // held: the values set above, and the defaults for the second adapter, the sector size and the
    // help file.
    ChipInfo want = src;
    want.nChipID = 5;
    want.strAdapter2 = "";
    want.strAdapter3 = "third";
    want.strModifyInfo = "mod";
    want.nDebug = 1;
    want.nSectorSize = 0;
    want.strHelpFile = "";
    EXPECT_EQ(dst, want);
}

TEST(ChipInfo, OlderStreamWithoutHighWordKeepsIt) {
    std::string bytes = SampleStream(0);
    bytes.resize(bytes.size() - 4);  // ends after the adapter value
    CSerial s;
    s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
    ChipInfo c;
    // 7 is neither the default nor a value in the stream, so finding it afterwards means the
    // missing word was not replaced by 0.
    c.nBuffSizeHigh = 7;
    EXPECT_EQ(c.Deserialize(s), 1);
    EXPECT_EQ(c.nAdapterValue, 5);
    EXPECT_EQ(c.nBuffSizeHigh, 7u);
}

TEST(ChipInfo, ShortStreamThrows) {
    testsupport::LogCapture log;
    std::string bytes = SampleStream(0);
    // The stream ends in three numbers of four bytes: program type, adapter value and high word.
    // Taking 10 of these 12 bytes away leaves two bytes of the program type.
    bytes.resize(bytes.size() - 10);  // cut inside the program type
    CSerial s;
    s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
    ChipInfo c;
    EXPECT_THROW(c.Deserialize(s), CNVException);
}

TEST(ChipInfo, TextWithoutItsNulFailsTheRecord) {
    // A text that runs to the end of the stream must not leave the fields after it to be
    // read out of its own bytes.
    std::string lastText = SampleStream(0);
    // The explicit length 7 makes the NUL part of the search text, so the match is the whole name
    // with its terminator.
    const size_t at = lastText.find(std::string("f8.bin\0", 7));
    ASSERT_NE(at, std::string::npos);
    // Keeps "f8.bi" and adds eight bytes that are not 0, so the text runs for 13 bytes to the end
    // of the stream. Read without a limit, those bytes could pass for the numbers that should
    // follow.
    lastText = lastText.substr(0, at + 5) + "\x01\x02\x03\x04\x05\x06\x07\x08";
    const struct { const char* what; std::string bytes; } cases[] = {
        {"no NUL at all", std::string(200, 'A')},
        {"the gang-8 FPGA name runs to the end", lastText},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        CSerial s;
        s.SerialInBuff(uint32_t(c.bytes.size()), c.bytes.data());
        // The record starts out filled, so a field that was emptied or overwritten before the
        // exception makes the comparison fail.
        ChipInfo chip = SampleChip();
        EXPECT_THROW(chip.Deserialize(s), CNVException) << c.what;
        EXPECT_EQ(chip, SampleChip()) << c.what;  // nothing of the record is taken
    }
}

TEST(ChipInfo, ServerStreamAndSelectedLine) {
    ChipInfo c = SampleChip();
    CSerial s;
    s << uint8_t(0xAA);  // appended after what is there
    EXPECT_EQ(ChipInfo::SerializeForServer(s, c), 0);
    // The server order differs from the record stream: the adapter and maker come before the type
    // and package, and no numbers follow.
    EXPECT_EQ(Bytes(s), "\xAA" + Z("KX25Q64") + Z("AD-SOP8") + Z("Acme") + Z("SPI NOR") + Z("SOP8"));

    testsupport::LogCapture log;
    CLogMsg logger;
    ChipInfo::LogSelected(c, logger);
    EXPECT_TRUE(log.Contains("Selected device : Acme KX25Q64 [AD-SOP8]"));
}

TEST(ChipData, ReadHandsChipTextsToTheReport) {
    RecordingReport report;
    SetReportProjectInfo(&report);
    CSerial s;
    SampleChip().Serialize(s);
    CChipData data;
    EXPECT_EQ(data.Deserialize(s), 1);
    // The report is a local object behind a globally set pointer, so it has to be unregistered
    // before the test returns.
    SetReportProjectInfo(nullptr);
    EXPECT_EQ(report.texts, "Acme|KX25Q64|SOP8|AD-SOP8");
    EXPECT_EQ(data.m_ChipInfo.strAlgoFile, "spinor.ko");
}

TEST(ChipCfgFiles, KindsOutsideTheRange) {
    CChipCfgFiles f;
    // Storing and reading treat an unknown kind differently: SetFile puts it in the application
    // slot, while GetFile gives an empty name.
    EXPECT_EQ(f.SetFile("a.bin", 7), 1);
    EXPECT_EQ(f.GetFile(CHIPFILE_APP), "a.bin");
    EXPECT_EQ(f.GetFile(7), "");
    EXPECT_EQ(f.GetFile(-1), "");
    f.SetFile("d.ko", CHIPFILE_DRIVER);
    EXPECT_EQ(f.GetFile(CHIPFILE_DRIVER), "d.ko");
}

TEST(ChipCfgFiles, ClearDeletesOnlyExtractedFiles) {
    std::string dir = fsx::ProcessTempFolder();
    std::string bin = fsx::Join(fsx::ProgramFolder(), "bin");
    ASSERT_TRUE(fsx::MakeDirs(bin));
    // Files of the programmer software: pointed to, never deleted, wherever they lie
    // (a "tmp" in the path does not make them ours).
    std::string own = fsx::Join(bin, "drv.ko");
    // Lies in the same temporary folder as the extracted files but is set without the extracted
    // flag, so the flag and not the folder decides what Clear deletes.
    std::string otherTmp = fsx::Join(dir, "kept.bin");
    ASSERT_TRUE(fsx::WriteFileAtomic(own, "x"));
    ASSERT_TRUE(fsx::WriteFileAtomic(otherTmp, "x"));
    // Files this object extracted.
    std::string app = fsx::Join(dir, "app.bin");
    std::string fpga = fsx::Join(dir, "fpga.bin");
    ASSERT_TRUE(fsx::WriteFileAtomic(fpga, "x"));

    CChipCfgFiles f;
    f.SetFile(own.c_str(), CHIPFILE_DRIVER);
    f.SetFile(otherTmp.c_str(), CHIPFILE_FPGA_G8);
    // The third argument marks the file as extracted, which hands its deletion to Clear.
    f.SetFile(fpga.c_str(), CHIPFILE_FPGA, true);
    // The path must be set before SaveTmpFile, which writes to the name stored for the kind. A
    // successful save also marks the file as extracted.
    f.SetFile(app.c_str(), CHIPFILE_APP);
    CSerial s;
    s << uint8_t(1);
    ASSERT_EQ(f.SaveTmpFile(CHIPFILE_APP, s), 0);
    EXPECT_TRUE(f.IsExtracted(CHIPFILE_APP));
    EXPECT_TRUE(fsx::Exists(app));

    EXPECT_EQ(f.Clear(), 1);
    EXPECT_FALSE(fsx::Exists(app));
    EXPECT_FALSE(fsx::Exists(fpga));
    EXPECT_TRUE(fsx::Exists(own));
    EXPECT_TRUE(fsx::Exists(otherTmp));
    for (int k = 0; k < CHIPFILE_COUNT; ++k) {
        EXPECT_EQ(f.GetFile(k), "");
        EXPECT_FALSE(f.IsExtracted(k));
    }
    EXPECT_EQ(f.Clear(), 1);  // nothing left to delete
}

TEST(ChipCfgFiles, SaveTmpFileWritesUnreadBytes) {
    std::string path = fsx::Join(fsx::ProcessTempFolder(), "drv.ko");
    // The old content has 27 bytes and the new one 4, so a file that was not truncated would show
    // a leftover tail.
    ASSERT_TRUE(fsx::WriteFileAtomic(path, "an older and longer content"));
    CChipCfgFiles f;
    f.SetFile(path.c_str(), CHIPFILE_DRIVER);
    CSerial s;
    s << uint8_t(9) << uint32_t(0x04030201);
    // Moves the read position past the 9, so only the four bytes of the number are left to be
    // written, lowest byte first.
    uint8_t skip;
    s >> skip;
    EXPECT_EQ(f.SaveTmpFile(CHIPFILE_DRIVER, s), 0);
    std::string got;
    ASSERT_TRUE(fsx::ReadFile(path, got));
    EXPECT_EQ(got, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(f.SaveTmpFile(9, s), 0);  // no such kind: nothing written
}

TEST(ChipCfgFiles, SaveTmpFileThatCannotBeCreated) {
    testsupport::LogCapture log;
    // The folder in this path is never made, so creating the file fails.
    std::string path = fsx::Join(fsx::ProcessTempFolder(), "missing-dir/drv.ko");
    CChipCfgFiles f;
    f.SetFile(path.c_str(), CHIPFILE_DRIVER);
    CSerial s;
    s << uint8_t(1);
    EXPECT_EQ(f.SaveTmpFile(CHIPFILE_DRIVER, s), 236);
    EXPECT_TRUE(log.Contains("SaveTmp File Error Name=" + path + ", ErrMsg=No such file or directory"));
    EXPECT_FALSE(f.IsExtracted(CHIPFILE_DRIVER));
}

TEST(CreatePara, RoundTripAndLayout) {
    CreatePara p;
    p.strChipName = "KX25Q64";
    p.strAdapter = "AD-SOP8";
    p.nQuantity = 100;
    p.strFuncMode = "Program";
    p.strTargetFile = "img.bin";
    p.Params = {{"Group", "{Speed}{Fast}"}, {"G2", "{A}{1}"}};
    CSerial s;
    s << uint8_t(1);
    ASSERT_EQ(p.Serialize(s), 0);
    EXPECT_EQ(Bytes(s), Z("KX25Q64") + Z("AD-SOP8") + U32(100) + Z("Program") + Z("img.bin") + U32(2) +
                            Z("Group") + Z("{Speed}{Fast}") + Z("G2") + Z("{A}{1}"));

    CreatePara q;
    q.Params = {{"old", "pair"}};  // pairs are appended
    ASSERT_EQ(q.Deserialize(s), 0);
    EXPECT_EQ(q.strChipName, "KX25Q64");
    EXPECT_EQ(q.strTargetFile, "img.bin");
    EXPECT_EQ(q.nQuantity, 100u);
    // One old pair and two read ones make three, so index 2 is the last pair of the stream.
    ASSERT_EQ(q.Params.size(), 3u);
    EXPECT_EQ(q.Params[2].second, "{A}{1}");

    q.Clear();
    EXPECT_EQ(q.strFuncMode, "");
    EXPECT_EQ(q.nQuantity, 0u);
    EXPECT_TRUE(q.Params.empty());
}

TEST(CreatePara, ZeroPairsKeepTheList) {
    CSerial s;
    CreatePara().Serialize(s);
    CreatePara q;
    q.Params = {{"a", "b"}};
    ASSERT_EQ(q.Deserialize(s), 0);
    EXPECT_EQ(q.Params.size(), 1u);
}

TEST(CreatePara, MalformedStreamsAreRefusedWhole) {
    testsupport::LogCapture log;
    CreatePara full;
    full.strChipName = "C";
    full.Params = {{"g", "{n}{v}"}};
    CSerial good;
    full.Serialize(good);
    std::string bytes = Bytes(good);

    struct Case { const char* what; std::string data; };
    // Holds all that comes before the pair count, so the cases below can add a count and damage
    // only the pairs.
    std::string head = Z("C") + Z("") + U32(0) + Z("") + Z("");
    Case cases[] = {
        {"empty", ""},
        {"cut in the quantity", Z("C") + Z("") + "\x01"},
        {"pair count without pairs", head + U32(0xFFFFFFFF)},
        {"second text of a pair missing", head + U32(1) + Z("g")},
        {"text without terminator", head + U32(1) + Z("g") + "{n}"},
        {"cut by one byte", bytes.substr(0, bytes.size() - 1)},
    };
    for (const Case& c : cases) {
        CSerial s;
        // The empty case leaves the stream untouched instead of adding zero bytes.
        if (!c.data.empty()) s.SerialInBuff(uint32_t(c.data.size()), c.data.data());
        CreatePara q;
        // Reading has to finish before anything is stored: the old name must survive, and a pair
        // must not be kept when a later part is bad.
        q.strChipName = "before";
        EXPECT_EQ(q.Deserialize(s), -38) << c.what;
        EXPECT_EQ(q.strChipName, "before") << c.what;
        EXPECT_TRUE(q.Params.empty()) << c.what;
    }
}
