/*
 * Fetches files from an FTP server through libcurl and hands their bytes to a string, a local file
 * or another IFtpDestination. Connect logs in on one easy handle, which then serves the later
 * requests; each request starts with Prepare, and its own options are set after that. A read has
 * two steps: FindFile asks for the size, then ReadFile transfers through ChunkSink and succeeds
 * only when that many bytes were passed on. The handle, m_error and m_para are shared without a
 * lock, so calls on one reader must not overlap. The class at the end puts the same reader behind
 * IFtpReader.
 */
#include "integration/mes/FtpReader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/Files.h"

namespace {

CURL* Handle(void* p) { return static_cast<CURL*>(p); }

// curl_easy_init would run the global set-up by itself, but that is not thread-safe in every
// libcurl, so the first Connect of the process does it exactly once.
void GlobalCurlInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class StringDestination : public IFtpDestination {
public:
    explicit StringDestination(std::string& s) : m_s(s) {}
    bool Write(const void* data, size_t size) override {
        m_s.append(static_cast<const char*>(data), size);
        return true;
    }

private:
    // Only a reference: the caller's string has to outlive the transfer.
    std::string& m_s;
};

class FileDestination : public IFtpDestination {
public:
    explicit FileDestination(std::FILE* f) : m_f(f) {}
    bool Write(const void* data, size_t size) override { return std::fwrite(data, 1, size, m_f) == size; }

private:
    // Borrowed, not owned: DownloadFile opens the stream and closes it.
    std::FILE* m_f;
};

// Gathers what libcurl delivers into 32 KiB chunks for the destination.
struct ChunkSink {
    IFtpDestination* dest;
    CLogMsg* logger;
    uint32_t size;
    // Bytes of the listed size not yet handed to dest. What waits in buf still counts here, so
    // buf.size() never exceeds it.
    uint32_t remaining;
    std::vector<char> buf;
    bool failed = false;

    // Hands the gathered bytes on and empties buf, whose capacity stays for the next chunk. When
    // dest refuses, buf and remaining are left as they were. An empty buffer counts as success,
    // which lets ReadFile call this after a transfer that ended exactly on a chunk.
    bool Flush() {
        if (buf.empty()) return true;
        if (!dest->Write(buf.data(), buf.size())) return false;
        if (logger) logger->SetProgress(size - remaining, size);
        remaining -= uint32_t(std::min<size_t>(buf.size(), remaining));
        buf.clear();
        return true;
    }
    static size_t OnData(char* data, size_t one, size_t n, void* self) {
        ChunkSink& s = *static_cast<ChunkSink*>(self);
        size_t bytes = one * n;
        // One delivery may fill the rest of a chunk and begin the next, hence the loop. For a
        // listed size of 70000, remaining goes 70000, 37232, 4464; those last 4464 bytes never
        // fill a chunk and wait for the Flush in ReadFile.
        for (size_t used = 0; used < bytes;) {
            // Never more than the listed size: a file that grew since is read as listed.
            const size_t room = std::min<size_t>(CFTPReader::kChunk - s.buf.size(),
                                                 size_t(s.remaining) - s.buf.size());
            // The listed size is reached. The surplus is reported as taken, because a smaller
            // count would make libcurl fail the transfer.
            if (room == 0) return bytes;
            const size_t take = std::min(room, bytes - used);
            s.buf.insert(s.buf.end(), data + used, data + used + take);
            used += take;
            if (s.buf.size() == CFTPReader::kChunk && !s.Flush()) {
                s.failed = true;
                return 0;  // makes libcurl stop the transfer
            }
        }
        return bytes;
    }
};

// Swallows the body of requests that want none; without a write function libcurl would print it to
// standard output.
size_t Discard(char*, size_t one, size_t n, void*) { return one * n; }

}  // namespace

void CFTPReader::Log(int type, const char* format, ...) {
    if (!m_logger) return;
    va_list ap;
    va_start(ap, format);
    m_logger->LogV(type, format, ap);
    va_end(ap);
}

int CFTPReader::GetFtpPara(const CString& url, FtpPara& para, CString& path) {
    // One parser for every "ftp..." text of the system; it logs through the main log.
    return CMESWeb::GetFtpPara(url, para, path);
}

