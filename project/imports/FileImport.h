// The file imports of a project: the parameters of a project being created
// (FileImportParaSet), the import information a project file carries (MultiFilesInfo:
// MULTIFILESINFO and FILEINFO tags) with its text, HTML, JSON and address-list forms, and
// the recorder of loaded ranges kept in the "FileALVInfo" region of the chip buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "devices/IDataBuffer.h"
#include "foundation/LogMsg.h"
#include "foundation/Serial.h"
#include "plugins/quarnel/Quarnel.h"

class CHtmlLogWriter;

struct FileImportPara {
    CString filePath;
    CString parser;
    uint64_t bufferAddress = 0;
    uint64_t fileAddress = 0;
    uint64_t loadLength = 0;  // 0 = up to the end of the buffer
    int32_t fileIndex = 0;
    uint8_t bufferVirgin = 0;
    uint32_t wordAddress = 0;  // 0 chip default, 1 on, 2 off
    uint32_t swap = 4;         // 0 none, 1 byte, 2 word, 3 both, 4 chip default
    uint64_t loadedStart = 0;  // loaded range, half-open
    uint64_t loadedEnd = 0;
};

enum FileImportProperty : int {
    FIP_FILEPATH = 0, FIP_FILEFORMAT, FIP_BUFFERADDRESS, FIP_FILEADDRESS,
    FIP_LOADLENGTH, FIP_BUFFERVIRGIN, FIP_WORDADDRESS, FIP_SWAP, FIP_COUNT
};
const char* FileImportPropertyName(int id);

class FileImportParaSet {
public:
    // defaultParser: the parser of a new record ("AutoCheck" when empty).
    explicit FileImportParaSet(const CString& defaultParser = CString());

    // name: any case; value: "{index}{value}". 0, or -3 (logged through log).
    int SetProperty(const CString& name, const CString& value, CLogMsg& log);
    // 0, or -3 for an id outside the table.
    int SetById(int id, int32_t fileIndex, const CString& value);
    // The MULTIFILESINFO payload of the clear mode and records; 0 or -1.
    int WriteMultiFilesTag(CSerial& stream) const;

    uint8_t clearMode = 0;  // 0 Disable, 1 0xFF, 2 0x00
    std::vector<FileImportPara> records;
    uint32_t partitionTableMode = 0;

private:
    CString m_defaultParser;
};

struct FileImport {
    uint64_t bufferAddress = 0;
    CString parser;
    CString filePath;
    uint32_t flags = 0;  // bit 0 auto-detect, 1 word address, 2 relocation
    uint64_t fileAddress = 0;
    uint64_t loadLength = 0;
    uint32_t swapType = 0;
};

struct PartitionFile {
    uint64_t bufferAddress = 0;
    CString fileName;
};

const char* ClearModeName(int mode);
const char* SwapTypeName(int type);

class MultiFilesInfo {
public:
    MultiFilesInfo() { Reset(); }
    void Reset();
    // 1, or 0 when the payload ends early (the records read so far stay).
    int ReadMultiFilesTag(CSerial& stream);
    // 1; a short payload throws the stream's exception.
    int ReadFileInfoTag(CSerial& stream);

    CString GetImportFilePath() const;
    uint32_t GetFileCount() const;
    CString ToAddressList() const;
    void ToText(CLogMsg& log) const;
    void ToShortText(CLogMsg& log) const;
    void ToHtml(CHtmlLogWriter& writer) const;
    void FilesToHtml(CHtmlLogWriter& writer) const;
    // The same HTML as text (what the writer is given).
    std::string HtmlText() const;
    std::string FilesHtmlText() const;
    void ToJson(Json::Value& value) const;

    // Single-file part (FILEINFO).
    CString filePath;
    uint64_t kept64[3] = {};
    uint32_t kept32[6] = {};
    uint32_t partitionFiles = 0;
    uint32_t partitionFileCount = 0;
    std::vector<PartitionFile> partitions;
    // Multi-file part (MULTIFILESINFO).
    uint8_t version = 1;
    uint8_t clearMode = 0;
    std::vector<FileImport> imports;
    bool present = false;
};

// Records the buffer ranges a file load wrote in the "FileALVInfo" region: a 128-byte
// header ("ALV ", header size, record count, record size 12, byte sum of the record area)
// followed by 12-byte records {start u64, length u32}, little-endian.
class CFileALVInfo : public IFileALVInfo {
public:
    int Reset() override;
    int AddRecord() override;
    int Attach(IDataBuffer* buffer, uint32_t reserved, uint64_t base, uint32_t size) override;
    // Adjacent ranges merge; a range that does not continue the pending one writes it out.
    // 0 when the record area is full or a write falls short.
    int AddRange(const Range* range) override;
    uint32_t RecordCount() const;
    uint32_t Capacity() const { return m_capacity; }

private:
    int FlushPending();
    IDataBuffer* m_buffer = nullptr;
    uint64_t m_base = 0;
    uint32_t m_size = 0;
    uint8_t m_header[128] = {};
    bool m_attached = false;
    bool m_pendingSet = false;
    Range m_pending{0, 0};
    uint32_t m_capacity = 0;
};

// A recorder over the buffer's "FileALVInfo" region, or null when there is none.
std::unique_ptr<CFileALVInfo> CreateFileALVInfo(IDataBuffer* buffer);
