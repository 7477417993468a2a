// What the loaded project answers remote clients and the job toolbar: the project
// information streams, the job command of the function or factory mode, the supported job
// commands, the toolbar buttons and the VID information of the sites.
#include <json/value.h>

#include "devices/sites/SiteUtil.h"
#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "foundation/JsonText.h"
#include "project/ProjInfo.h"
#include "project/ReportProjectInfo.h"

namespace {

// The operation-mask bit a job command needs; 0 for a command the chip record has no bit for.
uint32_t CmdMaskBit(int cmd) {
    // GetFuncModeCmd hands command codes out as int; the cast back to unsigned lets such a code
    // match its constant here even with the top bit set.
    switch (uint32_t(cmd)) {
    case CMD_BLANK: return CHIPOP_BLANKCHECK;
    case CMD_SECURE: return CHIPOP_SECURE;
    case CMD_ERASE: return CHIPOP_ERASE;
    case CMD_PROGRAM: return CHIPOP_PROGRAM;
    case CMD_VERIFY: return CHIPOP_VERIFY;
    default: return 0;
    }
}

// The toolbar button of a main operation; -1 for none.
int OperationButton(uint32_t opId) {
    switch (opId) {
    case OPID_ERASE: return JOBBTN_ERASE;
    case OPID_PROGRAM: return JOBBTN_PROGRAM;
    case OPID_READ: return JOBBTN_READ;
    case OPID_VERIFY: return JOBBTN_VERIFY;
    case OPID_BLANK: return JOBBTN_BLANKCHECK;
    case OPID_SECURE: return JOBBTN_SECURE;
    case OPID_ILLEGAL: return JOBBTN_ILLEGAL;
    // GetJobButtons gives up on the whole toolbar when it gets this.
    default: return -1;
    }
}

CString ChecksumText(const CChipOption& options) {
    // Upper-case hex without prefix or leading zeros: 0x00AB12 becomes "AB12" and 0 becomes "0".
    return CString::Formatted("%llX", (unsigned long long)options.m_bufferChecksum);
}

}  // namespace

// Writes the checksum text, then the chip record; a reader has to take them in that order. The
// stream is emptied first, so a call refused for want of a project leaves nothing old in it. A
// failure later on can leave part of the data there, so the stream counts only when the result is
// 0.
int CProjInfo::GetProjectInfo(CSerial& stream) {
    stream.ClearBuffer();
    auto lock = ReadLock();
    if (!lock.owns_lock() || !IsLoaded()) {
        Log(LOG_ERROR, "%s", "Project not open yet, Please load project first");
        return -38;
    }
    try {
        stream << ChecksumText(m_ChipOption);
        const int r = ChipInfo::SerializeForServer(stream, m_ChipData.m_ChipInfo);
        if (r != 0) {
            Log(LOG_ERROR, "%s", "ChipData GetProjectInfoForServer catch an exception");
            return r;
        }
    } catch (CNVException&) {
        Log(LOG_ERROR, "%s", "GetProjectInfoForServer catch an exception");
        return -38;
    }
    return 0;
}

// Starts with the same two items as GetProjectInfo and adds job and adapter fields. The stream is
// not cleared here: the data goes behind whatever it already holds.
int CProjInfo::GetProjectInfoExt(CSerial& stream) {
    auto lock = ReadLock();
    // Without a loaded project there is nothing to tell (as for GetProjectInfo).
    if (!lock.owns_lock() || !IsLoaded()) {
        Log(LOG_ERROR, "%s", "Project not open yet, Please load project first");
        return -38;
    }
    int result = 0;
    try {
        stream << ChecksumText(m_ChipOption);
        result = ChipInfo::SerializeForServer(stream, m_ChipData.m_ChipInfo);
        // The code is kept for the return at the end, and the fields below are still appended.
        if (result != 0) Log(LOG_ERROR, "%s", "ChipData GetProjectInfoForServer catch an exception");
        const uint32_t adapters = m_nGang8 ? 8 : 1;
        DebugTrace("AdpRealNum===%d", int(adapters));
        // Stays empty without a report object but is written all the same, so the number of fields
        // does not change.
        std::string server;
        if (IReportProjectInfo* report = GetReportProjectInfo()) server = report->BuildProjectInfoForServer();
        // The order and types are the format: the quantity goes out as decimal text, the adapter
        // count as a 32-bit number.
        stream << CString::Formatted("%d", int(m_CreatePara.nQuantity)) << m_CreatePara.strFuncMode << adapters
               << m_ChipOption.m_optionFlags << m_ChipOption.m_adapterMask << CString(server);
    } catch (CNVException&) {
        Log(LOG_ERROR, "%s", "GetProjectInfoForServer catch an exception");
        return -38;
    }
    return result;
}

