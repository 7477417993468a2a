// The chip options of a project: which operations exist and which steps each runs, the
// address range, the ID, pin and insertion checks, the enabled sockets and the buffer
// checksum. Defaults come from the chip's operation mask and the option-extension
// database; project parameters may change them; the OPTION stream is stored in the
// project (tag OPTION) and sent to every site (host command 14).
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/CString.h"

class CLogMsg;
class CSerial;
struct ChipInfo;
struct StdMesCfg;

// Operation ids.
enum : uint32_t {
    OPID_ERASE = 0x8003,
    OPID_PROGRAM = 0x8004,
    OPID_READ = 0x8005,
    OPID_VERIFY = 0x8006,
    OPID_BLANK = 0x8012,
    OPID_SECURE = 0x8013,
    OPID_CHECKSUM = 0x8016,
    OPID_HI_VERIFY = 0x801B,
    OPID_LO_VERIFY = 0x801C,
    OPID_PROTECT = 0x801D,
    OPID_UNPROTECT = 0x801E,
    OPID_ILLEGAL = 0x801F,
    OPID_ERASE_IF_BLANK_FAIL = 0x8021,
};

// Kinds of operation items. Only main operations can have their steps changed.
enum : uint32_t { OPKIND_NONE = 0, OPKIND_STEP = 4, OPKIND_PROTECT = 5, OPKIND_MAIN = 7 };

struct OpItem {
    uint32_t opId = 0;
    uint32_t chipFlag = 0;  // the operation-mask bit that made the operation exist
    uint32_t kind = OPKIND_NONE;
    uint32_t reserved = 0;  // carried in the stream
    CString name;
    std::vector<uint32_t> sequence;  // operation ids of the steps, in order
    uint32_t extra1 = 0, extra2 = 0; // not stored
};

// Display name of an operation id ("Blank Check", ...), "" for an unknown id.
const char* OperationName(uint32_t opId);
// The operation a job command code stands for; 0 for none.
uint32_t CmdToOperationId(int cmd);

class CChipOption {
public:
    uint64_t m_startAddr = 0;
    uint64_t m_endAddr = 0;
    uint32_t m_idCheck = 0;
    // bit 0 insertion check, bit 1 pin check, bit 2 insertion auto-sensing, bit 3 carried
    uint32_t m_optionFlags = 0;
    uint32_t m_requestedChecksumType = 0;
    uint32_t m_checksumType = 0;
    uint64_t m_bufferChecksum = 0;
    uint32_t m_optionWord = 0;
    uint64_t m_secondChecksum = 0;
    uint32_t m_adapterMask = 0;  // bit i: socket i+1 enabled
    std::vector<OpItem> m_ops;
    CString m_checksumName;
    int32_t m_checksumNameCount = 0;
    int32_t m_checksumShow = 0;
    uint32_t m_idCheckChangeable = 0;
    uint32_t m_pinCheckChangeable = 0;
    std::vector<std::pair<CString, CString>> m_checksumShowPairs;
    CString m_checksumShowText;

    CChipOption();
    virtual ~CChipOption() = default;

    void Reset();
    // Defaults for the chip, then the insertion mode of the Standard-MES settings. The
    // option-extension overrides are those of the chip and adapter last given to
    // OptionExtApp().SetKeys. 0; -1 when the option-extension database failed (message box
    // shown); -38 when the chip has no operation at all. The caller must not create a
    // project on failure.
    int LoadDefaults(const StdMesCfg* settings, const ChipInfo& chip);
    // The chip's defaults without the insertion mode; the result of BuildOperations.
    int InitFromChip(const ChipInfo& chip);
    // The operation list from the chip's mask and its option-extension overrides; 0, or -1
    // when the database failed (the list is left as it was).
    int BuildOperations(const ChipInfo& chip);

    // Option properties by name (any case): CHECKID, PINCHECK, INSERTIONMODE,
    // CHECKSUMTYPE, PROGRAM, ERASE, VERIFY, SECURE. 0, or -3 with a log line.
    int SetProperty(const char* name, const char* value);
    // Replaces the steps of a main operation by the operation keys of value ("ERASE|PROGRAM").
    // 0; -3 for an operation the chip lacks or a key that is not known (steps unchanged).
    int SetSubSequence(const char* operation, const char* value);

    // Empties the stream and writes the OPTION stream with the given adapter-enable mask,
    // so that each site can send its own mask while the options are shared. Returns 1.
    int Serialize(CSerial& stream, uint32_t adapterMask) const;
    // The same with the options' own mask (the project tag).
    int Serialize(CSerial& stream) const { return Serialize(stream, m_adapterMask); }
    // Reads an OPTION stream; 1. A short stream throws CNVException and changes nothing.
    int Deserialize(CSerial& stream);

    // Display names of the steps of a job command's operation. 0 for a code that stands
    // for no operation or a step without a name; 1 otherwise (empty when the chip lacks it).
    int GetCmdSequence(int cmd, std::vector<CString>& out) const;
    // Logs "Buffer checksum : <value> - <type>" and hands both texts to the report.
    int FormatChecksum(CLogMsg& logger) const;

    // The first item with the operation id, or null.
    const OpItem* FindOp(uint32_t opId) const;

private:
    std::map<CString, int> m_propMap;       // upper-case property name -> id
    std::map<CString, uint32_t> m_opMap;    // upper-case operation key -> operation id
};
