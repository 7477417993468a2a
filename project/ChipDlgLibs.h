// The option and driver-configuration libraries of the programmer software
// (plugins/chipdlg/ChipDlg.h): CDlgOption binds libtrelvo.so (ShowOptionDlg), CDlgSpc
// binds libkadrel.so (ShowDlgConfigContainer, GetDlgCfgDefaultValue). Each is made for
// one command: it loads its library from the program folder, fills the context from the
// loaded project, answers the library's chip-information callback from the chip
// database, and unloads the library when destroyed. Headless: the window that hosts a
// library's form is handed in as an opaque pointer (project/ui/ makes it).
#pragma once
#include <cstdint>

#include "plugins/chipdlg/ChipDlg.h"

class CProjInfo;
class CSerial;
class IDataBuffer;
struct ChipInfo;

// Results.
enum : int {
    CHIPDLG_NOT_LOADED = -18,        // the library could not be loaded
    CHIPDLG_SHOW_FAILED = -41,       // the library refused, or no driver file is known
    CHIPDLG_NO_CHECKSUM_LIB = -305,  // the chip's checksum library is missing
    CHIPDLG_NO_DRIVER_FILE = -304,   // neither the driver's XML nor its library exists
};

// Fills the record the callbacks hand back from a chip record.
void FillChipDlgChip(const ChipInfo& info, ChipDlgChip& out);

class CDlgOption {
public:
    CDlgOption();
    virtual ~CDlgOption();
    CDlgOption(const CDlgOption&) = delete;
    CDlgOption& operator=(const CDlgOption&) = delete;

    // Lets the library build its form in host (null: headless). 0, -18 or -41; 0 also when
    // the library lacks ShowOptionDlg (logged, nothing shown).
    int Show(void* host = nullptr);
    bool IsLoaded() const { return m_module != nullptr; }
    OptionDlgContext& Context() { return m_ctx; }

    // The chip-information callback: 0, GetChipInfo's code, or -305.
    static int32_t LoadChipInfoCallback(OptionDlgContext* ctx, ChipDlgChip* chip);

private:
    void* m_module = nullptr;
    OptionDlgContext m_ctx{};
};

class CDlgSpc {
public:
    // Over the loaded project, or over the given one (project creation fills a project that
    // is not loaded yet): its log, its driver files, its block and its buffer.
    explicit CDlgSpc(CProjInfo* project = nullptr);
    virtual ~CDlgSpc();
    CDlgSpc(const CDlgSpc&) = delete;
    CDlgSpc& operator=(const CDlgSpc&) = delete;

    // Lets the library build its form in host. 0 or -41.
    int ShowDlgConfig(void* host = nullptr);
    // GetDlgCfgDefaultValue: 1 when the block holds the library's defaults; -18 without
    // the library, -41 without the export.
    int GetDefaults();
    // One Config project parameter ("sram[0-3]", "dram[1000-1001]", "sramorgchksum",
    // "dramorgchksum") with a hexadecimal value: 0, -3, -13 or -101.
    int SetConfigProperty(const char* name, const char* value);
    // Empties the stream and writes the 1,024-byte block as a raw block: 0 or -38.
    int GetConfigBlock(CSerial& stream) const;
    bool IsLoaded() const { return m_module != nullptr; }
    DlgConfigContext& Context() { return m_ctx; }
    // The buffer "dram[...]" writes into (the loaded project's unless set).
    void SetDataBuffer(IDataBuffer* buffer) { m_buffer = buffer; }

    // The chip-information callback: 0, GetChipInfo's code, or -304.
    static int32_t LoadChipInfoCallback(DlgConfigContext* ctx, ChipDlgChip* chip);

private:
    void* m_module = nullptr;
    DlgConfigContext m_ctx{};
    IDataBuffer* m_buffer = nullptr;
    CProjInfo* m_proj;
};
