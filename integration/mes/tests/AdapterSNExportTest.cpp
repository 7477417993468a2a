// The adapter serial-number export: which rows it fills, what it keeps, and how it fails.
#include <gtest/gtest.h>

#include "integration/mes/AdapterSNExport.h"
#include "integration/mes/Workbook.h"
#include "integration/mes/tests/XlsxFixture.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

// The workbooks lie in the program folder, so each test uses a file name of its own to keep clear
// of the others.
std::string BookPath(const char* name) { return fsx::Join(testsupport::ProgramFolder(), name); }

TEST(AdapterSNExport, FillsTheFirstRowsWithoutModelOrSerialAndKeepsTheRest) {
    using mestest::Cell;
    const std::string path = BookPath("fill.xlsx");
    // Row 1: model only; row 2: nothing in D or E but a note in C; row 3: serial only.
    ASSERT_TRUE(mestest::WriteWorkbook(path, {{std::string("Date"), Cell(), Cell(), std::string("Model"), std::string("SN")},
                                              {Cell(), Cell(), Cell(), std::string("QFN")},
                                              {Cell(), Cell(), std::string("note"), Cell(), Cell()},
                                              {Cell(), Cell(), Cell(), Cell(), std::string("0000000000000001")},
                                              {1.5}}));
    // Two serial numbers meet five rows. Sheet rows 1 and 2 have a model in D and row 4 has a
    // serial number in E, so these are passed over; row 3 takes the first number and row 5 the
    // second. The note in C3 doesn't make row 3 count as used.
    const AdapterExportResult r = ExportAdapterSNs(path.c_str(), "TSOP48", "2026/12/17", {"00000000000000AA", "00000000000000BB"});
    EXPECT_EQ(r.Ok, 1);
    EXPECT_TRUE(r.Messages.empty());
    // FirstRow counts from 0 while GetCellText() takes (column, row) from 1, so 2 here is sheet
    // row 3 below.
    EXPECT_EQ(r.FirstRow, 2);
    COptExcel book;
    ASSERT_TRUE(book.OpenWorkbook(path.c_str())) << book.LastError().GetString();
    EXPECT_EQ(book.GetCellText(2, 3), "2026/12/17");
    EXPECT_EQ(book.GetCellText(3, 3), "note");
    EXPECT_EQ(book.GetCellText(4, 3), "TSOP48");
    EXPECT_EQ(book.GetCellText(5, 3), "00000000000000AA");
    EXPECT_EQ(book.GetCellText(5, 4), "0000000000000001");
    EXPECT_EQ(book.GetCellText(5, 5), "00000000000000BB");   // row 4 (0-based) was the one after
    // Row 5 already had a number in A. It has to survive the filling of the same row, and it comes
    // back as the text "1.5".
    EXPECT_EQ(book.GetCellText(1, 5), "1.5");
    EXPECT_EQ(book.GetCellText(4, 1), "Model");
}

TEST(AdapterSNExport, AMissingWorkbookIsSaidAndNothingIsMade) {
    const std::string path = BookPath("missing.xlsx");
    const AdapterExportResult r = ExportAdapterSNs(path.c_str(), "M", "2026/1/1", {"0000000000000001"});
    EXPECT_EQ(r.Ok, 0);
    EXPECT_EQ(r.Messages, std::vector<std::string>{"打开excel表格失败"});
    // The export works only on a workbook that is already there; a wrong path must not leave a new
    // file behind.
    EXPECT_FALSE(fsx::Exists(path));
}

TEST(AdapterSNExport, NoSerialNumbersStillSavesTheWorkbook) {
    const std::string path = BookPath("empty.xlsx");
    ASSERT_TRUE(mestest::WriteWorkbook(path, {{std::string("a")}}));
    const AdapterExportResult r = ExportAdapterSNs(path.c_str(), "M", "2026/1/1", {});
    // An empty list counts as success, and the workbook must still open with its old cell
    // afterwards.
    EXPECT_EQ(r.Ok, 1);
    COptExcel book;
    ASSERT_TRUE(book.OpenWorkbook(path.c_str()));
    EXPECT_EQ(book.GetCellText(1, 1), "a");
}

}  // namespace
