// Device requests: what the programmer asks of the PC while one of its commands runs.
#include <cstring>
#include <string>
#include <vector>

#include "devices/DlgSiteBase.h"
#include "devices/KestroDev.h"
#include "devices/SiteInfo.h"
#include "devices/SiteStatus.h"
#include "devices/WireBytes.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"

// No exception leaves this call: it becomes -15, and answer keeps what was set before the throw,
// so Status may still be 0.
int CKestroDev::DispatchCmdMsg(CMDMSG* answer, const CMDMSG* request) {
    try {
        return ServeRequest(answer, request);
    } catch (CNVException&) {
        Log(LOG_ERROR, "DispatchCmdMsg Error: Catch An Exception");
        return -15;
    } catch (...) {
        Log(LOG_ERROR, "DispatchCmdMsg Error: Undefined Exception Happened");
        return -15;
    }
}

namespace {

constexpr size_t kMaxLogLine = 2048;

// Logs one line of programmer log text to the device log and the site log; false when the
// line is too long (the rest of the request is then dropped).
bool LogSiteLine(CKestroDev& dev, SiteInfo* site, int level, const std::string& line) {
    const char* alias = site ? site->Alias.GetString() : "";
    const char* sn = site ? site->SN.GetString() : "";
    // An overlong line is replaced by a notice, so both logs still show that something arrived.
    const char* text = line.size() > kMaxLogLine ? "LogMsg Is Too Long" : line.c_str();
    dev.Log(level, "[Site:%s]%s", alias, text);
    SiteLog(LOG_WARNING, sn, "[Site:%s]%s", alias, text);
    return line.size() <= kMaxLogLine;
}

}  // namespace

int CKestroDev::OnProgress(const CMDMSG* request, CMDMSG* answer) {
    // The parameter holds two little-endian 32-bit words, total then done, so fewer than 8 bytes
    // cannot be read.
    if (request->ParaLen < 8) {
        answer->Status = 1;
        return -3;
    }
    uint32_t total = GetLE32(request->pPara);
    uint32_t done = GetLE32(request->pPara + 4);
    // Done 50 of total 200 is valid, while done 201 of 200 or a total of 0 is not; the panel must
    // not see those, since it divides by total.
    bool valid = done <= total && total != 0;
    if (m_pSite && m_pSite->pDlg) {
        if (!valid) return 0;
        m_pSite->pDlg->SetProgress(done, total);
    }
    if (ServerRunning && m_pSite) {
        if (IRemoteCallbacks* rc = GetRemoteCallbacks()) rc->SetProgress(m_pSite->SN, done, total);
    }
    return 0;
}

int CKestroDev::OnLogText(const CMDMSG* request, CMDMSG* answer) {
    CSerial s;
    if (request->ParaLen) s.SerialInBuff(request->ParaLen, request->pPara);
    uint32_t level = 0;
    s >> level;
    while (s.GetLength() > 0) {
        // One NUL-terminated text (the last one may end with the parameter).
        const char* p = reinterpret_cast<const char*>(s.GetBuffer());
        uint32_t left = s.GetLength();
        const void* nul = std::memchr(p, 0, left);
        // Without a NUL the rest of the buffer is one text.
        uint32_t len = nul ? uint32_t(static_cast<const char*>(nul) - p) : left;
        std::string text(p, len);
        // The text was copied first because p points into this buffer. Removing the NUL too makes
        // even an empty text shrink the buffer, so the loop ends.
        s.DeleteBuffer(nul ? len + 1 : len);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            // The newline stays with its line: "ab\ncd" is logged as "ab\n" and then "cd".
            size_t end = nl == std::string::npos ? text.size() : nl + 1;
            if (!LogSiteLine(*this, m_pSite, int(level), text.substr(pos, end - pos))) return 0;
            pos = end;
        }
    }
    return 0;
}

int CKestroDev::OnSocketStatus(const CMDMSG* request, CMDMSG* answer) {
    // Whole words only: 10 bytes give 2 words and the last 2 bytes are ignored.
    uint32_t n = request->ParaLen / 4;
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; i++) words[i] = GetLE32(request->pPara + 4 * i);
    int r = 0;
    if (m_pSite && m_pSite->pDlg) {
        r = m_pSite->pDlg->SetSocketResults(words.data(), n);
        if (r != 0) Log(LOG_WARNING, "[Site:%s]%s>>>>>>Ret=%d", SiteAlias(), "SetSocketResults Refused", r);
    }
    if (ServerRunning && m_pSite) SendRemoteSocketStatus(*m_pSite, words.data(), n);
    // A refusal by the panel is returned only after the remote side has been sent the words;
    // without a panel the result is 0.
    return r;
}

int CKestroDev::ServeRequest(CMDMSG* answer, const CMDMSG* request) {
    // Cleared before the dispatch, so a handler sets Status only to report a failure.
    answer->Cmd = 0;
    answer->Status = 0;
    switch (request->Cmd) {
    case 153:
        return OnProgress(request, answer);
    case 154:
        return OnLogText(request, answer);
    case 157:
        return OnSocketStatus(request, answer);
    // Accepted without any action.
    case 158:
    case 160:
        return 0;
    case 163:
        return OnCustomDoCmd(request, answer);
    default:
        answer->Status = 2;
        return -26;
    }
}
