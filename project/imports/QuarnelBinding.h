// Binding of the file-parser library (plugins/quarnel/Quarnel.h) for one preparation,
// the guard that keeps a load inside its window, and the NAND partition table in CSV form
// (the one file kind the system decodes itself).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/IDataBuffer.h"
#include "foundation/LogMsg.h"
#include "plugins/quarnel/Quarnel.h"

struct QuarnelBinding {
    void* module = nullptr;
    int (*GetParserList)(ParserInfo*, int) = nullptr;
    int (*ParserFile)(ParserFileContext*, const char*) = nullptr;
    int (*GetFileParserInfo)(const char*, uint32_t, ParserInfo*) = nullptr;
    int (*AttachIFileALVInfo)(IFileALVInfo*) = nullptr;

    QuarnelBinding() = default;
    QuarnelBinding(const QuarnelBinding&) = delete;
    QuarnelBinding& operator=(const QuarnelBinding&) = delete;
    ~QuarnelBinding();  // unbinds
};

// Loads libquarnel.so from the program folder and resolves the four exports in order.
// 0; -41 when the library cannot be loaded ("Open DLL Failed : %s , ErroNo=%d"); -1 at
// the first missing export (message "Export %s failed"), the library staying loaded.
int BindQuarnelDll(QuarnelBinding& binding, CLogMsg& log);
void UnbindQuarnelDll(QuarnelBinding& binding);
// Appends at most 50 entries; the library's count, or -1 without the export.
int GetParserList(QuarnelBinding& binding, std::vector<std::string>& names);

// Passes on the writes that lie inside [start, start + length) and refuses (0 bytes) any
// other, remembering the first refused address; records the lowest and highest address
// written. A parser library is not trusted to keep inside its load window.
class CLoadWindowGuard : public IDataBuffer {
public:
    CLoadWindowGuard(IDataBuffer* inner, uint64_t start, uint64_t length)
        : m_inner(inner), m_start(start), m_length(length) {}
    int64_t Read(uint64_t a, uint8_t* d, uint64_t n) override { return m_inner->Read(a, d, n); }
    int64_t Write(uint64_t a, const uint8_t* s, uint64_t n) override;
    int Init(uint64_t size) override { return m_inner->Init(size); }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t b, int* r = nullptr) override { return m_inner->BuildALV(b, r); }
    uint64_t GetSize() override { return m_inner->GetSize(); }
    int GetRegions(std::vector<BufferRegionInfoExt>& list) override { return m_inner->GetRegions(list); }

    bool Strayed(uint64_t& firstAddress) const {
        firstAddress = m_strayAddress;
        return m_strayed;
    }
    // Lowest address and one past the highest written; false when nothing was written.
    bool WrittenRange(uint64_t& low, uint64_t& end) const;

private:
    IDataBuffer* m_inner;
    uint64_t m_start, m_length;
    std::atomic<bool> m_strayed{false};
    uint64_t m_strayAddress = 0;
    std::atomic<uint64_t> m_low{~uint64_t(0)}, m_end{0};
};

// Code of a load the guard caught writing outside its window.
constexpr int kImportOutsideWindow = -6;

// One file through NV_ParserFile behind a window guard. The context's target is replaced
// by the guard for the call. 0, the library's code, -1 without the export, or
// kImportOutsideWindow (logged with the first stray address) when the library wrote
// outside [bufferAddress, + loadLength) even though it reported success.
int ParseFileGuarded(QuarnelBinding& binding, ParserFileContext& context, const char* path, CLogMsg& log,
                     uint64_t* loadedLow = nullptr, uint64_t* loadedEnd = nullptr);

// NAND partition table: each line "a,b,c,0xD" (";" also separates) becomes a 16-byte
// record {a, b, c, D} at 16 x (line - 1); without D the fill 0xFF is taken and a warning
// follows at the end. The first malformed line ends the table with -1; 0 otherwise.
int ReadPartitionCsv(IDataBuffer* target, CLogMsg* log, const char* path);
