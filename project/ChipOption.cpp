/*
 * Builds the list of operations a chip supports, with the steps each one runs, and lets named
 * properties adjust it. LoadDefaults runs InitFromChip, which calls BuildOperations, and then
 * applies the insertion mode through SetProperty. Changes to steps go on to SetSubSequence, which
 * needs the list to be built or read already. Serialize and Deserialize carry the result as a
 * stream, and GetCmdSequence turns a job command into step names. The kOps table links operation
 * ids to both the keys accepted in property texts and the names displayed.
 */
#include "project/ChipOption.h"

#include <cstdlib>

#include "foundation/LogMsg.h"
#include "foundation/Serial.h"
#include "foundation/Utils.h"
#include "platform/Prompt.h"
#include "project/ChipInfo.h"
#include "project/OptionExtDb.h"
#include "project/ReportProjectInfo.h"
#include "project/StdMesCfg.h"

namespace {

struct OpDef {
    uint32_t id;
    const char* key;   // operation-map key
    const char* name;  // display name
};
// Keys have to be upper case, because SetSubSequence upper-cases the text before looking it up. A
// key may contain blanks, and these must then match exactly.
constexpr OpDef kOps[] = {
    {OPID_ERASE, "ERASE", "Erase"},
    {OPID_PROGRAM, "PROGRAM", "Program"},
    {OPID_READ, "READ", "Read"},
    {OPID_VERIFY, "VERIFY", "Verify"},
    {OPID_BLANK, "BLANK", "Blank Check"},
    {OPID_SECURE, "SECURE", "Secure"},
    {OPID_CHECKSUM, "CHECKSUM", "Checksum Compare"},
    {OPID_HI_VERIFY, "HI_VERIFY", "High Verify"},
    {OPID_LO_VERIFY, "LO_VERIFY", "Low Verify"},
    {OPID_PROTECT, "PROTECT", "Protect"},
    {OPID_UNPROTECT, "UNPROTECT", "Unprotect"},
    {OPID_ILLEGAL, "ILLEGAL", "Illegal"},
    {OPID_ERASE_IF_BLANK_FAIL, "ERASE IF BLANK FAIL", "Erase if blank check failed"},
};

enum : int {
    PROP_CHECKID = 1, PROP_PINCHECK, PROP_INSERTIONMODE, PROP_CHECKSUMTYPE,
    PROP_PROGRAM, PROP_ERASE, PROP_VERIFY, PROP_SECURE,
};

// Chip flags that make an item read from a stream a main operation.
constexpr uint32_t kMainFlags = CHIPOP_READ | CHIPOP_PROGRAM | CHIPOP_ILLEGALCHECK | CHIPOP_VERIFY |
                                CHIPOP_ERASE | CHIPOP_BLANKCHECK | CHIPOP_SECURE;

// The kind is not part of the stream, so Deserialize derives it from the chip flag. An item with
// flag 0, such as "Erase if blank fail", comes back as OPKIND_NONE instead of OPKIND_STEP;
// SetSubSequence refuses both kinds.
uint32_t KindOfFlag(uint32_t flag) {
    if (flag & kMainFlags) return OPKIND_MAIN;
    if (flag & CHIPOP_PROTECT) return OPKIND_PROTECT;
    if (flag & (CHIPOP_HILOVERIFY | CHIPOP_CHECKSUMCOMPARE)) return OPKIND_STEP;
    return OPKIND_NONE;
}

CString Upper(const char* s) {
    CString u(s ? s : "");
    u.MakeUpper();
    return u;
}

}  // namespace

const char* OperationName(uint32_t opId) {
    for (const auto& op : kOps)
        if (op.id == opId) return op.name;
    return "";
}

// Operations that run only as steps, such as the checksum compare or the high and low verify, have
// no command here.
uint32_t CmdToOperationId(int cmd) {
    switch (cmd) {
    case 53: return OPID_BLANK;
    case 61: return OPID_READ;
    case 63: return OPID_SECURE;
    case 64: return OPID_PROTECT;
    case 65: return OPID_ERASE;
    case 66: return OPID_PROGRAM;
    case 67: return OPID_VERIFY;
    case 68: return OPID_ILLEGAL;
    case 69: return OPID_UNPROTECT;
    default: return 0;
    }
}

