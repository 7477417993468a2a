// The file-import model: properties, the MULTIFILESINFO/FILEINFO tags, the text, HTML and
// JSON forms (golden) and the loaded-range recorder in a real chip buffer.
#include <gtest/gtest.h>
#include <json/json.h>

#include "project/imports/FileImport.h"
#include "project/tests/ImportTestUtil.h"

using namespace importtest;
using testsupport::LogCapture;

namespace {

// Builds the value form SetProperty expects, the record index and then the value: Braced(3,
// "/a.hex") gives "{3}{/a.hex}".
CString Braced(int index, const char* value) { return CString::Formatted("{%d}{%s}", index, value); }

// The two records that the tag and output tests share, so a change here changes their golden
// texts. Record 0 is an Auto import with a file address; record 1 is Binary with word addressing
// and a byte swap. Addresses are hexadecimal with or without 0x: "8000" is stored as 0x8000. The
// percent sign in the first path must come through the formatted log output unchanged.
FileImportParaSet TwoRecords() {
    FileImportParaSet set;
    CLogMsg log;
    set.clearMode = 1;
    EXPECT_EQ(set.SetProperty("FilePath", Braced(0, "/data/100%_fw.hex"), log), 0);
    EXPECT_EQ(set.SetProperty("FileFormat", Braced(0, "Auto"), log), 0);
    EXPECT_EQ(set.SetProperty("FileAddress", Braced(0, "0x100"), log), 0);
    EXPECT_EQ(set.SetProperty("filepath", Braced(1, "/data/b.bin"), log), 0);
    EXPECT_EQ(set.SetProperty("FileFormat", Braced(1, "Binary"), log), 0);
    EXPECT_EQ(set.SetProperty("BufferAddress", Braced(1, "8000"), log), 0);
    EXPECT_EQ(set.SetProperty("LoadLength", Braced(1, "0x200"), log), 0);
    EXPECT_EQ(set.SetProperty("WordAddress", Braced(1, "true"), log), 0);
    EXPECT_EQ(set.SetProperty("Swap", Braced(1, "byte swap"), log), 0);
    return set;
}

// Sends the set through its serialized form, so the tests see what a reader of the tag gets.
// Success is 0 for the writer but 1 for the reader.
MultiFilesInfo ReadBackTag(const FileImportParaSet& set) {
    CSerial s;
    EXPECT_EQ(set.WriteMultiFilesTag(s), 0);
    MultiFilesInfo info;
    EXPECT_EQ(info.ReadMultiFilesTag(s), 1);
    return info;
}

}  // namespace

// The number in the first braces is matched with a record's fileIndex, not with its position:
// index 3 creates records[0], and the next property with index 3 changes that same record. A new
// record starts with the parser "AutoCheck" and swap 4. Property names match in any letter case.
TEST(FileImportParaSetTest, PropertiesFindOrCreateTheRecordOfTheirIndex) {
    LogCapture capture;
    CLogMsg log;
    FileImportParaSet set;
    ASSERT_EQ(set.SetProperty("FILEPATH", Braced(3, "/a.hex"), log), 0);
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].parser, "AutoCheck");
    EXPECT_EQ(set.records[0].swap, 4u);
    EXPECT_EQ(set.records[0].fileIndex, 3);
    ASSERT_EQ(set.SetProperty("bufferaddress", Braced(3, "0x1F00"), log), 0);
    ASSERT_EQ(set.records.size(), 1u);
    EXPECT_EQ(set.records[0].bufferAddress, 0x1F00u);

    // The rows run in order on one record, and each row lists all three fields, including what
    // earlier rows left behind. WordAddress "yes" gives 2, for example, and the BufferVirgin rows
    // still expect that 2. Reordering rows changes the expected values.
    struct Case {
        const char* name;
        const char* value;
        uint32_t swap, word;
        uint8_t virgin;
    } cases[] = {
        {"Swap", "b+w", 3, 0, 0},       {"Swap", "B+W Swap", 3, 0, 0},  // unchanged
        {"Swap", "no swap", 0, 0, 0},   {"WordAddress", "true", 0, 1, 0},
        {"WordAddress", "yes", 0, 2, 0}, {"BufferVirgin", "0", 0, 2, 1},
        {"BufferVirgin", "FF", 0, 2, 2},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(set.SetProperty(c.name, Braced(3, c.value), log), 0) << c.value;
        EXPECT_EQ(set.records[0].swap, c.swap) << c.value;
        EXPECT_EQ(set.records[0].wordAddress, c.word) << c.value;
        EXPECT_EQ(set.records[0].bufferVirgin, c.virgin) << c.value;
    }

    // An unknown property name and a value without its closing brace both give -3, so only the log
    // line tells them apart. Neither call adds a record.
    EXPECT_EQ(set.SetProperty("Colour", Braced(3, "red"), log), -3);
    EXPECT_TRUE(capture.Contains("Property Name=Colour Not Support Yet, Please Check First"));
    EXPECT_EQ(set.SetProperty("FilePath", "{3}{/a", log), -3);
    EXPECT_TRUE(capture.Contains("Property Value Is Invalid, Please Check First"));
    EXPECT_EQ(set.records.size(), 1u);

    // The constructor argument replaces "AutoCheck" as the parser of new records.
    FileImportParaSet mes("Hex");
    ASSERT_EQ(mes.SetProperty("FilePath", Braced(0, "/b"), log), 0);
    EXPECT_EQ(mes.records[0].parser, "Hex");
    EXPECT_STREQ(FileImportPropertyName(7), "Swap");
    // An index past the last name gives an empty string, not null.
    EXPECT_STREQ(FileImportPropertyName(8), "");
}

