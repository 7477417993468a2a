#include "foundation/LogMsg.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/HtmlLogWriter.h"
#include "foundation/RemoteSink.h"
#include "platform/Prompt.h"
#include "platform/Time.h"

namespace {
struct LogState {
    std::atomic<int> timeStamp{1};
    std::atomic<CBaseView*> view{nullptr};
    std::atomic<CBaseView*> parkedView{nullptr};
    std::atomic<int> closing{0};
    std::mutex lock;  // view sink and remote forwarding
    std::mutex writerLock;  // the main log writer pointer
    std::shared_ptr<CHtmlLogWriter> writer;
};
LogState& State() {
    static LogState s;
    return s;
}
char Letter(int type) {
    switch (type) {
    case 1: return 'W';
    case 2: return 'E';
    default: return 'N';
    }
}
}  // namespace

void CLogMsg::Log(int type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    LogV(type, format, ap);
    va_end(ap);
}

void CLogMsg::LogV(int type, const char* format, va_list ap) {
    auto& st = State();
    char line[2048 + 2];
    int prefix;
    if (st.timeStamp.load()) {
        LocalTime t = GetLocalTime();
        prefix = snprintf(line, 2048, "[%d/%02d/%02d %02d:%02d:%02d.%03d-%c]", t.year, t.month, t.day,
                          t.hour, t.minute, t.second, t.millisecond, Letter(type));
    } else {
        prefix = 23;
        memset(line, ' ', 23);
        line[23] = 0;
    }
    int n = vsnprintf(line + prefix, size_t(2048 - prefix), format ? format : "", ap);
    if (n < 0 || prefix + n >= LOG_LINE_MAX) return;
    int len = prefix + n;
    // TODO(main log): file output, rotation
    memcpy(line + len, "\r\n", 3);
    if (type & LOG_FILE_ONLY) return;
    std::lock_guard<std::mutex> g(st.lock);
    if (CBaseView* v = st.view.load()) v->Log(type, line);
    if (ServerRunning == 1 && !st.closing.load())
        if (IRemoteCallbacks* r = GetRemoteCallbacks()) r->Output("ALL", type, line);
}

void CLogMsg::SetProgress(uint32_t done, uint32_t total) {
    if (done == 0 && total == 0) return;
    auto& st = State();
    if (CBaseView* v = st.view.load()) v->SetProgress(done, total);
    if (ServerRunning)
        if (IRemoteCallbacks* r = GetRemoteCallbacks()) r->SetProgress("ALL", done, total);
}

int CLogMsg::MessageBox(unsigned style, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = MessageBoxV(style, format, ap);
    va_end(ap);
    return r;
}

int CLogMsg::MessageBoxV(unsigned style, const char* format, va_list ap) {
    char text[2048];
    int n = vsnprintf(text, sizeof text, format ? format : "", ap);
    if (n < 0 || n >= LOG_LINE_MAX) return -3;
    if (IPrompt* p = GetPrompt()) return p->Ask(style, text);
    int answer = SafeAnswer(style);
    Log(1, "Question without an operator, answered %d: %s", answer, text);
    return answer;
}

void CLogMsg::HexDump(int type, const void* data, uint32_t length, int perLine) {
    if (!data || length == 0) return;
    if (perLine <= 0 || perLine > 15) perLine = 16;
    const auto* p = static_cast<const uint8_t*>(data);
    std::string text;
    int inLine = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", p[i]);
        text += b;
        if (++inLine == perLine) {
            Log(type, "%s", text.c_str());
            text.clear();
            inLine = 0;
        }
    }
    if (!text.empty()) Log(type, "%s", text.c_str());
}

void CLogMsg::SetTimeStamp(int flag) { State().timeStamp.store(flag); }
int CLogMsg::GetTimeStamp() { return State().timeStamp.load(); }

void CLogMsg::LogWinError(const CString& operation, uint32_t code) {
    const char* text = code ? strerror(int(code)) : nullptr;
    if (text && *text) Log(2, "%s failure: (0x%08X) %s\n", operation.GetString(), code, text);
    else Log(2, "%s failure: (0x%08X)", operation.GetString(), code);
}

int InitMainLog(CLogMsg* owner, const char* path, CBaseView* viewSink) {
    // TODO(main log): open the HTML main log
    State().view.store(viewSink);
    return 0;
}

void ReopenMainLog(CLogMsg* owner, const char* path) {}

void CloseMainLog() {
    State().view.store(nullptr);
    State().parkedView.store(nullptr);
}

void ParkViewSink() { State().parkedView.store(State().view.exchange(nullptr)); }
void RestoreViewSink() { State().view.store(State().parkedView.exchange(nullptr)); }
void SetLogClosing(int flag) { State().closing.store(flag); }

int LoadLogSetting() { return 0; }
int PurgeOldLogDirs() { return 0; }
int CreateLogDayDir(const char* dayName, CString& outPath) { return 0; }
CString GetLogRootPath() { return CString(); }
CString GetLogFilePath(const CLogMsg* obj) { return obj ? obj->LogPath() : CString(); }
void OpenSiteLog(const char* key, const char* name) {}
void SiteLog(int type, const char* key, const char* format, ...) {}
void CloseSiteLog(const char* key) {}
void DebugTrace(const char* format, ...) {}

std::shared_ptr<CHtmlLogWriter> GetMainLogWriter() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.writerLock);
    return st.writer;
}

CLogMsg& GlobalLog() {
    static CLogMsg log;
    return log;
}
