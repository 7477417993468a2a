// What the project loader and the device manager need of the MES integrations: the MES
// record with the checksum texts the loaders store, the customer MES object kept by the
// device manager, and the FTP parameters and reader used to fetch a project file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/CString.h"

// The MES record of the loaded project: which MES the project came from, the five values
// of the last table look-up of each of the two table MES ("Ambrel", "Excel MES"), and the
// production countdown of the last save. The checksums are hexadecimal digits and "H", as
// the loaders store them. The backup file and the look-ups live in integration/mes.
struct CMESBase {
    virtual ~CMESBase() = default;
    CString MESType;
    CString AmbrelMachineCode;
    CString AmbrelBarcodeFeature;
    CString AmbrelSoftCode;
    CString AmbrelProjFile;
    CString AmbrelChecksum;
    CString ExcelMachineCode;
    CString ExcelBarcodeFeature;
    CString ExcelSoftCode;
    CString ExcelProjFile;
    CString ExcelChecksum;
    CString CommandName;  // the job command of the last save
    int DoneCount = 0;
    int TotalCount = 0;
};

// The customer ("Veltra") MES object: made and owned by the run's services when that MES
// is chosen; the device manager and the loaded project only point at it.
class CMESVeltra {
public:
    virtual ~CMESVeltra() = default;
    // Checksum of the current record (from the customer library's GETRECORD answer).
    virtual uint64_t GetRecordChecksum() const = 0;
};

struct FtpPara {
    CString Host;
    CString User;
    CString Password;
    int Port = 21;
    CString RemotePath;
};

namespace CMESWeb {
// "ftp://user:password@host:port/path": 0 with the parameters and the remote path (from
// the slash on); -1 with "GetFtpPara Error: it is not a valid ftp url" or "GetFtpPara
// Error: URL=%s" (the password masked) at level 2.
int GetFtpPara(const char* url, FtpPara& para, CString& remotePath);
// The URL fit for a log or a message: the password of its user information (between the
// user's colon and the last at sign before the path) replaced by "******".
CString MaskUrlPassword(const CString& url);
}

// Reads one file from an FTP server. The transport lives above this layer; it installs a
// factory.
class IFtpReader {
public:
    virtual ~IFtpReader() = default;
    // 0 on success ("Get Ftp Connection Failed" otherwise).
    virtual int Connect(const FtpPara& para) = 0;
    // The whole remote file into data; 0 on success.
    virtual int GetFile(const char* remotePath, std::string& data) = 0;
    virtual void Close() = 0;
};
using FtpReaderFactory = std::function<std::unique_ptr<IFtpReader>()>;
// Null when no reader is installed.
std::unique_ptr<IFtpReader> CreateFtpReader();
void SetFtpReaderFactory(FtpReaderFactory factory);
