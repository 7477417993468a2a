// CProjDataMultiBuffer: the loaded project's chip data buffer, kept by the buffer-storage
// library libvelbin.so from the program folder (contract: plugins/velbin/Velbin.h).
// The library is bound on first use and stays loaded until the buffer is destroyed; a
// library that is missing or lacks a required export is reported once per attempt and
// every operation answers "nothing" (0, no regions) until a later attempt succeeds.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/IDataBuffer.h"
#include "foundation/LogMsg.h"
#include "foundation/Serial.h"
#include "plugins/velbin/Velbin.h"

class CProjDataMultiBuffer;

// The logger handed to the library: lines go to the owner's log, progress to its bar.
class CDataBufLog final : public ILogBase {
public:
    explicit CDataBufLog(CProjDataMultiBuffer* owner) : m_owner(owner) {}
    void SetProgress(int done, int total) override;
    void Log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

private:
    CProjDataMultiBuffer* m_owner;
};

// The library's exports, its module and the storage handle.
struct VelbinBinding {
    int (*CreateBuffer)(ILogBase*, const char*, const VelbinXmlSetup*, void**) = nullptr;
    int (*CreateBufferAlone)(ILogBase*, const char*, uint64_t, uint8_t, void**) = nullptr;
    int (*CreateBufferWithXML)(ILogBase*, const char*, const char*, uint8_t, void**) = nullptr;
    int (*DeleteBuffer)(void**) = nullptr;
    int (*ReadBuffer)(void**, uint64_t, uint8_t*, uint32_t) = nullptr;
    int (*WriteBuffer)(void**, uint64_t, const uint8_t*, uint32_t) = nullptr;
    int (*GetBufferCnt)(void**) = nullptr;
    int (*GetBufferInfo)(void**, int, VelbinRegionInfo*) = nullptr;
    int (*GetBufferInfoExt)(void**, int, VelbinRegionInfoExt*) = nullptr;
    int (*ShowBufferEditor)(void**) = nullptr;
    int (*CheckXMLInvalid)(ILogBase*, const char*) = nullptr;       // optional
    int (*SerialBufferInfo)(void**, char*, int) = nullptr;          // optional
    int (*SaveDataToFIZone)(void**, const char*, const char*) = nullptr;  // optional
    int (*LendBuffer)(void**, uint64_t, uint32_t, const uint8_t**) = nullptr;  // optional
    void* handle = nullptr;  // storage; null = none
    void* module = nullptr;
    uint32_t loaded = 0;     // 1 once every required export was found
};

class CProjDataMultiBuffer : public IDataBuffer, public CLogMsg {
public:
    // File name of the library in the program folder.
    static constexpr const char* kLibraryName = "libvelbin.so";

    CProjDataMultiBuffer();
    ~CProjDataMultiBuffer() override;
    CProjDataMultiBuffer(const CProjDataMultiBuffer&) = delete;
    CProjDataMultiBuffer& operator=(const CProjDataMultiBuffer&) = delete;

    // IDataBuffer
    int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) override;
    int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) override;
    int Init(uint64_t size) override;
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t blockLength, int* result = nullptr) override;
    uint64_t GetSize() override { return m_size; }
    int GetRegions(std::vector<BufferRegionInfoExt>& list) override;
    const uint8_t* Lend(uint64_t address, uint64_t length) override;

    // Returns the modified flag (set by every Write) and clears it.
    virtual uint32_t TakeModified();

    // The library's description of the buffer as the project stores it (used by Init).
    void SetConfigText(const CString& text) { m_configText = text; }
    const CString& GetConfigText() const { return m_configText; }
    // The driver's buffer description, its driver parameter and the fill byte (for
    // creation and for reads of what holds no data).
    void SetXmlSetup(uint32_t driverParam, const CString& xmlPath, uint8_t fill);
    // Empties the project's settings of the buffer; the storage and the read fill byte stay.
    void Clear();
    // Fills every region below `limit` with its own fill byte; 0, -13 or -38.
    int ResetBuffer(uint64_t limit);
    // Number of bytes inside regions.
    uint64_t GetDataSize();
    // Appends one record per region; 0.
    int GetBufferInfoList(std::vector<BufferRegionInfo>& list);
    // Appends the library's configuration text of the current storage as a string:
    // the library's answer (0 = appended); -1 without storage or without that export, -2
    // when the text outgrows 16 MiB or no memory is left for it.
    int GetBufferInfoGrowing(CSerial& stream);

    // Block map: appends the stored map, else a freshly built one with blocks of
    // `blockLength` bytes. 0, also when no map could be made (nothing appended), except
    // ALV_TOO_LARGE when the buffer is beyond what a map can describe.
    int GetAlvData(CSerial& stream, uint32_t blockLength);
    // Keeps the unread bytes of `stream` as the stored map (the stream is not consumed).
    void SetAlvData(CSerial& stream);

    // The lowest and highest address written since ResetWrittenRange (or creation):
    // false when nothing was written. The file import brackets a load with these.
    void ResetWrittenRange();
    bool GetWrittenRange(uint64_t& low, uint64_t& high) const;

    // Folder for the storage: BuffPath of [Buffer] in the settings file, read for every
    // creation, unless a folder was set here; with a subfolder named after the process id,
    // so that two instances never share one (<process temp folder>/buffer when neither
    // names one).
    void SetBufferFolder(const CString& folder) { m_bufferFolder = folder; }
    CString GetBuffPath() const;

    uint8_t GetReadFill() const { return m_readFill; }
    const VelbinBinding& Binding() const { return m_binding; }

    // Makes sure the library is bound; 0 or -1 (after the message box).
    int EnsureStorageLibrary();

private:
    int BindVelbinDll();
    void ReleaseStorage();
    uint64_t StorageSize();
    void NoteWritten(uint64_t address, uint64_t count);

    CString m_configText;
    uint64_t m_size = 0;
    VelbinBinding m_binding;
    CDataBufLog m_log{this};
    std::atomic<uint32_t> m_modified{0};
    CSerial m_storedAlv;
    CString m_xmlPath;
    uint32_t m_driverParam = 0;
    uint8_t m_createFill = 0;
    uint8_t m_readFill = 0;
    CString m_bufferFolder;
    std::string m_storageFolder;  // of the last creation
    std::atomic<uint64_t> m_writtenLow{~uint64_t(0)};
    std::atomic<uint64_t> m_writtenHigh{0};
};
