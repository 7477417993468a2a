// CSysLog: the system-event log of a loaded project. Every event is a JSON object
// {EData, EName, ESender, ETime} (see MakeEventJson); Write numbers it into the project's
// event file <program folder>/log/SysLog/SysLog_<project>_<opened>.txt and, when the
// settings ask for it ([SysLog] PushMothod=1 and SysLogEnable=1), pushes its bytes to a
// TCP peer ([AutoSiteMap] IPAddr, [SysLog] Port) on one connection.
//
// The push connect is bounded (SetConnectTimeout) so that a peer that does not answer
// cannot stall a project load. A push that fails closes the connection: later events go
// to the file only, without waiting on the peer again (there is no reconnection).
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogMsg.h"
#include "foundation/NetSocket.h"
#include "platform/CString.h"

class CSysLog : public CLogMsg {
public:
    static constexpr uint32_t kConnectTimeoutMs = 3000;
    static constexpr uint32_t kSendTimeoutMs = 3000;
    static constexpr size_t kNameLimit = 140;  // longer project names are cut ...
    static constexpr size_t kNameCut = 40;     // ... to their first 40 characters

    CSysLog();
    ~CSysLog() override;
    CSysLog(const CSysLog&) = delete;
    CSysLog& operator=(const CSysLog&) = delete;

    // Reads the settings and connects the push peer when pushing is on: 0, or -1 when the
    // connect fails (reason in GetLastErrorText). A connection made by an earlier load
    // stays in use.
    int LoadSetting();
    // Starts a new event file for the project (the previous one is closed), making the
    // folder when it is missing. 1 or 0.
    int Open(const CString& projectName);
    int OpenFile(const CString& path);
    // Pushes and writes one event line.
    void Write(const CString& text);
    // out := the styled JSON event object when name and data are non-empty and data is
    // JSON; otherwise out is left alone. 0.
    static int MakeEventJson(const CString& name, const CString& data, CString& out);

    // The configuration text lines kept for the report.
    void AddLine(const CString& line);
    void ClearLines();
    // Appends the kept lines to out, then every CR-LF of out becomes backslash and 'r'. 0.
    int JoinLines(CString& out);

    void SetConnectTimeout(uint32_t ms) { m_connectMs = ms; }
    int IsEnabled() const { return m_enabled; }
    int GetPushMethod() const { return m_pushMethod; }
    CString GetLastErrorText() const;
    CString GetFilePath() const;
    int GetLineNumber() const;

private:
    mutable std::mutex m_lock;
    std::FILE* m_file = nullptr;
    CString m_filePath;
    int m_line = 1;
    std::vector<CString> m_lines;
    CNetSocket m_socket;
    int m_enabled = 0;
    int m_pushMethod = 0;
    CString m_peerAddress;
    int m_peerPort = 0;
    CString m_lastError;
    uint32_t m_connectMs = kConnectTimeoutMs;
};