TEST(FileImportParaSetTest, MultiFilesTagRoundTripAndFlags) {
    MultiFilesInfo info = ReadBackTag(TwoRecords());
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.clearMode, 1);
    ASSERT_EQ(info.imports.size(), 2u);
    // The flags add up from 1 for automatic detection, 2 for word addressing and 4 for relocation.
    // Record 0 has 1 + 4 = 5 and record 1 has 2 + 4 = 6, which agrees with the TRUE and FALSE
    // values in the text and JSON forms.
    EXPECT_EQ(info.imports[0].flags, 5u);  // Auto, file address 0x100
    EXPECT_EQ(info.imports[0].filePath, "/data/100%_fw.hex");
    EXPECT_EQ(info.imports[1].flags, 6u);
    EXPECT_EQ(info.imports[1].swapType, 1u);
    EXPECT_EQ(info.imports[1].bufferAddress, 0x8000u);
    EXPECT_EQ(info.imports[1].loadLength, 0x200u);
    // The single import path belongs to the FILEINFO form and stays empty after a MULTIFILESINFO
    // tag.
    EXPECT_EQ(info.GetImportFilePath(), "");
    EXPECT_EQ(info.GetFileCount(), 2u);
    // The list shows buffer addresses, so record 0 appears at 0x0 although its file address is
    // 0x100. Files are numbered from 1 here, but from 0 in the log and HTML forms.
    EXPECT_EQ(info.ToAddressList(), "Address:0x0, File1:/data/100%_fw.hex\r\nAddress:0x8000, File2:/data/b.bin");

    // A payload cut short: 0, the records before the cut stay.
    CSerial s;
    ASSERT_EQ(TwoRecords().WriteMultiFilesTag(s), 0);
    CSerial cut;
    // Dropping the last three bytes cuts into the second record, so just the first one is
    // complete.
    cut.SerialInBuff(s.GetLength() - 3, s.GetBuffer());
    MultiFilesInfo part;
    EXPECT_EQ(part.ReadMultiFilesTag(cut), 0);
    EXPECT_EQ(part.imports.size(), 1u);
}

