#include "devices/MesRecords.h"

#include <cstdlib>
#include <mutex>

#include "foundation/LogMsg.h"

namespace {
std::mutex g_lock;
FtpReaderFactory g_factory;
}  // namespace

void SetFtpReaderFactory(FtpReaderFactory factory) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_factory = std::move(factory);
}

std::unique_ptr<IFtpReader> CreateFtpReader() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_factory ? g_factory() : nullptr;
}

CString CMESWeb::MaskUrlPassword(const CString& url) {
    const int scheme = url.Find("://");
    if (scheme < 0) return url;
    const int userBegin = scheme + 3;
    int end = url.Find('/', userBegin);
    if (end < 0) end = url.GetLength();
    // The last at sign before the path ends the user information.
    int at = -1;
    for (int i = userBegin; i < end; ++i)
        if (url.GetAt(i) == '@') at = i;
    if (at < 0) return url;
    const int colon = url.Find(':', userBegin);
    if (colon < 0 || colon > at) return url;
    return url.Left(colon + 1) + "******" + url.Mid(at);
}

int CMESWeb::GetFtpPara(const char* urlText, FtpPara& para, CString& remotePath) {
    const CString url(urlText);
    const int scheme = url.Find("://");
    if (url.Left(3) != "ftp" || scheme < 0) {
        GlobalLog().Log(LOG_ERROR, "%s", "GetFtpPara Error: it is not a valid ftp url");
        return -1;
    }
    const int userBegin = scheme + 3;
    const int colon1 = url.Find(':', userBegin);
    const int at = colon1 < 0 ? -1 : url.Find('@', colon1 + 1);
    const int colon2 = at < 0 ? -1 : url.Find(':', at + 1);
    const int slash = colon2 < 0 ? -1 : url.Find('/', colon2 + 1);
    bool ok = slash > 0;
    int port = 0;
    if (ok) {
        const CString portText = url.Mid(colon2 + 1, slash - colon2 - 1);
        char* end = nullptr;
        const long v = std::strtol(portText, &end, 10);
        ok = !portText.IsEmpty() && end && *end == 0 && v > 0 && v <= 65535;
        port = int(v);
    }
    if (!ok) {
        // Never log the password.
        GlobalLog().Log(LOG_ERROR, "GetFtpPara Error: URL=%s", CMESWeb::MaskUrlPassword(url).GetString());
        return -1;
    }
    para.User = url.Mid(userBegin, colon1 - userBegin);
    para.Password = url.Mid(colon1 + 1, at - colon1 - 1);
    para.Host = url.Mid(at + 1, colon2 - at - 1);
    para.Port = port;
    remotePath = url.Mid(slash);
    para.RemotePath = remotePath;
    return 0;
}
