// A small FTP client on libcurl for project files: parse an "ftp://user:password@host:
// port/path" URL, log in, and read one file either into memory (in 32 KiB chunks, one
// progress report per chunk) or into a local folder (through a temporary file renamed
// into place, so a failed transfer leaves nothing behind).
//
// The password goes to libcurl as an option, never into a URL, and never into a log line.
#pragma once
#include <cstdint>
#include <string>

#include "devices/MesRecords.h"
#include "foundation/LogMsg.h"

// Where a transfer writes its bytes.
class IFtpDestination {
public:
    virtual ~IFtpDestination() = default;
    virtual bool Write(const void* data, size_t size) = 0;
};

class CFTPReader {
public:
    static constexpr uint32_t kChunk = 0x8000;

    // logger receives the log lines and the progress; null logs nothing.
    explicit CFTPReader(CLogMsg* logger = nullptr) : m_logger(logger) {}
    ~CFTPReader() { Close(); }
    CFTPReader(const CFTPReader&) = delete;
    CFTPReader& operator=(const CFTPReader&) = delete;

    // 0 with the parameters and the remote path (from its leading slash), or -1.
    int GetFtpPara(const CString& url, FtpPara& para, CString& path);
    // Logs in; 0, or -1 with "FTP Error: ..." in error (and logged).
    int Connect(const FtpPara& para, CString& error);
    // Copies the remote file into localFolder under its own name; 0 or -1. Without a
    // connection it does nothing and returns 0.
    int DownloadFile(const CString& remotePath, const CString& localFolder);
    // The whole remote file into dest; 0 or -1. Without a connection: nothing, 0.
    int GetFile(const CString& remotePath, IFtpDestination& dest);
    int GetFile(const CString& remotePath, std::string& data);
    // The chunked transfer behind GetFile: size bytes in chunks of 32768.
    int ReadFile(uint32_t size, const CString& remotePath, IFtpDestination& dest);
    void Close();

    bool IsConnected() const { return m_curl != nullptr; }

private:
    void Log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    std::string UrlOf(const CString& remotePath) const;  // without user or password
    void Prepare(const CString& remotePath);
    // Looks the file up on the server; its size in *size. Logs the FindFile line.
    bool FindFile(const CString& remotePath, uint32_t* size);

    CLogMsg* m_logger;
    void* m_curl = nullptr;  // CURL*; set while connected
    FtpPara m_para;
    char m_error[256] = {};
};

// Installs the reader above as the one the loaded project uses for its "ftp..." loads.
void InstallMesFtpReader();