TEST(FileImportParaSetTest, FileInfoTagAndSingleFileForms) {
    CSerial s;
    // The payload is written by hand in the order the reader takes it: the path, three 64-bit and
    // one 32-bit number, six more 32-bit numbers, then a count and that many pairs of address and
    // file name. The casts fix the width of each number; a plain int would shift everything after
    // it.
    s << CString("/data/one.bin") << uint64_t(1) << uint64_t(2) << uint64_t(3) << uint32_t(1);
    for (int i = 0; i < 6; ++i) s << uint32_t(i);
    s << uint32_t(2) << uint64_t(0x100) << CString("p0.img") << uint64_t(0x9000) << CString("p1.img");
    MultiFilesInfo info;
    ASSERT_EQ(info.ReadFileInfoTag(s), 1);
    EXPECT_EQ(info.GetImportFilePath(), "/data/one.bin");
    // Counts the one imported file, not the two partition images that the address list names.
    EXPECT_EQ(info.GetFileCount(), 1u);
    EXPECT_EQ(info.ToAddressList(), "Address:0x100, File1:p0.img\r\nAddress:0x9000, File2:p1.img");
    LogCapture capture;
    CLogMsg log;
    info.ToShortText(log);
    EXPECT_TRUE(capture.Contains("Original file[1]: p1.img"));
    // Compared as a whole, so the uneven tabs and line breaks are part of the expected output.
    EXPECT_EQ(info.FilesHtmlText(),
              "\t\t\t\t\t <table><tr><td style ='font:10pt Consolas;font-weight:bold;'>Original Files Imported</td></tr>"
              "<tr><td><hr style = 'background:#0189B4;height:3px;width:90%;text-align:left;float:left;display:block;'>"
              "</td></tr></table>\r\n\t\t\t\t\t <table>\r\n\t\t\t\t\t <tr><td>File[0]:</td><td>p0.img</td></tr>\r\n"
              "<tr><td>File[1]:</td><td>p1.img</td></tr>\r\n\t\t\t\t   </table><br/>\r\n\t\t\t\t   ");
    // File names are text in the record's HTML, not markup.
    CSerial marked;
    marked << CString("/data/<b>x&y</b>.bin") << uint64_t(1) << uint64_t(2) << uint64_t(3) << uint32_t(1);
    for (int i = 0; i < 6; ++i) marked << uint32_t(i);
    marked << uint32_t(1) << uint64_t(0x100) << CString("<script>p0.img");
    MultiFilesInfo tagged;
    ASSERT_EQ(tagged.ReadFileInfoTag(marked), 1);
    const std::string files = tagged.FilesHtmlText();
    // The angle brackets of the name must arrive as &lt; and &gt;, and the check after it makes
    // sure that no raw tag is left elsewhere in the text.
    EXPECT_NE(files.find("<td>&lt;script&gt;p0.img</td>"), std::string::npos) << files;
    EXPECT_EQ(files.find("<script>"), std::string::npos);
    MultiFilesInfo empty;
    EXPECT_EQ(empty.ToAddressList(), "");
    EXPECT_EQ(empty.GetFileCount(), 0u);
    CSerial shortPayload;
    shortPayload << CString("/x") << uint64_t(1);
    // The payload ends after the first 64-bit number. This reader throws on short input, while
    // ReadMultiFilesTag returns 0 and keeps the complete records.
    EXPECT_ANY_THROW(empty.ReadFileInfoTag(shortPayload));
}

TEST(FileImportFormsTest, TextHtmlAndJsonGolden) {
    MultiFilesInfo info = ReadBackTag(TwoRecords());
    LogCapture capture;
    CLogMsg log;
    info.ToText(log);
    const char* lines[] = {"Version:1.0", "Clear Buffer With Data:0xFF", "---------Original file[0]--------",
                           "FilePath:/data/100%_fw.hex", "Parser:Auto", "AutoDetectEn:TRUE", "WordAddrEn:FALSE",
                           "RelocationEn:TRUE", "BufferAddr:0x0", "FileAddr:0x100",
                           "LoadLength:0x0 (0 means whole file)", "SwapType:Unknown Type",  // chip default, as stored
                           "---------Original file[1]--------", "Parser:Binary", "WordAddrEn:TRUE",
                           "BufferAddr:0x8000", "SwapType:Byte Swap"};
    // Each line is searched for by itself, so their order and number are not checked.
    for (const char* l : lines) EXPECT_TRUE(capture.Contains(l)) << l;

    std::string html = info.HtmlText();
    const std::string head =
              "<table><tr><td style ='font:10pt Consolas;font-weight:bold;'>Original Files Imported</td></tr><tr><td>"
              "\t\t\t\t\t <hr style = 'background:#0189B4;height:3px;width:90%;text-align:left;float:left;display:block;'>"
              "</td></tr></table>\r\n<table><tr><td width=\"25%\">Version:</td><td>1.0</td></tr>\r\n<tr><td";
    EXPECT_EQ(html.substr(0, head.size()), head);
    EXPECT_NE(html.find("<tr><td width=\"25%\">Clear Buffer With Data:</td><td>0xFF</td></tr></table>\r\n"
                        "<table><tr><td style ='font:8pt Consolas;font-weight:bold;'>Original File[0]: /data/100%_fw.hex"
                        "</td></tr><tr><td>\t\t\t\t\t  <hr style = 'background:#0189B4;height:1px;width:60%;"
                        "text-align:left;float:left;'></td></tr></table><table>\r\n"
                        "<tr><td width=\"15%\">Parser:</td><td>Auto</td></tr>\r\n"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td width=\"15%\">LoadLength(0 means whole file):</td><td>0x200</td></tr>\r\n"
                        "<tr><td width=\"15%\">SwapType:</td><td>Byte Swap</td></tr>\r\n</table>\r\n<br/>\r\n"),
              std::string::npos);
    // Checks that the text ends with this closing piece. The piece is 17 characters long, so a
    // match at the very end starts at size - 17, and adding 7 gives size - 10.
    EXPECT_EQ(html.size() - 10, html.rfind("</table>\r\n<br/>\r\n") + 7);

    Json::Value v;
    info.ToJson(v);
    Json::StreamWriterBuilder w;
    // Without indentation the writer puts everything on one line. JsonCpp keeps object members
    // sorted by name, so the golden text does not depend on the order in which ToJson sets them.
    w["indentation"] = "";
    EXPECT_EQ(Json::writeString(w, v),
              "{\"ClearBufferWithData\":\"0xFF\",\"OrgFiles\":[{\"AutoDetectEn\":\"TRUE\",\"BufferAddr\":\"0x0\","
              "\"FileAddr\":\"0x100\",\"FileName\":\"/data/100%_fw.hex\",\"LoadLength\":\"0x0\",\"Parser\":\"Auto\","
              "\"RelocationEn\":\"TRUE\",\"SwapType\":\"Unknown Type\",\"WordAddrEn\":\"FALSE\"},{\"AutoDetectEn\":\"FALSE\","
              "\"BufferAddr\":\"0x8000\",\"FileAddr\":\"0x0\",\"FileName\":\"/data/b.bin\",\"LoadLength\":\"0x200\","
              "\"Parser\":\"Binary\",\"RelocationEn\":\"TRUE\",\"SwapType\":\"Byte Swap\",\"WordAddrEn\":\"TRUE\"}],"
              "\"Version\":\"1.0\"}");
    // Values outside the tables get fallback texts: "Unknown Type" for a swap type, which the
    // stored default 4 gets too, and an empty string for a clear mode.
    EXPECT_STREQ(SwapTypeName(9), "Unknown Type");
    EXPECT_STREQ(ClearModeName(3), "");
}

