/*
 * Collects the import settings of each file, stores them in a project, reads them back for
 * display, and records which buffer ranges a load filled. SetProperty passes property text to
 * SetById, which keeps one record per file index. WriteMultiFilesTag and ReadMultiFilesTag use the
 * same field order and widths, so the two must change together. The text, HTML and JSON forms only
 * read what the two Read methods stored. The range recorder stands apart and needs Reset, Attach,
 * the AddRange calls and a closing AddRecord, in that order.
 */
#include "project/imports/FileImport.h"

#include <cstring>

#include "foundation/HtmlLogWriter.h"
#include "foundation/Utils.h"

namespace {

// Both tables are indexed by FileImportProperty, so their order must follow the enum. These names
// are in capitals because SetProperty converts the given name to capitals before comparing.
const char* const kPropNames[FIP_COUNT] = {"FILEPATH",     "FILEFORMAT",  "BUFFERADDRESS", "FILEADDRESS",
                                          "LOADLENGTH",   "BUFFERVIRGIN", "WORDADDRESS",  "SWAP"};
const char* const kPropDisplay[FIP_COUNT] = {"FilePath",   "FileFormat",   "BufferAddress", "FileAddress",
                                            "LoadLength", "BufferVirgin", "WordAddress",   "Swap"};

// Hexadecimal digits with an optional "0x"; parsing stops at the first other character
// (no digit at all gives 0).
uint64_t ParseHex(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint64_t v = 0;
    for (;; ++s) {
        char c = *s;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

const char* Bool(bool b) { return b ? "TRUE" : "FALSE"; }

uint32_t FlagsOf(const FileImportPara& p) {
    uint32_t f = 0;
    if (p.parser == "AutoCheck" || p.parser == "Auto") f |= 1;
    if (p.wordAddress) f |= 2;
    if (p.bufferAddress || p.fileAddress) f |= 4;
    return f;
}

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[1024];
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy, made
    // beforehand.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    // n excludes the terminator: 1023 characters still fit in small, while 1024 take the second
    // pass with a 1025-byte string that is then trimmed. A negative n, an output error, gives an
    // empty string.
    if (n < int(sizeof small)) {
        out.assign(small, n < 0 ? 0 : size_t(n));
    } else {
        out.resize(size_t(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(size_t(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace

const char* FileImportPropertyName(int id) { return id >= 0 && id < FIP_COUNT ? kPropDisplay[id] : ""; }

FileImportParaSet::FileImportParaSet(const CString& defaultParser)
    : m_defaultParser(defaultParser.IsEmpty() ? CString("AutoCheck") : defaultParser) {}

int FileImportParaSet::SetProperty(const CString& name, const CString& value, CLogMsg& log) {
    CSerial stream;
    if (!SerialFromBracedText(value, stream)) {
        log.Log(2, "Property Value Is Invalid, Please Check First");
        return -3;
    }
    std::string raw(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetLength());
    // The two parts are separated by a zero byte: for "{2}{0x100}" index is "2" and text is
    // "0x100". Without a zero byte, text is empty.
    size_t nul = raw.find('\0');
    std::string index = raw.substr(0, nul);
    std::string text = nul == std::string::npos ? std::string() : raw.substr(nul + 1);
    text = text.substr(0, text.find('\0'));
    std::string upper = name.str();
    for (char& c : upper) c = char(toupper(uint8_t(c)));
    int id = -1;
    for (int i = 0; i < FIP_COUNT; ++i)
        if (upper == kPropNames[i]) id = i;
    if (id < 0) {
        log.Log(2, "Property Name=%s Not Support Yet, Please Check First", name.GetString());
        return -3;
    }
    int32_t fileIndex = int32_t(strtol(index.c_str(), nullptr, 10));
    int rc = SetById(id, fileIndex, CString(text));
    if (rc != 0) {
        log.Log(2, "Add FileIdx=%d Fail, Value=%s", fileIndex, text.c_str());
        return rc;
    }
    return 0;
}

// Finds the record by fileIndex, or appends one with the default parser, then sets a single field.
// Records therefore stay in the order in which their indexes first appeared, and
// WriteMultiFilesTag writes them in that order.
int FileImportParaSet::SetById(int id, int32_t fileIndex, const CString& value) {
    if (id < 0 || id >= FIP_COUNT) return -3;
    FileImportPara* rec = nullptr;
    for (auto& r : records)
        if (r.fileIndex == fileIndex) {
            rec = &r;
            break;
        }
    if (!rec) {
        records.emplace_back();
        rec = &records.back();
        rec->fileIndex = fileIndex;
        rec->parser = m_defaultParser;
    }
    switch (id) {
        case FIP_FILEPATH: rec->filePath = value; break;
        case FIP_FILEFORMAT: rec->parser = value; break;
        case FIP_BUFFERADDRESS: rec->bufferAddress = ParseHex(value); break;
        case FIP_FILEADDRESS: rec->fileAddress = ParseHex(value); break;
        case FIP_LOADLENGTH: rec->loadLength = ParseHex(value); break;
        // A new record holds 0 here, so the parsed value is stored as 1 for zero and 2 for
        // anything else: "00" gives 1, "FF" gives 2.
        case FIP_BUFFERVIRGIN: rec->bufferVirgin = ParseHex(value) == 0 ? 1 : 2; break;
        case FIP_WORDADDRESS: rec->wordAddress = value.CompareNoCase("TRUE") == 0 ? 1 : 2; break;
        case FIP_SWAP: {
            static const char* const names[] = {"No Swap", "Byte Swap", "Word Swap", "B+W"};
            // The position in names is the stored code: "Word Swap" gives 2. An unknown name
            // leaves swap as it was, 4 in a new record, and the result is still 0.
            for (uint32_t i = 0; i < 4; ++i)
                if (value.CompareNoCase(names[i]) == 0) rec->swap = i;
            break;
        }
    }
    return 0;
}

int FileImportParaSet::WriteMultiFilesTag(CSerial& stream) const {
    try {
        // The leading 1 is what ReadMultiFilesTag reads as version. The count has 16 bits, so the
        // set must hold at most 65535 records.
        stream << uint8_t(1) << clearMode << uint16_t(records.size());
        for (const auto& r : records)
            stream << r.bufferAddress << r.filePath << r.parser << FlagsOf(r) << uint32_t(r.swap) << r.fileAddress
                   << r.loadLength;
    } catch (const CNVException&) {
        return -1;
    }
    return 0;
}

const char* ClearModeName(int mode) {
    switch (mode) {
        case 0: return "Disable";
        case 1: return "0xFF";
        case 2: return "0x00";
        default: return "";
    }
}

const char* SwapTypeName(int type) {
    static const char* const names[] = {"No Swap", "Byte Swap", "Word Swap", "B+W Swap"};
    return type >= 0 && type < 4 ? names[type] : "Unknown Type";
}

void MultiFilesInfo::Reset() {
    filePath.Empty();
    memset(kept64, 0, sizeof kept64);
    memset(kept32, 0, sizeof kept32);
    partitionFiles = partitionFileCount = 0;
    partitions.clear();
    version = 1;
    imports.clear();
    present = false;
}

int MultiFilesInfo::ReadMultiFilesTag(CSerial& stream) {
    imports.clear();
    try {
        uint16_t count = 0;
        stream >> version >> clearMode >> count;
        // Set as soon as the header is read, so a payload that ends among the records still counts
        // as present.
        present = true;
        for (uint16_t i = 0; i < count; ++i) {
            FileImport f;
            stream >> f.bufferAddress >> f.filePath >> f.parser >> f.flags >> f.swapType >> f.fileAddress >> f.loadLength;
            // Reached only once all fields are read, so a record cut short is dropped. With a
            // count of 3 and data for two and a half records, imports holds 2 and the result is 0.
            imports.push_back(std::move(f));
        }
    } catch (const CNVException&) {
        return 0;
    }
    present = true;
    return 1;
}

// The fields lie back to back, so the kept values must be read even where nothing uses them;
// otherwise partitionFileCount would come from the wrong bytes.
int MultiFilesInfo::ReadFileInfoTag(CSerial& stream) {
    stream >> filePath >> kept64[0] >> kept64[1] >> kept64[2] >> partitionFiles;
    for (auto& v : kept32) stream >> v;
    stream >> partitionFileCount;
    partitions.clear();
    for (uint32_t i = 0; i < partitionFileCount; ++i) {
        PartitionFile p;
        stream >> p.bufferAddress >> p.fileName;
        partitions.push_back(std::move(p));
    }
    return 1;
}

// The multi-file list wins over the single path. Several imports have no one path to name, so the
// result is then empty.
CString MultiFilesInfo::GetImportFilePath() const {
    if (imports.empty()) return filePath;
    if (imports.size() == 1) return imports[0].filePath;
    return CString();
}

uint32_t MultiFilesInfo::GetFileCount() const {
    if (!imports.empty()) return uint32_t(imports.size());
    if (!filePath.IsEmpty()) return 1;
    return uint32_t(partitions.size());
}

// Joins one line per file with CRLF, without a trailing one. File numbers start at 1 here, while
// the other listings start at 0: a first import at 0x1000 reads "Address:0x1000, File1:a.bin". A
// lone filePath has no address to show and gives empty text.
CString MultiFilesInfo::ToAddressList() const {
    std::string out;
    auto add = [&](size_t i, uint64_t addr, const CString& path) {
        if (!out.empty()) out += "\r\n";
        out += Fmt("Address:0x%llX, File%d:%s", (unsigned long long)addr, int(i + 1), path.GetString());
    };
    if (!imports.empty())
        for (size_t i = 0; i < imports.size(); ++i) add(i, imports[i].bufferAddress, imports[i].filePath);
    else
        for (size_t i = 0; i < partitions.size(); ++i) add(i, partitions[i].bufferAddress, partitions[i].fileName);
    return CString(out);
}

void MultiFilesInfo::ToText(CLogMsg& log) const {
    // The text is passed as the argument of "%s", so a percent sign in a path is not taken as a
    // format.
    auto line = [&](const std::string& s) { log.Log(0, "%s", s.c_str()); };
    line(Fmt("Version:%d.0", version));
    line(Fmt("Clear Buffer With Data:%s", ClearModeName(clearMode)));
    for (size_t i = 0; i < imports.size(); ++i) {
        const FileImport& f = imports[i];
        line(Fmt("---------Original file[%d]--------", int(i)));
        line(Fmt("FilePath:%s", f.filePath.GetString()));
        line(Fmt("Parser:%s", f.parser.GetString()));
        line(Fmt("AutoDetectEn:%s", Bool(f.flags & 1)));
        line(Fmt("WordAddrEn:%s", Bool(f.flags & 2)));
        line(Fmt("RelocationEn:%s", Bool(f.flags & 4)));
        line(Fmt("BufferAddr:0x%llX", (unsigned long long)f.bufferAddress));
        line(Fmt("FileAddr:0x%llX", (unsigned long long)f.fileAddress));
        line(Fmt("LoadLength:0x%llX (0 means whole file)", (unsigned long long)f.loadLength));
        line(Fmt("SwapType:%s", SwapTypeName(int(f.swapType))));
    }
}

void MultiFilesInfo::ToShortText(CLogMsg& log) const {
    if (partitionFiles) {
        for (size_t i = 0; i < partitions.size(); ++i)
            log.Log(0, "%s", Fmt("Original file[%d]: %s", int(i), partitions[i].fileName.GetString()).c_str());
    } else {
        log.Log(0, "%s", Fmt("Original file : %s", filePath.GetString()).c_str());
    }
}

std::string MultiFilesInfo::HtmlText() const {
    // This literal does not go through Fmt, so its percent sign is single; format strings given to
    // Fmt need %% for each one.
    std::string h =
        "<table><tr><td style ='font:10pt Consolas;font-weight:bold;'>Original Files Imported</td></tr><tr><td>\t\t\t\t\t "
        "<hr style = 'background:#0189B4;height:3px;width:90%;text-align:left;float:left;display:block;'></td></tr></table>\r\n";
    h += Fmt("<table><tr><td width=\"25%%\">Version:</td><td>%d.0</td></tr>\r\n", version);
    h += Fmt("<tr><td width=\"25%%\">Clear Buffer With Data:</td><td>%s</td></tr></table>\r\n", ClearModeName(clearMode));
    for (size_t i = 0; i < imports.size(); ++i) {
        const FileImport& f = imports[i];
        h += Fmt("<table><tr><td style ='font:8pt Consolas;font-weight:bold;'>Original File[%d]: %s</td></tr><tr><td>\t\t\t\t\t  "
                 "<hr style = 'background:#0189B4;height:1px;width:60%%;text-align:left;float:left;'></td></tr></table>",
                 int(i), HtmlEscape(f.filePath.view()).c_str());
        h += Fmt("<table>\r\n");
        h += Fmt("<tr><td width=\"15%%\">Parser:</td><td>%s</td></tr>\r\n", HtmlEscape(f.parser.view()).c_str());
        h += Fmt("<tr><td width=\"15%%\">AutoDetectEn:</td><td>%s</td></tr>\r\n", Bool(f.flags & 1));
        h += Fmt("<tr><td width=\"15%%\">WordAddrEn:</td><td>%s</td></tr>\r\n", Bool(f.flags & 2));
        h += Fmt("<tr><td width=\"15%%\">RelocationEn:</td><td>%s</td></tr>\r\n", Bool(f.flags & 4));
        h += Fmt("<tr><td width=\"15%%\">BufferAddr:</td><td>0x%llX</td></tr>\r\n", (unsigned long long)f.bufferAddress);
        h += Fmt("<tr><td width=\"15%%\">FileAddr:</td><td>0x%llX</td></tr>\r\n", (unsigned long long)f.fileAddress);
        h += Fmt("<tr><td width=\"15%%\">LoadLength(0 means whole file):</td><td>0x%llX</td></tr>\r\n",
                 (unsigned long long)f.loadLength);
        h += Fmt("<tr><td width=\"15%%\">SwapType:</td><td>%s</td></tr>\r\n", SwapTypeName(int(f.swapType)));
        h += Fmt("</table>\r\n");
    }
    h += Fmt("<br/>\r\n");
    return h;
}

std::string MultiFilesInfo::FilesHtmlText() const {
    std::string h =
        "\t\t\t\t\t <table><tr><td style ='font:10pt Consolas;font-weight:bold;'>Original Files Imported</td></tr><tr><td>"
        "<hr style = 'background:#0189B4;height:3px;width:90%;text-align:left;float:left;display:block;'></td></tr></table>"
        "\r\n\t\t\t\t\t <table>\r\n\t\t\t\t\t ";
    // partitionFiles, not the size of partitions, chooses the form, as in ToShortText; imports
    // plays no part in either.
    if (partitionFiles) {
        for (size_t i = 0; i < partitions.size(); ++i)
            h += Fmt("<tr><td>File[%d]:</td><td>%s</td></tr>\r\n", int(i),
                     HtmlEscape(partitions[i].fileName.view()).c_str());
    } else {
        h += Fmt("<tr><td>File[0]:</td><td>%s</td></tr>\r\n", HtmlEscape(filePath.view()).c_str());
    }
    h += "\t\t\t\t   </table><br/>\r\n\t\t\t\t   ";
    return h;
}

void MultiFilesInfo::ToHtml(CHtmlLogWriter& writer) const { writer.AppendHtml(HtmlText()); }
void MultiFilesInfo::FilesToHtml(CHtmlLogWriter& writer) const { writer.AppendHtml(FilesHtmlText()); }

void MultiFilesInfo::ToJson(Json::Value& value) const {
    value["Version"] = Fmt("%d.0", version);
    value["ClearBufferWithData"] = ClearModeName(clearMode);
    // Created as an array so that a project without imports gives [] and not null.
    Json::Value files(Json::arrayValue);
    for (const auto& f : imports) {
        Json::Value o;
        o["FileName"] = f.filePath.str();
        o["Parser"] = f.parser.str();
        o["AutoDetectEn"] = Bool(f.flags & 1);
        o["WordAddrEn"] = Bool(f.flags & 2);
        o["RelocationEn"] = Bool(f.flags & 4);
        o["BufferAddr"] = Fmt("0x%llX", (unsigned long long)f.bufferAddress);
        o["FileAddr"] = Fmt("0x%llX", (unsigned long long)f.fileAddress);
        o["LoadLength"] = Fmt("0x%llX", (unsigned long long)f.loadLength);
        o["SwapType"] = SwapTypeName(int(f.swapType));
        files.append(o);
    }
    value["OrgFiles"] = files;
}

// ---- loaded-range recorder ----

namespace {
// Works byte by byte, so the stored order is little-endian on any host and p needs no alignment.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

uint32_t CFileALVInfo::RecordCount() const { return Get32(m_header + 8); }

// This also clears the record size at offset 16, which Attach fills in, so Attach has to follow
// Reset. The attached buffer and the capacity stay.
int CFileALVInfo::Reset() {
    memset(m_header, 0, sizeof m_header);
    memcpy(m_header, "ALV ", 4);
    Put32(m_header + 4, 128);
    m_pendingSet = false;
    m_pending = {0, 0};
    return 1;
}

int CFileALVInfo::Attach(IDataBuffer* buffer, uint32_t, uint64_t base, uint32_t size) {
    m_buffer = buffer;
    m_base = base;
    m_size = size;
    m_header[16] = 12;
    m_header[17] = 0;
    Put32(m_header + 12, 0);
    // Only whole records count: a size of 1000 leaves 872 bytes, room for 72 records. A size of
    // 128 or less gives 0, and FlushPending then refuses every record.
    m_capacity = size > 128 ? (size - 128) / 12 : 0;
    m_attached = buffer != nullptr;
    return 1;
}

// Appends m_pending at base + 128 + 12 * count, so the third record lands at base + 152. The count
// rises only after a complete write, so a failed record is overwritten by the next attempt. It
// changes in m_header alone; the buffer's copy follows in AddRecord.
int CFileALVInfo::FlushPending() {
    uint32_t count = RecordCount();
    if (!m_attached || count >= m_capacity) return 0;
    uint8_t rec[12];
    for (int i = 0; i < 8; ++i) rec[i] = uint8_t(m_pending.address >> (8 * i));
    Put32(rec + 8, m_pending.length);
    if (m_buffer->Write(m_base + 128 + uint64_t(12) * count, rec, 12) != 12) return 0;
    Put32(m_header + 8, count + 1);
    return 1;
}

// Holds one range back so that the next can extend it: {0x100, 0x10} and then {0x110, 0x20} become
// {0x100, 0x30} and use one record. Only a range that starts exactly at the pending end merges; an
// overlapping or lower one starts a new record.
int CFileALVInfo::AddRange(const Range* r) {
    if (!r) return 0;
    if (!m_pendingSet) {
        m_pending = *r;
        m_pendingSet = true;
        return 1;
    }
    if (r->address == m_pending.address + m_pending.length) {
        m_pending.length += r->length;
        return 1;
    }
    // A full record area keeps the pending range (and drops r): the load goes on.
    if (!FlushPending()) return 0;
    m_pending = *r;
    return 1;
}

// Closes the recording: writes out the pending range, sums the records and stores the header last,
// so that it describes records already in place. Without this call the last range and the header
// never reach the buffer. A failure before the last step returns 0 with the header unwritten.
int CFileALVInfo::AddRecord() {
    if (!FlushPending()) return 0;
    m_pendingSet = false;
    m_pending = {0, 0};
    uint64_t total = uint64_t(RecordCount()) * 12, done = 0;
    uint32_t sum = 0;
    std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(total, 65536)));
    while (done < total) {
        uint64_t n = std::min<uint64_t>(total - done, 65536);
        // The records are read back in pieces of at most 65536 bytes. A piece may end inside a
        // record, which does not matter to a byte sum: a record {0x100, 0x10} adds 0x01 + 0x10 =
        // 0x11.
        if (m_buffer->Read(m_base + 128 + done, chunk.data(), n) != int64_t(n)) return 0;
        for (uint64_t i = 0; i < n; ++i) sum += chunk[size_t(i)];
        done += n;
    }
    // The byte sum sits at offset 18, unaligned.
    for (int i = 0; i < 4; ++i) m_header[18 + i] = uint8_t(sum >> (8 * i));
    return m_buffer->Write(m_base, m_header, 128) == 128 ? 1 : 0;
}

// The recorder keeps a plain pointer and does not own the buffer, so buffer must outlive it.
std::unique_ptr<CFileALVInfo> CreateFileALVInfo(IDataBuffer* buffer) {
    if (!buffer) return nullptr;
    std::vector<BufferRegionInfoExt> regions;
    if (buffer->GetRegions(regions) != 0) return nullptr;
    for (const auto& r : regions)
        if (r.name == "FileALVInfo") {
            auto info = std::make_unique<CFileALVInfo>();
            info->Reset();
            // end is inclusive: 0x1000 to 0x1FFF is 0x1000 bytes. The clamp below keeps a larger
            // size from wrapping in Attach's 32-bit parameter.
            uint64_t size = r.end - r.start + 1;
            info->Attach(buffer, 0, r.start, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
            return info;
        }
    return nullptr;
}
