/*
 * Tests the workbook reader and the look-ups built on it. Workbooks come from two sources:
 * WriteWorkbook() makes proper ones from rows, while WriteParts() packs hand-written XML, so that
 * sizes, cell names and markup can be wrong. The look-up tests write a barcode table and a
 * software table, let CMesProjLoader follow a barcode or machine code through both into a CMESBase
 * record, and read the operator's messages from Ui. The last test puts scanner input in front of
 * that chain.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "XlsxFixture.h"
#include "integration/mes/MesProjLoader.h"
#include "integration/mes/Workbook.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/zip/ZipFixture.h"

using mestest::Rows;
using S = std::string;

namespace {

std::string Path(const char* name) { return fsx::Join(testsupport::ProgramFolder(), name); }

// Takes the operator's message boxes and the log lines of a look-up.
class Ui : public CLogMsg {
public:
    // Boxes and log lines are kept apart, because the tests check which of the two a message goes
    // to. Both only grow, so a test looks at back() or remembers the size beforehand.
    std::vector<std::string> boxes, lines;
    int MessageBoxV(unsigned, const char* format, va_list ap) override {
        CString t;
        t.FormatV(format, ap);
        boxes.push_back(t.str());
        return 1;
    }
    void LogV(int, const char* format, va_list ap) override {
        CString t;
        t.FormatV(format, ap);
        lines.push_back(t.str());
    }
};

}  // namespace

TEST(Workbook, ColumnNames) {
    // Keys are {column, row}, counted from 1. Letters work as base 26 without a zero: 28 = 1*26 +
    // 2 gives AB, and 702 = 26*26 + 26 gives ZZ. Column 703 would need a third letter and gives an
    // empty name.
    const std::map<std::pair<int, int>, const char*> cases = {
        {{1, 1}, "A1"}, {{26, 1}, "Z1"}, {{27, 1}, "AA1"}, {{28, 5}, "AB5"},
        {{52, 1}, "AZ1"}, {{53, 1}, "BA1"}, {{702, 3}, "ZZ3"}, {{703, 1}, ""}};
    for (const auto& [cr, name] : cases) EXPECT_EQ(name, ColumnRowToA1(cr.first, cr.second));
}

TEST(Workbook, CellTextsFromSharedAndInlineStrings) {
    // The empty variant in the last row writes no cell at all, which must read as an empty text
    // just like a position far outside the table.
    const Rows rows = {{S("软件编码"), S("File"), S("Sum")},
                       {S("SW1"), 12345.0, 1.5},
                       {S("SW2"), -7.0, 123456789012.0},
                       {S("x"), std::monostate{}, 0.1}};
    for (bool inl : {false, true}) {
        const std::string p = Path(inl ? "inline.xlsx" : "shared.xlsx");
        // The last argument adds a second sheet with another text in A1, so the check of cell (1,
        // 1) also shows that the first sheet is the one read.
        ASSERT_TRUE(mestest::WriteWorkbook(p, rows, inl, true));
        COptExcel x;
        ASSERT_TRUE(x.OpenWorkbook(p)) << x.LastError().GetString();
        EXPECT_EQ("软件编码", x.GetCellText(1, 1)) << inl;
        EXPECT_EQ("12345", x.GetCellText(2, 2));  // no ".0"
        EXPECT_EQ("1.5", x.GetCellText(3, 2));
        EXPECT_EQ("-7", x.GetCellText(2, 3));
        // Twelve digits must come out in full, without an exponent.
        EXPECT_EQ("123456789012", x.GetCellText(3, 3));
        EXPECT_EQ("0.1", x.GetCellText(3, 4));
        EXPECT_EQ("", x.GetCellText(2, 4));
        EXPECT_EQ("", x.GetCellText(9, 9));
    }
}

TEST(Workbook, FindCountsPartMatchesInOneColumn) {
    const std::string p = Path("find.xlsx");
    ASSERT_TRUE(mestest::WriteWorkbook(p, {{S("Head"), S("B")},
                                           {S("abc"), S("ABC")},
                                           {S("q"), S("zzABCzz")},
                                           {},
                                           {},
                                           {},
                                           {S("XABCY")},
                                           {S("ABC")},
                                           {S("headless")}}));
    COptExcel x;
    ASSERT_TRUE(x.OpenWorkbook(p));
    int row = 0, col = 0;
    // A8 matches as well, yet the result is 2: counting ends at the second match, which is enough
    // to tell a unique entry from a repeated one. row and col then hold that last match.
    EXPECT_EQ(2, x.FindInColumn("ABC", 1, &row, &col));  // A2 ("abc": case ignored), then A7
    EXPECT_EQ(7, row);
    EXPECT_EQ(1, col);
    EXPECT_EQ(1, x.FindInColumn("zzabc", 2, &row, &col));
    EXPECT_EQ(3, row);
    EXPECT_EQ(0, x.FindInColumn("zzabc", 1, &row, &col));  // only in another column
    EXPECT_EQ(0, x.FindInColumn("nothing", 1, &row, &col));
    // The top-left cell is searched last.
    EXPECT_EQ(2, x.FindInColumn("HEAD", 1, &row, &col));  // A9, then A1
    EXPECT_EQ(1, row);
}

TEST(Workbook, OpenFailures) {
    COptExcel x;
    EXPECT_FALSE(x.OpenWorkbook(Path("missing.xlsx")));
    const std::string xls = Path("old.xls");
    // Eight leading bytes and 504 zeros make 512 bytes.
    ASSERT_TRUE(fsx::WriteFileAtomic(xls, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')));
    EXPECT_FALSE(x.OpenWorkbook(xls));
    // The message has to name both the format that was found and the one that is needed.
    EXPECT_NE(x.LastError().Find(".xls"), -1);
    EXPECT_NE(x.LastError().Find(".xlsx"), -1);
    const std::string junk = Path("junk.xlsx");
    ASSERT_TRUE(fsx::WriteFileAtomic(junk, "not a zip"));
    EXPECT_FALSE(x.OpenWorkbook(junk));
}

namespace {

// A workbook of stored parts; `claims` makes the central directory declare another
// unpacked size for the parts it names.
std::string WriteParts(const char* name, const std::vector<std::pair<std::string, std::string>>& parts,
                       const std::map<std::string, uint32_t>& claims = {}) {
    std::vector<testsupport::ZipFixtureEntry> entries;
    for (const auto& [part, data] : parts) {
        testsupport::ZipFixtureEntry e;
        e.name = part;
        e.data = data;
        // Stored without compression, so a part's bytes stand in the archive as they are given.
        e.deflate = false;
        entries.push_back(e);
    }
    const std::string path = Path(name);
    std::string bytes = testsupport::ZipFixtureBytes(path + ".tmp", entries);
    for (const auto& [part, size] : claims) {
        // The local header (unpacked size at 22, name at 30) and the central one (at 24 and
        // 46) say the same, as a writer that lies would.
        for (const auto& [sig, sizeAt, nameAt] : {std::tuple<const char*, size_t, size_t>{"PK\x03\x04", 22, 30},
                                                  {"PK\x01\x02", 24, 46}}) {
            // Walks through every header with this signature, stepping over its four bytes after
            // each hit.
            for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
                // Compares only as many characters as the part's name has, so a longer name that
                // starts with it would match too.
                if (bytes.compare(at + nameAt, part.size(), part) != 0) continue;
                // Zip numbers are little-endian: 0x10000000 is written as 00 00 00 10. The packed
                // size stays true; only the unpacked one is changed.
                for (int i = 0; i < 4; ++i) bytes[at + sizeAt + i] = char(size >> (8 * i));
            }
        }
    }
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(fsx::WriteFileAtomic(path, bytes));
    return path;
}

// The row number is fixed at 1, whatever names the cells carry; a test that needs another row
// writes the whole sheet itself.
std::string Sheet(const std::string& cells) {
    return "<worksheet><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>";
}

}  // namespace

// A part that claims a huge unpacked size is refused before anything is allocated for it,
// with a message that says so; the open fails rather than going on without the part.
TEST(Workbook, AnOversizedPartIsRefused) {
    const std::string sheet = Sheet("<c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c>");
    // Each part takes its turn at lying, so both the optional shared strings and the sheet itself
    // are covered.
    for (const char* part : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
        SCOPED_TRACE(part);
        // 0x10000000 bytes are 256 MiB, claimed for a part that really holds a few characters.
        const std::string p = WriteParts("big.xlsx", {{"xl/sharedStrings.xml", "<sst/>"}, {"xl/worksheets/sheet1.xml", sheet}},
                                         {{part, 0x10000000u}});
        COptExcel x;
        EXPECT_FALSE(x.OpenWorkbook(p));
        EXPECT_NE(x.LastError().Find("refused"), -1) << x.LastError().GetString();
        // The message must name the part, so the operator can tell which one was refused.
        EXPECT_NE(x.LastError().Find(part), -1) << x.LastError().GetString();
    }
    // The same parts with their true sizes open.
    COptExcel x;
    EXPECT_TRUE(x.OpenWorkbook(WriteParts("small.xlsx", {{"xl/sharedStrings.xml", "<sst/>"},
                                                         {"xl/worksheets/sheet1.xml", sheet}})))
        << x.LastError().GetString();
    EXPECT_EQ("x", x.GetCellText(1, 1));
}

// Cell names past the last column or row a worksheet can have are refused; they used to
// wrap round (AATYHWUT1 read as B1) and put data where the file does not show it.
TEST(Workbook, CellNamesPastTheSheetAreRefused) {
    // XFE is column 16385 and 1048577 a row number, each one past the limit. The others overflow:
    // AATYHWUT counts to 8589934594, which is 2 * 2^32 + 2 and so becomes column 2 in 32 bits.
    const char* names[] = {"AATYHWUT1", "XFE1", "A1048577", "A99999999999", "ZZZZZZZZZZZZZZZZ1"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        COptExcel x;
        const std::string sheet = Sheet(std::string("<c r=\"") + n + "\" t=\"inlineStr\"><is><t>bad</t></is></c>");
        EXPECT_FALSE(x.OpenWorkbook(WriteParts("cells.xlsx", {{"xl/worksheets/sheet1.xml", sheet}})));
        EXPECT_NE(x.LastError().Find("past the last row or column"), -1) << x.LastError().GetString();
        // Column 2, row 1 is B1, the cell the first name used to wrap to.
        EXPECT_EQ("", x.GetCellText(2, 1));
    }
    // The last cell of a sheet is still a cell.
    COptExcel x;
    // XFD is 24*676 + 6*26 + 4 = 16384, the last column. Sheet() does not serve here because it
    // always writes row 1.
    const std::string sheet = "<worksheet><sheetData><row r=\"1048576\"><c r=\"XFD1048576\" t=\"inlineStr\">"
                              "<is><t>end</t></is></c></row></sheetData></worksheet>";
    ASSERT_TRUE(x.OpenWorkbook(WriteParts("last.xlsx", {{"xl/worksheets/sheet1.xml", sheet}})))
        << x.LastError().GetString();
    EXPECT_EQ("end", x.GetCellText(16384, 1048576));
}

// Broken XML in a part (a lead byte of a multi-byte character right before the end used
// to make the old parser read past the text) is no readable worksheet.
TEST(Workbook, BrokenXmlPartsAreNoWorksheet) {
    // Text cut off inside an attribute, elements left open, a lone opening bracket and an empty
    // part.
    const std::string inputs[] = {std::string("<a b=\"\xDD", 7), "<worksheet><sheetData><row>", "\xEF\xBB\xBF<", ""};
    for (const std::string& xml : inputs) {
        COptExcel x;
        EXPECT_FALSE(x.OpenWorkbook(WriteParts("broken.xlsx", {{"xl/worksheets/sheet1.xml", xml}}))) << xml;
        // The sheet is the one part that cannot be done without, so here broken XML fails the
        // open.
        EXPECT_NE(x.LastError().Find("no readable worksheet"), -1) << x.LastError().GetString();
        // As shared strings or workbook part they are skipped like any unreadable part.
        EXPECT_TRUE(x.OpenWorkbook(WriteParts("broken2.xlsx", {{"xl/workbook.xml", xml},
                                                               {"xl/sharedStrings.xml", xml},
                                                               {"xl/worksheets/sheet1.xml", Sheet("")}})))
            << x.LastError().GetString();
    }
}

// --- Look-ups ---------------------------------------------------------------------------

namespace {

// Writes both tables and points the settings of both loader kinds at the same two files, so one
// set of rows serves either kind. The settings must outlive the loader built on them.
struct Tables {
    GlbSetting settings;
    Tables(const Rows& barcode, const Rows& soft) {
        settings.BarCodeTable = Path("bar.xlsx");
        settings.SoftCodeTable = Path("soft.xlsx");
        settings.AmbrelBarCode = settings.BarCodeTable;
        settings.AmbrelSoftCode = settings.SoftCodeTable;
        // EXPECT, since an ASSERT cannot be used in a constructor.
        EXPECT_TRUE(mestest::WriteWorkbook(settings.BarCodeTable.str(), barcode));
        EXPECT_TRUE(mestest::WriteWorkbook(settings.SoftCodeTable.str(), soft));
    }
};

// The columns are machine code, barcode feature and software code. M200 has a number as software
// code, to test matching a number cell with a text. M300 and DUP01 stand in two rows on purpose,
// to give an ambiguous look-up.
const Rows kBarcode = {{S("整机编码"), S("条形码特征"), S("软件编码")},
                       {S("M100"), S("ABCDE"), S("SW1")},
                       {S("M200"), S("12345"), 777.0},
                       {S("M300"), S("DUP01"), S("SW1")},
                       {S("M300"), S("DUP01"), S("SW2")}};
// Leaves out SW2 and SW9; the tests use SW9 as the code that is not found.
const Rows kSoft = {{S("软件编码"), S("工程文件"), S("校验码")},
                    {S("SW1"), S("one.kxp"), S("1A2BH")},
                    {777.0, S("seven.kxp"), S("77H")}};

}  // namespace

TEST(MesProjLoader, ExcelBarcodeResolvesThroughBothTables) {
    Tables t(kBarcode, kSoft);
    CMESBase rec;
    Ui ui;
    CMesProjLoader loader(CMesProjLoader::Kind::ExcelMes, rec, t.settings, ui);
    // The first five of the 15 characters are the feature: ABCDE leads to M100 and SW1, and SW1 in
    // the second table to one.kxp.
    EXPECT_EQ(0, loader.ResolveBarcode("ABCDEKLMNPQRSTU", ""));
    EXPECT_EQ("M100", rec.ExcelMachineCode);
    EXPECT_EQ("ABCDE", rec.ExcelBarcodeFeature);
    EXPECT_EQ("SW1", rec.ExcelSoftCode);
    EXPECT_EQ("one.kxp", rec.ExcelProjFile);
    EXPECT_EQ("1A2BH", rec.ExcelChecksum);
    // The loader's kind decides which set of fields is filled; the other set stays empty.
    EXPECT_TRUE(rec.AmbrelMachineCode.IsEmpty());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(MesProjLoader, AmbrelFeatureAndNumericSoftCode) {
    Tables t(kBarcode, kSoft);
    CMESBase rec;
    Ui ui;
    CMesProjLoader loader(CMesProjLoader::Kind::Ambrel, rec, t.settings, ui);
    // This kind takes the feature from characters 7 to 11, here 12345, which leads to M200, then
    // 777, then seven.kxp.
    EXPECT_EQ(0, loader.ResolveBarcode("XXXXXX12345YYYYYYYYYYY", ""));
    EXPECT_EQ("M200", rec.AmbrelMachineCode);
    EXPECT_EQ("777", rec.AmbrelSoftCode);  // a number cell reads without ".0"
    EXPECT_EQ("seven.kxp", rec.AmbrelProjFile);
    EXPECT_EQ("77H", rec.AmbrelChecksum);
}

TEST(MesProjLoader, BarcodeLengths) {
    struct Case {
        CMesProjLoader::Kind kind;
        const char* barcode;
        bool ok;
        const char* feature;
    };
    // The length must fit exactly: 15 characters pass for ExcelMes while 14 and 16 fail, and for
    // Ambrel one character less is enough to fail.
    const Case cases[] = {
        {CMesProjLoader::Kind::ExcelMes, "ABCDEKLMNPQRSTU", true, "ABCDE"},
        {CMesProjLoader::Kind::ExcelMes, "ABCDEKLMNPQRST", false, ""},
        {CMesProjLoader::Kind::ExcelMes, "ABCDEKLMNPQRSTUV", false, ""},
        {CMesProjLoader::Kind::Ambrel, "XXXXXX12345YYYYYYYYYYY", true, "12345"},
        {CMesProjLoader::Kind::Ambrel, "XXXXXX12345YYYYYYYYYY", false, ""},
    };
    Tables t(kBarcode, kSoft);
    for (const Case& c : cases) {
        CString f;
        EXPECT_EQ(c.ok, CMesProjLoader::BarcodeFeature(c.kind, c.barcode, f)) << c.barcode;
        if (c.ok) {
            EXPECT_EQ(c.feature, f);
        }
        CMESBase rec;
        Ui ui;
        CMesProjLoader loader(c.kind, rec, t.settings, ui);
        if (!c.ok) {
            // M100 would resolve by itself, so the empty machine code afterwards shows that it was
            // not looked up.
            EXPECT_EQ(-38, loader.ResolveBarcode(c.barcode, "M100"));  // stops before the machine code
            ASSERT_EQ(1u, ui.boxes.size());
            EXPECT_EQ(std::string("不能识别条形码") + c.barcode, ui.boxes[0]);
            EXPECT_TRUE(rec.ExcelMachineCode.IsEmpty());
        }
    }
}

TEST(MesProjLoader, FailuresAndMessages) {
    Tables t(kBarcode, kSoft);
    CMESBase rec;
    Ui ui;
    CMesProjLoader loader(CMesProjLoader::Kind::ExcelMes, rec, t.settings, ui);
    // 156 stands for no match, several matches and a wrong header alike; only the box text tells
    // them apart.
    EXPECT_EQ(156, loader.LookupMachineCode("M300"));
    EXPECT_EQ("找到多条整机编码为M300对应的记录，请确认", ui.boxes.back());
    EXPECT_EQ(156, loader.LookupBarcodeFeature("DUP01"));
    EXPECT_EQ(156, loader.LookupSoftCode("SW9"));
    EXPECT_EQ("找不到软件编码为SW9对应的记录", ui.boxes.back());

    CMesProjLoader ambrel(CMesProjLoader::Kind::Ambrel, rec, t.settings, ui);
    // For this kind a feature that is not found also tells the operator that nothing needs to be
    // programmed.
    EXPECT_EQ(156, ambrel.LookupBarcodeFeature("ZZZZZ"));
    EXPECT_EQ("找不到条形码特征为ZZZZZ对应的记录,不需要烧录", ui.boxes.back());

    // A failed barcode does not stop the machine code; its results are kept.
    EXPECT_EQ(0, loader.ResolveBarcode("ZZZZZKLMNPQRSTU", "M100"));
    // These come from the machine code look-up, which ran although the feature ZZZZZ was not in
    // the table.
    EXPECT_EQ("M100", rec.ExcelMachineCode);
    EXPECT_EQ("one.kxp", rec.ExcelProjFile);

    int success = -1;
    // Earlier failures have left boxes behind, so the first box from Submit is found at this
    // index.
    const size_t before = ui.boxes.size();
    EXPECT_FALSE(loader.Submit("", "", success));
    EXPECT_EQ("条形码和整机编码不能同时为空", ui.boxes.at(before));
    // The return value only says that there was something to look up. Whether it worked is in
    // success: 0 for the ambiguous M300, 1 for M200.
    EXPECT_TRUE(loader.Submit("", "M300", success));
    EXPECT_EQ(0, success);
    EXPECT_TRUE(loader.Submit("", "M200", success));
    EXPECT_EQ(1, success);
}

TEST(MesProjLoader, BadHeaderAndMissingWorkbook) {
    // Changes copies, because the other tests share the constant rows.
    Rows badBar = kBarcode;
    badBar[0][1] = S("Feature");
    badBar[0][0] = S("Machine");
    Rows badSoft = kSoft;
    badSoft[0][0] = S("Soft");
    Tables t(badBar, badSoft);
    CMESBase rec;
    Ui ui;
    CMesProjLoader loader(CMesProjLoader::Kind::ExcelMes, rec, t.settings, ui);
    EXPECT_EQ(156, loader.LookupBarcodeFeature("ABCDE"));
    EXPECT_EQ(156, loader.LookupMachineCode("M100"));
    EXPECT_EQ("A1单元格必须为整机编码", ui.boxes.back());
    EXPECT_EQ(156, loader.LookupSoftCode("SW1"));
    EXPECT_EQ("A1单元格必须为软件编码", ui.boxes.back());
    EXPECT_TRUE(rec.ExcelMachineCode.IsEmpty());

    // The loader already exists and still sees the new path, so it works on this settings object
    // and not on a copy taken when it was built.
    t.settings.BarCodeTable = Path("gone.xlsx");
    // A workbook that cannot be opened has its own code, 240, and its message goes to the log.
    EXPECT_EQ(240, loader.LookupMachineCode("M100"));
    EXPECT_EQ("Open excel failed: " + Path("gone.xlsx"), ui.lines.at(0));
}

TEST(MesProjLoader, ScanFillsTheFocusedFieldAndRunsOk) {
    Tables t(kBarcode, kSoft);
    CMESBase rec;
    Ui ui;
    CMesProjLoader loader(CMesProjLoader::Kind::Ambrel, rec, t.settings, ui);
    int success = -1, oks = 0;
    // The callback runs within OnScannerData once the focused field is filled, so it already reads
    // the new text. It refers to input itself, which is fine because it is not called during
    // construction.
    CAmbrelScanInput input(ui, [&] {
        ++oks;
        loader.Submit(input.barcode, input.machineCode, success);
    });
    // The focus alone decides which field the scan goes into; the scanned data does not say what
    // it is.
    input.focus = CAmbrelScanInput::Focus::MachineCode;
    input.OnScannerData(1, CString(MakeScanDataXml("M200")));
    EXPECT_EQ("M200", input.machineCode);
    EXPECT_TRUE(input.barcode.IsEmpty());
    EXPECT_EQ(1, oks);
    EXPECT_EQ(1, success);
    EXPECT_EQ("seven.kxp", rec.AmbrelProjFile);
    EXPECT_EQ("扫描得到的整机编码为:M200", ui.lines.back());
    input.focus = CAmbrelScanInput::Focus::Barcode;
    input.OnScannerData(1, CString(MakeScanDataXml("short")));
    EXPECT_EQ("short", input.barcode);
    EXPECT_EQ(2, oks);
    // The machine code M200 would resolve, but a barcode of the wrong length ends the look-up
    // before it is tried.
    EXPECT_EQ(0, success);  // a 5-character barcode is not an Ambrel barcode

    rec.MESType = "Ambrel";
    // MESType chooses which set of the record's fields is listed; index 3 is the project file.
    EXPECT_EQ("seven.kxp", MESRecordFields(rec)[3]);
    rec.MESType = "Standard MES";
    EXPECT_TRUE(MESRecordFields(rec)[0].IsEmpty());
}