TEST(FileALVInfoTest, RangesMergeAndTheHeaderCountsAndSums) {
    projtest::InstallStorageLibrary(nullptr);
    CProjDataMultiBuffer buf;
    buf.SetConfigText("<BufferMap><Region Name=\"Code\" Start=\"0\" End=\"0xFFFF\" Fill=\"0xFF\"/>"
                      "<Region Name=\"FileALVInfo\" Start=\"0x100000\" Size=\"0x200\" Fill=\"0\"/></BufferMap>");
    ASSERT_EQ(buf.Init(0), 0);
    auto alv = CreateFileALVInfo(&buf);
    ASSERT_TRUE(alv);
    // The region is 512 bytes: a 128-byte header leaves 384, room for 32 records of 12 bytes.
    EXPECT_EQ(alv->Capacity(), (0x200u - 128) / 12);
    // b starts at 0x100, exactly where a ends, so the two merge into {0, 0x180}. c touches neither
    // and needs its own record.
    IFileALVInfo::Range a{0x0, 0x100}, b{0x100, 0x80}, c{0x1000, 0x10};
    EXPECT_EQ(alv->AddRange(&a), 1);
    EXPECT_EQ(alv->AddRange(&b), 1);
    // A range is held back while the next one may still extend it. Nothing is counted after a and
    // b; c then forces the merged range out and is held back in turn.
    EXPECT_EQ(alv->RecordCount(), 0u);
    EXPECT_EQ(alv->AddRange(&c), 1);
    EXPECT_EQ(alv->RecordCount(), 1u);
    // Writes out the range still held back. Without this call c would be missing from the count
    // and the sum.
    EXPECT_EQ(alv->AddRecord(), 1);
    // Reads the 128-byte header and two 12-byte records straight from the chip buffer.
    auto h = ReadBack(buf, 0x100000, 128 + 24);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "ALV ");
    EXPECT_EQ(h[4], 128);
    EXPECT_EQ(h[8], 2);
    EXPECT_EQ(h[16], 12);
    // Records {0, 0x180} and {0x1000, 0x10}: byte sum 0x80 + 0x01 + 0x10 + 0x10.
    EXPECT_EQ(h[18] | h[19] << 8, 0x80 + 0x01 + 0x10 + 0x10);
    // A record is an 8-byte address followed by a 4-byte length, low byte first, so the length
    // 0x180 is stored as 0x80, 0x01.
    EXPECT_EQ(h[128 + 8], 0x80);
    EXPECT_EQ(h[128 + 9], 0x01);
    // The second record starts at 128 + 12 = 140, and the 0x10 of address 0x1000 is its second
    // byte.
    EXPECT_EQ(h[140 + 1], 0x10);
    EXPECT_EQ(h[140 + 8], 0x10);

    CProjDataMultiBuffer plain;
    plain.SetXmlSetup(1, "", 0xFF);
    ASSERT_EQ(plain.Init(0x100), 0);
    // A buffer without a FileALVInfo region gets no recorder, so callers must test the returned
    // pointer.
    EXPECT_FALSE(CreateFileALVInfo(&plain));
}
