/*
 * Keeps a numbered text file of events and, when the settings ask for it, sends the same events to
 * a TCP peer. LoadSetting reads the profile and makes the connection, Open builds a file path and
 * hands it to OpenFile, and Write then serves both outputs independently, so a missing file does
 * not stop the push. The methods that touch the file, the socket or the kept lines hold m_lock. It
 * is not recursive, so Open leaves the locking to OpenFile.
 */
#include "foundation/SysLog.h"

#include <json/json.h>
#include <unistd.h>

#include <memory>

#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Time.h"

namespace {

// The first n UTF-8 characters of s.
std::string FirstChars(const std::string& s, size_t n) {
    size_t i = 0;
    for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
        // Takes the lead byte, then the loop below takes its continuation bytes (10xxxxxx), so a
        // cut falls between characters: for the bytes C3 A9 41 and n = 1, i stops at 2.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

std::string HostName() {
    char buf[256] = {};
    // One byte less than the buffer keeps the final zero in place, because gethostname need not
    // terminate a name it had to shorten. A failure gives an empty name.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace

CSysLog::CSysLog() = default;

CSysLog::~CSysLog() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_socket.Close();
}

int CSysLog::LoadSetting() {
    const std::string cfg = GlbSetting::CfgPath();
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled = GetProfileInt(cfg, "SysLog", "SysLogEnable", 0);
    m_pushMethod = GetProfileInt(cfg, "SysLog", "PushMothod", 0);
    m_peerPort = GetProfileInt(cfg, "SysLog", "Port", 0);
    // The address comes from another section than the port.
    m_peerAddress = GetProfileString(cfg, "AutoSiteMap", "IPAddr", "127.0.0.1");
    // The settings are stored before this test, so the getters show the new values even when
    // pushing is off. Returning 0 here means there was nothing to connect.
    if (m_pushMethod != 1 || m_enabled != 1) return 0;
    if (m_socket.IsConnected()) return 0;  // the connection of an earlier load stays in use
    // Must come before Connect, which would otherwise not be bounded by m_connectMs.
    m_socket.SetTimeouts(m_connectMs, CNetSocket::kRecvTimeoutMs, kSendTimeoutMs);
    if (!m_socket.Connect(m_peerAddress.GetString(), m_peerPort)) {
        m_lastError.Format("Connect IP:%s, Port:%d Failed", m_peerAddress.GetString(), m_peerPort);
        return -1;
    }
    return 0;
}

int CSysLog::Open(const CString& projectName) {
    std::string name = projectName.str();
    // The limit counts bytes while the cut counts characters: an ASCII name of 140 bytes stays
    // whole, one of 141 is cut to 40.
    if (name.size() > kNameLimit) name = FirstChars(name, kNameCut);
    const LocalTime t = GetLocalTime();
    // Padded fields make file names sort by time: 9:07:02 becomes 090702.
    CString stamp = CString::Formatted("%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    const std::string dir = fsx::Join(fsx::ProgramFolder(), "log/SysLog");
    // Nothing else makes the folder; when it cannot be made, OpenFile reports the failure.
    fsx::MakeDirs(dir);
    CString path = CString::Formatted("%s/SysLog_%s_%s.txt", dir.c_str(), fsx::FileNamePart(name).c_str(), stamp.GetString());
    return OpenFile(path);
}

int CSysLog::OpenFile(const CString& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The old file is closed before the new one is tried, so after a failed open there is no file
    // at all and Write only pushes.
    if (m_file) std::fclose(m_file);
    m_file = std::fopen(path.GetString(), "wb");
    if (!m_file) {
        m_filePath = "";
        Log(LOG_ERROR, "%s", "Create Sys Log File Failed, Sys Output File Path Not Exist!");
        return 0;
    }
    m_filePath = path;
    // Numbering restarts only for a file that was really opened; after a failure the counter keeps
    // its value.
    m_line = 1;
    Log(LOG_WARNING, "SysLog Output File:%s", path.GetString());
    return 1;
}

void CSysLog::Write(const CString& text) {
    // Held across the send and the file write, so concurrent events stay whole and reach both
    // outputs in one order. A slow peer therefore delays other callers too.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pushMethod == 1 && m_socket.IsValid()) {
        if (m_socket.SendAll(text.GetLength(), text.GetString()) < 0) {
            // A peer that stopped reading would hold every later event for the send
            // time-out; without reconnection it is of no further use.
            m_lastError = m_socket.GetLastErrorText();
            m_socket.Close();
        }
    }
    if (!m_file) return;
    const LocalTime t = GetLocalTime();
    // This prefix goes to the file only; the peer gets the bare text. The first line of a file
    // carries [000001].
    CString line = CString::Formatted("[%d%02d%02d-%02d:%02d:%02d][%06d]", t.year, t.month, t.day, t.hour, t.minute,
                                      t.second, m_line);
    line += text;
    line += "\r\n";
    std::fwrite(line.GetString(), 1, size_t(line.GetLength()), m_file);
    // Hands each line to the system at once, so that lines already written survive a crash of the
    // process.
    std::fflush(m_file);
    ++m_line;
}

int CSysLog::MakeEventJson(const CString& name, const CString& data, CString& out) {
    // This and the other returns give 0, so a caller can tell success only by whether out changed.
    if (name.IsEmpty() || data.IsEmpty()) return 0;
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string& d = data.str();
    if (!reader->parse(d.data(), d.data() + d.size(), &parsed, &errors)) return 0;
    const LocalTime t = GetLocalTime();
    Json::Value ev(Json::objectValue);
    // The parsed value is embedded as JSON, not as quoted text: data {"a":1} becomes a nested
    // object under EData.
    ev["EData"] = parsed;
    ev["EName"] = name.str();
    ev["ESender"] = HostName();
    // The milliseconds are not padded: 7 ms ends the text with "-7".
    ev["ETime"] = CString::Formatted("%d-%02d-%02d-%02d-%02d-%02d-%d", t.year, t.month, t.day, t.hour, t.minute,
                                     t.second, t.millisecond)
                      .str();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    out = writer.write(ev);
#pragma GCC diagnostic pop
    return 0;
}

void CSysLog::AddLine(const CString& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
}

void CSysLog::ClearLines() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
}

int CSysLog::JoinLines(CString& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string s = out.str();
    // Lines are joined without a separator. The replacement runs on the joined text, so it also
    // finds a CR ending one line and an LF starting the next.
    for (const CString& l : m_lines) s += l.str();
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A CR or LF standing alone is copied unchanged; the bounds test keeps a final CR from
        // reading past the end.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            r += "\\r";
            ++i;
        } else {
            r += s[i];
        }
    }
    out = std::move(r);
    return 0;
}

CString CSysLog::GetLastErrorText() const {
    // The copy is made under the lock because LoadSetting or Write may replace the text on another
    // thread.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastError;
}

CString CSysLog::GetFilePath() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_filePath;
}

int CSysLog::GetLineNumber() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_line;
}