std::string CFTPReader::UrlOf(const CString& remotePath) const {
    std::string url = "ftp://";
    const std::string host = m_para.Host.str();
    // An IPv6 address has colons of its own, so it goes in brackets to keep the port apart: "::1"
    // with port 21 gives "[::1]:21".
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    url += ":" + std::to_string(m_para.Port);
    // Each piece of the path is escaped; the slashes between them stay.
    CURL* c = Handle(m_curl);
    const std::string p = remotePath.str();
    size_t i = 0;
    // "dir/f" and "/dir/f" thus give the same URL, which libcurl resolves from the login folder.
    // "a b/c.bin" becomes "/a%20b/c.bin".
    if (p.empty() || p[0] != '/') url += '/';
    while (i <= p.size()) {
        const size_t slash = p.find('/', i);
        const std::string piece = p.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (!piece.empty()) {
            char* e = curl_easy_escape(c, piece.c_str(), int(piece.size()));
            url += e ? e : "";
            curl_free(e);
        }
        if (slash == std::string::npos) break;
        url += '/';
        i = slash + 1;
    }
    return url;
}

void CFTPReader::Prepare(const CString& remotePath) {
    CURL* c = Handle(m_curl);
    // Clears every option of the previous request, such as NOBODY or a WRITEDATA pointing at a
    // ChunkSink that is gone, yet keeps the open connection. Options set before Prepare are
    // therefore lost.
    curl_easy_reset(c);
    // libcurl may fail without filling this buffer; emptied here, it cannot show the text of an
    // earlier request.
    m_error[0] = 0;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
    // libcurl copies string options, so the temporary URL may go at the end of this statement.
    curl_easy_setopt(c, CURLOPT_URL, UrlOf(remotePath).c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, m_para.User.GetString());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_para.Password.GetString());
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // active mode, on the control connection's address
    // Timeouts must not use signals, which would disturb a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // In active mode the server opens the data connection; this bounds the wait for it to call
    // back.
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, 15000L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 30L);
    // A stalled transfer ends: less than 1 byte/s for 30 s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(kChunk));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
}

int CFTPReader::Connect(const FtpPara& para, CString& error) {
    // Ends an earlier session first. It also empties m_para, so the new parameters are stored only
    // after it.
    Close();
    GlobalCurlInit();
    m_curl = curl_easy_init();
    if (!m_curl) {
        error = "FTP Error: There was an exception in FTPConnect";
        Log(LOG_ERROR, "%s", error.GetString());
        return -1;
    }
    m_para = para;
    // Logging in and listing the start folder proves the connection; libcurl keeps it
    // open for the transfers that follow.
    Prepare("/");
    curl_easy_setopt(Handle(m_curl), CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(Handle(m_curl));
    if (rc != CURLE_OK) {
        const char* why = m_error[0] ? m_error : curl_easy_strerror(rc);
        // A refused login or connection gets one fixed text in error, with libcurl's reason in a
        // second log line; other failures carry the reason in error itself.
        error.Format("FTP Error: %s", rc == CURLE_LOGIN_DENIED || rc == CURLE_COULDNT_CONNECT
                                          ? "Get Ftp Connection Failed"
                                          : why);
        Log(LOG_ERROR, "%s", error.GetString());
        if (rc == CURLE_LOGIN_DENIED || rc == CURLE_COULDNT_CONNECT) Log(LOG_ERROR, "FTP Error: %s", why);
        // Comes after the logging because why may point into m_error. With m_curl null again, the
        // reader counts as not connected.
        Close();
        return -1;
    }
    return 0;
}

// Asks for the size without transferring the body. It uses the handle unchecked, so both callers
// here test m_curl first.
bool CFTPReader::FindFile(const CString& remotePath, uint32_t* size) {
    Prepare(remotePath);
    CURL* c = Handle(m_curl);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
    const CURLcode rc = curl_easy_perform(c);
    curl_off_t length = -1;
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl gives -1 when the server told no size. That counts as not found too, since ReadFile
    // needs a size to check against.
    if (rc != CURLE_OK || length < 0) {
        Log(LOG_ERROR,
            "FTP Error: Get FTP File Failed (FindFile), Please Check The File Exist And Make Sure The "
            "Firewall Don't Prohibit This APP, ErrCode=%d",
            int(rc == CURLE_OK ? CURLE_REMOTE_FILE_NOT_FOUND : rc));
        return false;
    }
    if (size) *size = uint32_t(uint64_t(length) & 0xFFFFFFFFu);
    return true;
}

int CFTPReader::ReadFile(uint32_t size, const CString& remotePath, IFtpDestination& dest) {
    if (!m_curl) return -1;
    ChunkSink sink{&dest, m_logger, size, size, {}};
    try {
        // With a whole chunk reserved, the inserts in OnData never reallocate inside libcurl's
        // callback.
        sink.buf.reserve(kChunk);
    } catch (...) {
        Log(LOG_ERROR, "%s", "CFTPReader::ReadFile::Memory Alloc failed");
        return -1;
    }
    Prepare(remotePath);
    CURL* c = Handle(m_curl);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ChunkSink::OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = CURLE_OK;
    try {
        rc = curl_easy_perform(c);
        // Sends the last, partly filled chunk, which OnData leaves in the buffer.
        if (rc == CURLE_OK && !sink.Flush()) sink.failed = true;
    } catch (...) {
        Log(LOG_ERROR, "%s", "CFTPReader::ReadFile: Catch an unknown exception");
        return -1;
    }
    // Tested before rc, because a refused write also reaches rc, as a general libcurl write error.
    if (sink.failed) {
        Log(LOG_ERROR, "%s", "CFTPReader::ReadFile: Catch an unknown exception");
        return -1;
    }
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_REMOTE_ACCESS_DENIED) {
        Log(LOG_ERROR, "%s", "Open file at FTP server failed");
        return -1;
    }
    // A transfer that ended early (or failed) did not bring every byte.
    return rc == CURLE_OK && sink.remaining == 0 ? 0 : -1;
}

