/*
 * Writes UIDs reported by programmer sockets to a text log and returns the passed ones as JSON.
 * Open builds a time-stamped path and hands it to CreateFile, which replaces the current file and
 * restarts the line count. SaveUID turns the raw bytes into hexadecimal text, reorders it with
 * SwapUIDBytes and sends one line per active socket through WriteLine. The file, its path and the
 * counter are shared between threads under one lock, which is taken per line and not per report,
 * so lines of two sites may alternate. Without an open file the lines are dropped, but the JSON is
 * still built.
 */
#include "perchip/uidlog/UIDLog.h"

#include <json/json.h>

#include <new>
#include <vector>

#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Time.h"
#include "project/ProjInfo.h"

namespace {

// The first n characters (code points) of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t n) {
    // The loop stops at the lead byte of character n + 1, so the last kept character keeps all its
    // bytes. For "aéb" and n = 2 it stops at byte 3 and returns "aé".
    size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (count == n) break;
        ++count;
    }
    return text.substr(0, i);
}

size_t CharCount(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        if ((uint8_t(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

// With "01020304" and length 4, unit 2 gives "02010403" and unit 4 or more gives "04030201". Unit
// 3 changes nothing, as 4 is no multiple of it.
void SwapUIDBytes(std::string& text, int endType, int length, int unit) {
    if (length <= 0 || endType == 1 || unit == 0 || unit == 1) return;
    // Each byte takes two characters; a shorter text is left alone, since byteAt would read past
    // its end.
    if (size_t(length) * 2 > text.size()) return;
    auto byteAt = [&](int i) { return text.substr(size_t(i) * 2, 2); };
    std::string out;
    out.reserve(text.size());
    if (unit >= length) {
        for (int i = length - 1; i >= 0; --i) out += byteAt(i);
    } else if (length % unit == 0) {
        for (int g = 0; g < length; g += unit)
            for (int i = g + unit - 1; i >= g; --i) out += byteAt(i);
    } else {
        return;
    }
    // Only the first length * 2 characters are exchanged; text behind them stays.
    text.replace(0, out.size(), out);
}

CUIDLog::~CUIDLog() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

int CUIDLog::Open(const char* projectName) {
    std::string name = projectName ? projectName : "";
    if (CharCount(name) > 140) name = FirstChars(name, 40);
    const LocalTime t = GetLocalTime();
    const CString stamp =
        CString::Formatted("%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    const std::string path = fsx::ProgramFolder() + "/log/UID/UID_" + name + "_" + stamp.str() + ".txt";
    return CreateFile(path.c_str());
}

int CUIDLog::CreateFile(const char* path) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = std::fopen(path, "wb");
    if (!m_file) {
        // After a failure no path is reported and m_file is null, so WriteLine does nothing until
        // a later call succeeds.
        m_path.Empty();
        // Log runs with m_lock held. The mutex is not recursive, so Log must not call back into
        // this object's locking methods.
        Log(LOG_ERROR, "%s", "Creat UID Log File Failed, UID Output File Path Not Exist!");
        return 0;
    }
    m_path = path;
    m_line = 1;
    Log(LOG_WARNING, "UID Output File:%s", path);
    return 1;
}

void CUIDLog::WriteLine(const char* content) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file) return;
    // The time is read under the lock, so stamps are taken in the order of the line numbers.
    const LocalTime t = GetLocalTime();
    std::fprintf(m_file, "[%d%02d%02d-%02d:%02d:%02d][%06d]%s\r\n", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, m_line, content ? content : "");
    // Flushed per line, so lines already written survive if the program crashes.
    std::fflush(m_file);
    ++m_line;
}

bool CUIDLog::IsOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file != nullptr;
}

CString CUIDLog::GetPath() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_path;
}

int CUIDLog::GetLineCounter() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_line;
}

// The result code is dropped here: a caller sees the same empty text for a failed allocation and
// for a report in which no socket passed.
CString CUIDLog::SaveUID(const char* siteName, uint16_t size, uint8_t active, uint8_t success, const uint8_t* uids,
                         int fromDrv, const UIDLogSettings& settings) {
    CString out;
    SaveUID(out, siteName, size, active, success, uids, fromDrv, settings.EndType, int(settings.SwapUnit));
    return out;
}

int CUIDLog::SaveUID(CString& out, const char* siteName, uint16_t size, uint8_t active, uint8_t success,
                     const uint8_t* uids, int fromDrv, int endType, int swapUnit) {
    Log(LOG_NORMAL, "%s", "Saving UID To Local File...");
    std::vector<uint8_t> block;
    try {
        // uids must hold eight blocks of size bytes, inactive sockets included; socket i starts at
        // i * size.
        block.assign(uids, uids + size_t(size) * 8);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Without fromDrv the caller's end type and swap unit are ignored in favour of the production
    // settings.
    if (!fromDrv) {
        const GlbSetting& s = ProductionSetting();
        endType = s.EndType;
        swapUnit = s.SwapUnit;
    }
    Json::Value root(Json::objectValue);
    root["SiteSN"] = "testkeyvalue";
    root["SiteAlias"] = "testkeyvalue";
    Json::Value list(Json::arrayValue);
    bool anyPassed = false;
    const std::string cfg = fsx::ProgramFolder() + "/TessaroCfg.ini";
    for (int i = 0; i < 8; ++i) {
        // Bit i stands for socket i + 1. With active 0x05 and success 0x01, socket 1 is logged as
        // PASS, socket 3 as FAIL, and the others get no line.
        if (!(active & (1u << i))) continue;
        const bool passed = (success & (1u << i)) != 0;
        std::string uid;
        // A socket that failed keeps this length and an empty UID.
        CString lenText = "LEN:0,";
        if (passed) {
            lenText = CString::Formatted("LEN:%d,", int(size));
            char b[3];
            for (uint16_t k = 0; k < size; ++k) {
                std::snprintf(b, sizeof(b), "%02X", block[size_t(i) * size + k]);
                uid += b;
            }
        }
        // Swapped once before both uses, so the log line and the JSON show the same byte order.
        if (!uid.empty()) SwapUIDBytes(uid, endType, int(size), swapUnit);
        const int contentMode = GetProfileInt(cfg, "UID", "UIDContentMode", 0);
        const char* result = passed ? "PASS," : "FAIL,";
        CString content;
        if (contentMode == 1)
            content = CString::Formatted("[Site:%s]Skt=%d: RESULT:%s%sUID:%s", siteName ? siteName : "", i + 1, result,
                                         lenText.GetString(), uid.c_str());
        else
            content = CString::Formatted("RESULT:%s%sUID:%s", result, lenText.GetString(), uid.c_str());
        if (passed) {
            Json::Value e(Json::objectValue);
            e["SKTIDX"] = i + 1;
            e["UID"] = uid;
            list.append(e);
            anyPassed = true;
        }
        WriteLine(content.GetString());
    }
    root["UIDInfo"] = list;
    if (anyPassed) {
        Json::StyledWriter writer;
        out = writer.write(root).c_str();
    }
    return 0;
}

CUIDLog& TheUIDLog() {
    static CUIDLog* log = new CUIDLog();  // lives until the program ends: job threads may still write
    return *log;
}

void InstallUIDLog(CProjInfo& project) {
    // Both service pointers lead to the same object, so the lines go to the file opened through
    // the other interface. The project must not delete it.
    project.m_Services.pUidLog = &TheUIDLog();
    project.m_Services.pUidLines = &TheUIDLog();
}