// Returns -2 when no mode is set or the lock is not obtained, and -1 for a mode name that is not
// listed.
int CProjInfo::GetFuncModeCmd() {
    auto lock = ReadLock();
    if (!lock.owns_lock()) return -2;
    CString mode = m_CreatePara.strFuncMode;
    if (mode.IsEmpty()) return -2;
    // Upper-cases the local copy only, so "Program" matches while the stored text stays as it was.
    mode.MakeUpper();
    if (mode == "PROGRAM") return int(CMD_PROGRAM);
    if (mode == "VERIFY") return int(CMD_VERIFY);
    if (mode == "SECURE") return int(CMD_SECURE);
    if (mode == "BLANKCHECK") return int(CMD_BLANK);
    if (mode == "ERASE") return int(CMD_ERASE);
    return -1;
}

int CProjInfo::GetFactoryModeCmd() {
    auto lock = ReadLock();
    if (!lock.owns_lock()) return -2;
    return m_FactoryMode.GetCmd();
}

int CProjInfo::IsCmdSupported(int cmd) {
    auto lock = ReadLock();
    if (!lock.owns_lock()) return -1;
    const uint32_t bit = CmdMaskBit(cmd);
    // 0 means supported and -1 not, so the result must not be tested like a bool. A command
    // without a mask bit is refused before the chip's mask is looked at.
    return bit && (m_ChipData.m_ChipInfo.nOpCfgMask & bit) ? 0 : -1;
}

// Appends to the caller's list in display order. With erase and program as main operations and a
// configuration present it adds buffer, separator, erase, program, separator, config, option,
// info.
bool CProjInfo::GetJobButtons(std::vector<int>& buttons) {
    auto lock = ReadLock();
    if (!lock.owns_lock()) return false;
    buttons.push_back(JOBBTN_BUFFER);
    buttons.push_back(JOBBTN_SEPARATOR);
    for (const OpItem& op : m_ChipOption.m_ops) {
        // Tests one bit, not equality: kinds 2 and 3 pass, 1 and 4 are skipped.
        if (!(op.kind & 2)) continue;  // main operations only
        const int button = OperationButton(op.opId);
        // Buttons added so far remain in the list, so the caller may use it only when the result
        // is true.
        if (button < 0) return false;
        buttons.push_back(button);
    }
    buttons.push_back(JOBBTN_SEPARATOR);
    if (m_SpcBuff.m_bPresent) buttons.push_back(JOBBTN_CONFIG);
    buttons.push_back(JOBBTN_OPTION);
    buttons.push_back(JOBBTN_INFO);
    return true;
}

int CProjInfo::SetChipVID(const char* json) {
    GlbSetting settings;
    settings.Load();
    Json::Value root;
    // With SysLogEnable at 0 the text is not even parsed, and an entry stored earlier stays.
    if (settings.SysLogEnable == 0 || !jsontext::Parse(json, root) || !root.isObject()) return -1;
    // Only the presence of both members is checked, not what VIDInfo holds.
    for (const char* member : {"DevSN", "VIDInfo"}) {
        if (!root.isMember(member)) {
            Log(LOG_ERROR, "Parser %s Failed, Can't Find \"%s\"", member, member);
            return -1;
        }
    }
    const CString site(jsontext::AsText(root["DevSN"]));
    // Taken after parsing, so it covers just the replacement of the entry. It is separate from the
    // project's data lock, so a load does not hold these calls up.
    std::lock_guard<std::mutex> lock(m_VidLock);
    // Only the latest site's information is kept: it serves the next job of that site.
    m_VIDInfo.clear();
    // The whole JSON text is kept, not just VIDInfo, and GetChipVID returns it unchanged. After
    // site A and then site B have reported, a query for A gives an empty string.
    m_VIDInfo[site] = CString(json);
    return 0;
}

CString CProjInfo::GetChipVID(const CString& devSN) const {
    std::lock_guard<std::mutex> lock(m_VidLock);
    auto it = m_VIDInfo.find(devSN);
    return it == m_VIDInfo.end() ? CString() : it->second;
}

void CProjInfo::ClearChipVID(const CString& devSN) {
    std::lock_guard<std::mutex> lock(m_VidLock);
    // Erasing a site that has no entry does nothing, so clearing A leaves a newer entry of B in
    // place.
    m_VIDInfo.erase(devSN);
}