CChipOption::CChipOption() {
    m_propMap = {{"CHECKID", PROP_CHECKID},           {"PINCHECK", PROP_PINCHECK},
                 {"INSERTIONMODE", PROP_INSERTIONMODE}, {"CHECKSUMTYPE", PROP_CHECKSUMTYPE},
                 {"PROGRAM", PROP_PROGRAM},           {"ERASE", PROP_ERASE},
                 {"VERIFY", PROP_VERIFY},             {"SECURE", PROP_SECURE}};
    for (const auto& op : kOps) m_opMap[op.key] = op.id;
    Reset();
}

// The two lookup maps are kept, since the constructor fills them just once and SetProperty needs
// them after a reset.
void CChipOption::Reset() {
    m_startAddr = m_endAddr = 0;
    m_idCheck = m_optionFlags = 0;
    m_requestedChecksumType = m_checksumType = 0;
    m_bufferChecksum = 0;
    m_optionWord = 0;
    m_secondChecksum = 0;
    m_adapterMask = 0;
    m_ops.clear();
    m_checksumName.Empty();
    m_checksumShow = 0;
}

int CChipOption::LoadDefaults(const StdMesCfg* /*settings*/, const ChipInfo& chip) {
    int ret = InitFromChip(chip);
    if (ret != 0) return ret;
    // BuildOperations reports success even for a mask that yields no item, so the empty list has
    // to be caught here.
    if (m_ops.empty()) {
        GlobalLog().Log(LOG_ERROR, "No Operation Supported By Chip %s, OpCfgMask=0x%X",
                        chip.strChipName.GetString(), chip.nOpCfgMask);
        return -38;
    }
    int mode = StdMesCfg::GetInsertionMode();
    // Must follow InitFromChip: it replaces the insertion bits taken from the chip mask by the
    // configured mode and leaves the pin check bit alone.
    SetProperty("InsertionMode", CString::Formatted("%d", mode));
    const char* text = mode == 0 ? "Disable" : mode == 1 ? "Insertion Check" : mode == 2 ? "Auto-Sensing" : "No Support";
    GlobalLog().Log(LOG_NORMAL, "Insertion Mode:%s", text);
    return 0;
}

int CChipOption::InitFromChip(const ChipInfo& chip) {
    const uint32_t m = chip.nOpCfgMask;
    m_idCheck = m_idCheckChangeable = (m & CHIPOP_IDCHECK) ? 1 : 0;
    m_optionFlags = (m & CHIPOP_PINCHECK) ? 2 : 0;
    m_pinCheckChangeable = (m & CHIPOP_PINCHECK) ? 1 : 0;
    // With the pin check and insertion bits set, the flags become 2 | 1 = 3. If CHIPOP_CHECKSOFF
    // is set too, they become 0, which also switches the pin check off although it stays
    // changeable.
    if (m & CHIPOP_INSERTIONCHECK) m_optionFlags = (m & CHIPOP_CHECKSOFF) ? 0 : (m_optionFlags | 1);
    m_optionFlags &= ~8u;
    m_startAddr = 0;
    // The end address is inclusive: a buffer size of 0x1000 gives 0xFFF.
    m_endAddr = uint32_t(chip.nBuffSize - 1);
    // A failure is returned only at the end, so the remaining defaults are set even then.
    int ret = BuildOperations(chip);
    m_requestedChecksumType = 1;
    m_bufferChecksum = 0;
    m_optionWord = 3;
    m_secondChecksum = 0;
    m_adapterMask = chip.nProgType != 0 ? 0xFF : 1;
    return ret;
}