int CFTPReader::GetFile(const CString& remotePath, IFtpDestination& dest) {
    if (!m_curl) return 0;
    uint32_t size = 0;
    if (!FindFile(remotePath, &size)) return -1;
    Log(LOG_NORMAL, "%s", "Begin to download file from FTP server......");
    Log(LOG_NORMAL, "File Path: %s", remotePath.GetString());
    if (ReadFile(size, remotePath, dest) != 0) {
        Log(LOG_ERROR, "FTP Error: Get FTP File Failed (GetFile) ErrCode=%d", -1);
        return -1;
    }
    Log(LOG_NORMAL, "%s", "Download file from FTP server successfully");
    return 0;
}

int CFTPReader::GetFile(const CString& remotePath, std::string& data) {
    // Bytes are appended as they arrive, so after a failed read data may hold the first part of
    // the file; only a result of 0 makes it usable.
    data.clear();
    StringDestination dest(data);
    return GetFile(remotePath, dest);
}

int CFTPReader::DownloadFile(const CString& remotePath, const CString& localFolder) {
    if (!m_curl) return 0;
    const std::string name = fsx::BaseName(remotePath.view());
    uint32_t size = 0;
    if (!FindFile(remotePath, &size)) return -1;
    Log(LOG_NORMAL, "%s", "Begin to download file from FTP server......");
    Log(LOG_NORMAL, "File Path: %s", remotePath.GetString());
    int result = -1;
    // A name refused here leaves result at -1: nothing is created, and the common failure line
    // below is logged.
    if (fsx::IsPlainBaseName(name)) {
        const std::string target = fsx::Join(localFolder.view(), name);
        // A new file of a name nobody can foresee, made exclusively: a link or a file put
        // there beforehand is never followed or written.
        std::string temp = target + ".partXXXXXX";
        // Replaces the XXXXXX inside temp, so from here on temp is the real name for the rename
        // and the removals. The file lies in the target's folder, which keeps the rename within
        // one file system.
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (fd >= 0 && !f) {
            close(fd);
            fsx::RemoveFile(temp);
        }
        if (f) {
            FileDestination dest(f);
            result = ReadFile(size, remotePath, dest);
            // fwrite only fills a buffer, so a full disk may show up first here or at fclose. Both
            // results are checked before the rename, and until then an existing target stays
            // untouched.
            if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) result = -1;
            if (std::fclose(f) != 0) result = -1;
            if (result == 0 && std::rename(temp.c_str(), target.c_str()) != 0) result = -1;
            if (result != 0) fsx::RemoveFile(temp);
        }
    }
    if (result != 0) {
        Log(LOG_ERROR, "FTP Error: Get FTP File Failed (GetFile) ErrCode=%d", -1);
        return -1;
    }
    Log(LOG_NORMAL, "%s", "Download file from FTP server successfully");
    return 0;
}

// Also closes the connection libcurl kept open. A second call finds m_curl null and does no harm.
void CFTPReader::Close() {
    if (m_curl) curl_easy_cleanup(Handle(m_curl));
    m_curl = nullptr;
    m_para = FtpPara();
}

// --- The loaded project's reader ----------------------------------------------------------

namespace {

class MesFtpReader : public IFtpReader {
public:
    int Connect(const FtpPara& para) override {
        // The text is dropped here, as CFTPReader has already logged it.
        CString error;
        return m_reader.Connect(para, error);
    }
    int GetFile(const char* remotePath, std::string& data) override { return m_reader.GetFile(remotePath, data); }
    void Close() override { m_reader.Close(); }

private:
    CFTPReader m_reader{&GlobalLog()};
};

}  // namespace

void InstallMesFtpReader() {
    // Every call of the factory makes a separate reader with its own handle and connection.
    SetFtpReaderFactory([] { return std::unique_ptr<IFtpReader>(new MesFtpReader); });
}