// Query gives a negative result on failure and 1 when it found an entry; the override values are
// used only in the latter case. Each item is added only if its mask bit is set, and its steps are
// filtered by the other bits, so a default sequence does not name a step the chip lacks.
int CChipOption::BuildOperations(const ChipInfo& chip) {
    const uint32_t m = chip.nOpCfgMask;
    OptionExtRecord entry;
    int found = OptionExtApp().Query(entry);
    if (found < 0) {
        CString err = OptionExtApp().GetErrMsg();
        GlobalLog().MessageBox(MB_OK | MB_ICONERROR, "获取扩展数据库信息出错,ErrMsg=%s", err.GetString());
        return -1;
    }
    const bool haveEntry = found == 1;
    const int32_t eraseOption = entry.nEraseOpt, hiLoVerify = entry.nHiLoVerify;

    // Needs both the chip bit and a database entry: 1 adds the high verify, 2 the low verify, 3
    // both in that order. Without an entry, Program and Verify run neither.
    std::vector<uint32_t> hiLo;
    if ((m & CHIPOP_HILOVERIFY) && haveEntry) {
        if (hiLoVerify == 1 || hiLoVerify == 3) hiLo.push_back(OPID_HI_VERIFY);
        if (hiLoVerify == 2 || hiLoVerify == 3) hiLo.push_back(OPID_LO_VERIFY);
    }
    // Erase step within Program: 0 drops it, 1 erases unconditionally, and no entry or another
    // value erases only after a failed blank check.
    uint32_t eraseStep = OPID_ERASE_IF_BLANK_FAIL;
    if (haveEntry && eraseOption == 0) eraseStep = 0;
    if (haveEntry && eraseOption == 1) eraseStep = OPID_ERASE;

    auto add = [this](const char* name, uint32_t id, uint32_t flag, uint32_t kind, std::vector<uint32_t> seq) {
        OpItem item;
        item.name = name;
        item.opId = id;
        item.chipFlag = flag;
        item.kind = kind;
        item.sequence = std::move(seq);
        m_ops.push_back(std::move(item));
    };
    // A false condition gives an empty list, which join then adds as nothing; this is how optional
    // steps drop out without disturbing the order.
    auto when = [](bool cond, std::vector<uint32_t> ids) { return cond ? ids : std::vector<uint32_t>{}; };
    auto join = [](std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const bool blank = m & CHIPOP_BLANKCHECK, erase = m & CHIPOP_ERASE, verify = m & CHIPOP_VERIFY;

    // Cleared only after the query has succeeded, so the early return above keeps the old list.
    m_ops.clear();
    if (erase) {
        add("Erase", OPID_ERASE, CHIPOP_ERASE, OPKIND_MAIN, join({{OPID_ERASE}, when(blank, {OPID_BLANK})}));
        // Exists only as a step of other operations, hence no chip flag and no steps of its own.
        add("Erase if blank fail", OPID_ERASE_IF_BLANK_FAIL, 0, OPKIND_STEP, {});
    }
    if (blank) add("Blank", OPID_BLANK, CHIPOP_BLANKCHECK, OPKIND_MAIN, {OPID_BLANK});
    // Mask 0xE2 (program, verify, erase, blank check) without a database entry gives Blank Check,
    // Erase if blank check failed, Program, Verify. With an erase option of 1 the second step is a
    // plain Erase.
    if (m & CHIPOP_PROGRAM)
        add("Program", OPID_PROGRAM, CHIPOP_PROGRAM, OPKIND_MAIN,
            join({when(blank, {OPID_BLANK}), when(erase && eraseStep, {eraseStep}), {OPID_PROGRAM},
                  when(m & CHIPOP_CHECKSUMCOMPARE, {OPID_CHECKSUM}), when(verify, {OPID_VERIFY}), hiLo,
                  when(m & CHIPOP_SECURE, {OPID_SECURE})}));
    if (verify) add("Verify", OPID_VERIFY, CHIPOP_VERIFY, OPKIND_MAIN, join({{OPID_VERIFY}, hiLo}));
    if (m & CHIPOP_READ) add("Read", OPID_READ, CHIPOP_READ, OPKIND_MAIN, {OPID_READ});
    if (m & CHIPOP_SECURE)
        add("Secure", OPID_SECURE, CHIPOP_SECURE, OPKIND_MAIN, join({when(verify, {OPID_VERIFY}), {OPID_SECURE}}));
    if (m & CHIPOP_ILLEGALCHECK) add("Illegal", OPID_ILLEGAL, CHIPOP_ILLEGALCHECK, OPKIND_MAIN, {OPID_ILLEGAL});
    if (m & CHIPOP_PROTECT) {
        add("Protect", OPID_PROTECT, CHIPOP_PROTECT, OPKIND_PROTECT, {OPID_PROTECT});
        add("Unprotect", OPID_UNPROTECT, CHIPOP_PROTECT, OPKIND_PROTECT, {OPID_UNPROTECT});
    }
    if (m & CHIPOP_HILOVERIFY) {
        add("Hi_Verify", OPID_HI_VERIFY, CHIPOP_HILOVERIFY, OPKIND_STEP, {OPID_HI_VERIFY});
        add("Lo_Verify", OPID_LO_VERIFY, CHIPOP_HILOVERIFY, OPKIND_STEP, {OPID_LO_VERIFY});
    }
    if (m & CHIPOP_CHECKSUMCOMPARE)
        add("CheckSum", OPID_CHECKSUM, CHIPOP_CHECKSUMCOMPARE, OPKIND_STEP, {OPID_CHECKSUM});
    return 0;
}

int CChipOption::SetProperty(const char* name, const char* value) {
    auto it = m_propMap.find(Upper(name));
    if (it == m_propMap.end()) {
        GlobalLog().Log(LOG_ERROR, "Property Name=%s Not Support Yet, Please Check First", name ? name : "");
        return -3;
    }
    const char* v = value ? value : "";
    switch (it->second) {
    case PROP_CHECKID:
        // Changeable only when the chip mask has the ID check bit; otherwise even a request for
        // the current value is refused.
        if (!m_idCheckChangeable) {
            GlobalLog().Log(LOG_ERROR, "%s", "Sorry, Check ID Is Forbidden To Be Set");
            return -3;
        }
        // Only TRUE, in any case, switches the check on; other texts, "1" among them, switch it
        // off.
        m_idCheck = Upper(v) == "TRUE" ? 1 : 0;
        return 0;
    case PROP_PINCHECK:
        if (!m_pinCheckChangeable) {
            GlobalLog().Log(LOG_ERROR, "%s", "Sorry, Pin Check Is Forbidden To Be Set");
            return -3;
        }
        if (Upper(v) == "TRUE") m_optionFlags |= 2;
        else m_optionFlags &= ~2u;
        return 0;
    case PROP_INSERTIONMODE: {
        long mode = std::strtol(v, nullptr, 10);
        // Clears bits 0 and 2 together, so no earlier mode lingers and the pin check bit survives.
        // From flags 2, mode 1 gives 3 and mode 2 gives 7; text without a number counts as mode 0.
        m_optionFlags &= ~5u;
        if (mode >= 1) m_optionFlags |= 1;
        if (mode >= 2) m_optionFlags |= 4;
        return 0;
    }
    // Sets only the requested type; Serialize writes m_checksumType, which this does not touch.
    case PROP_CHECKSUMTYPE: m_requestedChecksumType = uint32_t(std::strtol(v, nullptr, 10)); return 0;
    case PROP_PROGRAM: return SetSubSequence("Program", v);
    case PROP_ERASE: return SetSubSequence("Erase", v);
    case PROP_VERIFY: return SetSubSequence("Verify", v);
    // SECURE is the one property id left for this branch.
    default: return SetSubSequence("Secure", v);
    }
}

int CChipOption::SetSubSequence(const char* operation, const char* value) {
    const char* opName = operation ? operation : "";
    OpItem* target = nullptr;
    for (auto& item : m_ops) {
        // Compares with the item name given by BuildOperations or read from a stream, not with the
        // operation key.
        if (item.kind == OPKIND_MAIN && item.name.CompareNoCase(opName) == 0) {
            target = &item;
            break;
        }
    }
    if (!target) {
        GlobalLog().Log(LOG_ERROR, "Property Name=%s Can't Be Change The SubSequence", opName);
        return -3;
    }
    std::vector<uint32_t> steps;
    std::string text(value ? value : "");
    size_t start = 0;
    // "ERASE|PROGRAM" is cut at position 5 into ERASE, then PROGRAM, where no further bar ends the
    // loop. Blanks around a bar are not trimmed and make the key unknown. An empty value or a
    // trailing bar gives an empty key, which is refused as well, so the steps cannot be emptied
    // this way.
    for (;;) {
        size_t bar = text.find('|', start);
        CString key(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        auto it = m_opMap.find(Upper(key));
        if (it == m_opMap.end()) {
            GlobalLog().Log(LOG_ERROR, "Sub Operation=%s Not Support, Please Check", key.GetString());
            return -3;
        }
        steps.push_back(it->second);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // Replaced only once every key is known, so an error midway leaves the old steps in force.
    target->sequence = std::move(steps);
    return 0;
}

int CChipOption::Serialize(CSerial& stream, uint32_t adapterMask) const {
    stream.ClearBuffer();
    stream << m_idCheck << m_optionFlags << m_startAddr << m_endAddr << m_checksumType << m_bufferChecksum
           << m_optionWord << m_secondChecksum << adapterMask << uint32_t(m_ops.size());
    for (const auto& item : m_ops) {
        // The step count precedes the steps because Deserialize relies on it to find the next
        // item. Neither the kind nor the extra words are written.
        stream << item.opId << item.chipFlag << item.reserved << item.name << uint32_t(item.sequence.size());
        for (uint32_t id : item.sequence) stream << id;
    }
    return 1;
}

int CChipOption::Deserialize(CSerial& stream) {
    // Working on a copy keeps this object intact if a read throws, and carries over what the
    // stream lacks, such as the lookup maps and the changeable flags.
    CChipOption r(*this);
    stream >> r.m_idCheck >> r.m_optionFlags >> r.m_startAddr >> r.m_endAddr >> r.m_checksumType >>
        r.m_bufferChecksum >> r.m_optionWord >> r.m_secondChecksum >> r.m_adapterMask;
    // The stream holds a single checksum type, so the requested one is set to match it.
    r.m_requestedChecksumType = r.m_checksumType;
    r.m_ops.clear();
    uint32_t count = 0;
    stream >> count;
    for (uint32_t i = 0; i < count; ++i) {
        OpItem item;
        uint32_t steps = 0;
        stream >> item.opId >> item.chipFlag >> item.reserved >> item.name >> steps;
        // Steps are read one by one: a damaged count runs into the end of the stream
        // (and throws) instead of reserving memory for it.
        for (uint32_t s = 0; s < steps; ++s) {
            uint32_t id = 0;
            stream >> id;
            item.sequence.push_back(id);
        }
        item.kind = KindOfFlag(item.chipFlag);
        r.m_ops.push_back(std::move(item));
    }
    *this = std::move(r);
    return 1;
}

const OpItem* CChipOption::FindOp(uint32_t opId) const {
    for (const auto& item : m_ops)
        if (item.opId == opId) return &item;
    return nullptr;
}

int CChipOption::GetCmdSequence(int cmd, std::vector<CString>& out) const {
    out.clear();
    // These bounds are the lowest and highest codes CmdToOperationId knows; a new command outside
    // them needs both places changed.
    if (cmd < 53 || cmd > 69) return 0;
    uint32_t opId = CmdToOperationId(cmd);
    if (!opId) return 0;
    const OpItem* item = FindOp(opId);
    if (!item) return 1;
    for (uint32_t id : item->sequence) {
        const char* name = OperationName(id);
        // Names collected before the unnamed step stay in out, so the caller has to check the
        // result.
        if (!*name) return 0;
        out.emplace_back(name);
    }
    return 1;
}

int CChipOption::FormatChecksum(CLogMsg& logger) const {
    CString value;
    // Uses 16 digits only when the upper half is not zero: 0x1234 prints as 0x00001234.
    if (m_bufferChecksum >> 32)
        value.Format("0x%016llX", (unsigned long long)m_bufferChecksum);
    else
        value.Format("0x%08llX", (unsigned long long)m_bufferChecksum);
    // Types beyond the int range are passed as -1 rather than as assorted negative numbers.
    CString type = GetChecksumTypeName(m_checksumType > 0x7FFFFFFF ? -1 : int(m_checksumType));
    logger.Log(LOG_NORMAL, "Buffer checksum : %s - %s", value.GetString(), type.GetString());
    if (IReportProjectInfo* report = GetReportProjectInfo()) report->SetChecksumTexts(value, type);
    return 1;
}
