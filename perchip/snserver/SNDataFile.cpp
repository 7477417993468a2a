#include "perchip/snserver/SNDataFile.h"

#include "perchip/sn/MultiChipSN.h"
#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/Checksum.h"
#include "foundation/Utils.h"
#include "perchip/snserver/SNPacket.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"

namespace sndata {

namespace {

void PutLe(std::vector<uint8_t>& v, size_t at, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

void AppendLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON's formatted print of the object.
CString Printed(const cJSON* root) {
    char* text = cJSON_Print(root);
    if (!text) return CString();
    CString out(text);
    cJSON_free(text);
    return out;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

CString Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return CString(buf);
}

}  // namespace

std::vector<uint8_t> SNBinHeader::Bytes() const {
    std::vector<uint8_t> h(kHeaderSize, 0);
    PutLe(h, 0, kHeaderSize, 4);
    memcpy(h.data() + 4, "NVSN", 4);
    PutLe(h, 8, 4096, 4);
    PutLe(h, 12, SNDataSize, 4);
    PutLe(h, 16, kHeaderSize, 4);
    PutLe(h, 20, 0, 4);
    PutLe(h, 24, InfoLength, 8);
    PutLe(h, 32, InfoLength + kHeaderSize, 8);
    PutLe(h, 40, TotalSize, 8);
    return h;
}

bool BuildSNGenInfo(const uint8_t* snData, size_t length, bool uidEn, CString& json, uint32_t& groups,
                    CLogMsg* log) {
    std::vector<snnet::SNGroup> list;
    size_t used = 0;
    if (!snnet::ReadSNGroups(snData, length, list, used)) return false;
    groups = uint32_t(list.size());
    if (log) log->Log(LOG_NORMAL, "Curr sn group =%d ", int(groups));
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "UIDEn", uidEn ? "1" : "0");
    cJSON_AddStringToObject(root.get(), "SNTCalc", kSNTCalc);
    cJSON_AddStringToObject(root.get(), "SNGroup", CString::Formatted("%u", groups).GetString());
    cJSON* info = cJSON_AddArrayToObject(root.get(), "SNInfo");
    for (size_t i = 0; i < list.size(); ++i) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "SNLocation",
                                CString::Formatted("0x%llX", static_cast<unsigned long long>(list[i].Address)).GetString());
        cJSON_AddStringToObject(item, "SNLen", CString::Formatted("0x%X", list[i].Size).GetString());
        cJSON_AddItemToArray(info, item);
        if (log)
            log->Log(LOG_NORMAL, "SN group idx =%d, AddressStart=0x%llX, Size=%u", int(i),
                     static_cast<unsigned long long>(list[i].Address), list[i].Size);
    }
    json = Printed(root.get());
    return !json.IsEmpty();
}

// --- The database --------------------------------------------------------------------

int CSNDB::CreateDB(const char* path) {
    Close();
    int rc = sqlite3_open_v2(path, &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Log(LOG_ERROR, "Open DataBase Fail: %s", sqlite3_errstr(rc));
        Close();
        return -1;
    }
    char* err = nullptr;
    rc = sqlite3_exec(m_db,
                      "CREATE TABLE SNTable(ProgramIndex INTEGER, SNT INTEGER PRIMARY KEY NOT NULL, "
                      "SNLocation INTEGER, SNLen INTEGER, UID TEXT, ProgramStatus INTEGER, ProgramStart TIME, "
                      "ProgramEnd TIME, VerifyStatus INTEGER, VerifyStart TIME, VerifyEnd TIME, "
                      "VerifyPassCnt INTEGER, VerifyFailCnt INTEGER)",
                      nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Log(LOG_ERROR, "Create Table Fail: %s", err ? err : sqlite3_errmsg(m_db));
        sqlite3_free(err);
        Close();
        return -2;
    }
    m_open = true;
    return 0;
}

bool CSNDB::Insert(const SNTableRow& row, const char* failFormat) {
    if (!m_db) return false;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "INSERT INTO SNTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, row.ProgramIndex);
        sqlite3_bind_int64(st, 2, row.SNT);
        sqlite3_bind_int64(st, 3, sqlite3_int64(row.SNLocation));
        sqlite3_bind_int(st, 4, row.SNLen);
        sqlite3_bind_text(st, 5, row.UID.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, row.ProgramStatus);
        sqlite3_bind_text(st, 7, row.ProgramStart.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, row.ProgramEnd.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 9, row.VerifyStatus);
        sqlite3_bind_text(st, 10, row.VerifyStart.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, row.VerifyEnd.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 12, row.VerifyPassCnt);
        sqlite3_bind_int(st, 13, row.VerifyFailCnt);
        rc = sqlite3_step(st);
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) Log(LOG_ERROR, failFormat, sqlite3_errmsg(m_db));
    sqlite3_finalize(st);
    return ok;
}

bool CSNDB::InsertRow(const SNTableRow& row) { return Insert(row, "Insert Data Fail: %s"); }

int CSNDB::CreateDBWithRows(const char* path, const std::vector<SNTableRow>& rows) {
    int result = CreateDB(path);
    if (result != 0) return result;
    m_open = false;
    sqlite3_exec(m_db, "begin", nullptr, nullptr, nullptr);
    for (const SNTableRow& row : rows)
        if (!Insert(row, "OpenDB,  Insert Data Fail: %s")) result = -3;
    sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr);
    if (result == 0) m_open = true;
    return result;
}

void CSNDB::Close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    m_open = false;
}

// --- The production record -------------------------------------------------------------

CBuildSNDataFile::~CBuildSNDataFile() { Close(); }

CString CBuildSNDataFile::DefaultBasePath() { return GetAppDir() + "/tools/sndatafile/tmp"; }

ISNClient* CBuildSNDataFile::Client() const { return m_clientSet ? m_client : GetSNClient(); }

bool CBuildSNDataFile::IsOpen() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_file != nullptr;
}

size_t CBuildSNDataFile::PendingForServer() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    return m_pending.size();
}

size_t CBuildSNDataFile::FlushPending() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    ISNClient* client = Client();
    while (!m_pending.empty() && client && client->IsConnected()) {
        auto& front = m_pending.front();
        if (client->SendPck(front.first, uint32_t(front.second.size()), front.second.data()) != 0) break;
        m_pending.pop_front();
    }
    if (!m_pending.empty() && client && client->IsConnected())
        Log(LOG_ERROR, "[SNData]%zu record(s) still wait for the SN server", m_pending.size());
    return m_pending.size();
}

bool CBuildSNDataFile::SendOrQueue(uint32_t command, std::vector<uint8_t> payload) {
    ISNClient* client = Client();
    if (!client || !client->InUse()) return true;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pending.emplace_back(command, std::move(payload));
    }
    // Oldest first: what waited goes before this one.
    return FlushPending() == 0;
}

void CBuildSNDataFile::OpenDefaultIfClosed(const std::vector<uint8_t>& sample) {
    if (IsOpen() || sample.empty()) return;
    CProjInfo& proj = ProjInfo();
    if (!proj.IsLoaded()) return;
    CreateDestFile(DefaultBasePath(), proj.m_ChipData.m_ChipInfo.strChipName, proj.m_ChipData.m_ChipInfo.strAdapter,
                   ChecksumText(proj.m_ChipOption.m_bufferChecksum, ""), TheSNProvider().GetGeneratorName(), sample,
                   ProductionSetting().SNEnableUid == 1);
}

void CBuildSNDataFile::Close() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_file) fclose(m_file);
    m_file = nullptr;
    m_db.Close();
}

bool CBuildSNDataFile::KeepPrevious(const CString& path, const CString& stamped) {
    if (!fsx::Exists(path.str())) return true;
    if (::rename(path.GetString(), stamped.GetString()) != 0) {
        Log(LOG_ERROR, "Keeping the previous production record %s as %s failed", path.GetString(),
            stamped.GetString());
        return false;
    }
    Log(LOG_WARNING, "The previous production record is kept as %s", stamped.GetString());
    return true;
}

int CBuildSNDataFile::CreateDestFile(const CString& basePath, const CString& chipName, const CString& adapterName,
                                     const CString& checksum, const CString& generator,
                                     const std::vector<uint8_t>& sample, bool uidEn) {
    Log(LOG_WARNING, "%s", "run CreateDestFile");
    int ret = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        const CString binPath = basePath + ".bin";
        const CString dbPath = basePath + ".db";
        if (m_file) fclose(m_file);
        m_file = nullptr;
        m_db.Close();
        m_basePath = basePath;
        fsx::MakeDirs(fsx::DirName(basePath.str()));
        // The previous pair is never deleted: both keep one time-stamped name.
        CString stamped = basePath + "_" + Stamp();
        for (int n = 2; fsx::Exists((stamped + ".bin").str()) || fsx::Exists((stamped + ".db").str()); ++n)
            stamped = basePath + "_" + Stamp() + CString::Formatted("_%d", n);
        const bool kept = KeepPrevious(binPath, stamped + ".bin") && KeepPrevious(dbPath, stamped + ".db");
        if (kept) m_file = fopen(binPath.GetString(), "w+b");
        if (!m_file) {
            Log(LOG_ERROR, "%s", "Creat SNBin Failed!");
        } else if (m_db.CreateDB(dbPath.GetString()) != 0) {
            Log(LOG_ERROR, "%s", "Creat SNDB Failed, please retry!");
            fclose(m_file);
            m_file = nullptr;
            fsx::RemoveFile(binPath.str());
        } else {
            m_dataSize = 0;
            m_locationSize = 0;
            m_header = SNBinHeader();
            m_info.Empty();
            uint32_t groups = 0;
            if (sample.empty() || !BuildSNGenInfo(sample.data(), sample.size(), uidEn, m_info, groups, this)) {
                Log(LOG_ERROR, "%s", "Get SNGenInfo Failed! please retry");
                fclose(m_file);
                m_file = nullptr;
                m_db.Close();
            } else {
                m_groups = groups;
                m_header.SNDataSize = uint32_t(sample.size());
                m_header.InfoLength = uint64_t(m_info.GetLength());
                m_locationBase = m_header.InfoLength + kHeaderSize + 1;
                const std::vector<uint8_t> head = m_header.Bytes();
                if (fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
                    fwrite(m_info.GetString(), 1, size_t(m_info.GetLength()), m_file) != size_t(m_info.GetLength()) ||
                    fflush(m_file) != 0) {
                    Log(LOG_ERROR, "%s", "Creat SNBin Failed!");
                    fclose(m_file);
                    m_file = nullptr;
                    m_db.Close();
                } else {
                    ret = 1;
                }
            }
        }
    }
    if (ret == 1) SendCreateFileCMDToServer(chipName, adapterName, checksum, generator);
    Log(LOG_WARNING, "run CreateDestFile over, ret= %d ", ret);
    return ret;
}

void CBuildSNDataFile::SendCreateFileCMDToServer(const CString& chipName, const CString& adapterName,
                                                 const CString& checksum, const CString& generator) {
    Log(LOG_NORMAL, "%s", "run SendCreateFileCMDToServer");
    ISNClient* client = Client();
    if (client && client->InUse()) {
        JsonPtr root(cJSON_CreateObject());
        cJSON_AddStringToObject(root.get(), "PathName", m_basePath.GetString());
        cJSON_AddStringToObject(root.get(), "ChipName", chipName.GetString());
        cJSON_AddStringToObject(root.get(), "AdpName", adapterName.GetString());
        cJSON_AddStringToObject(root.get(), "CheckSum", checksum.GetString());
        cJSON_AddStringToObject(root.get(), "SNGen", generator.GetString());
        const CString json = Printed(root.get());
        std::vector<uint8_t> payload;
        {
            std::lock_guard<std::mutex> g(m_lock);
            payload = m_header.Bytes();
            AppendLe32(payload, uint32_t(json.GetLength()));
            payload.insert(payload.end(), json.str().begin(), json.str().end());
            payload.insert(payload.end(), m_info.str().begin(), m_info.str().end());
            payload.push_back(0);
        }
        if (!SendOrQueue(snnet::CREATE_SN_FILE_C2S, std::move(payload)))
            Log(LOG_ERROR, "%s", "[SNData]The SN server was not told of the new production record yet: queued for it");
    }
    Log(LOG_NORMAL, "run SendCreateFileCMDToServer over, ret =%d", 0);
}

int CBuildSNDataFile::BuildSNData(const SNBuildRecord& record, uint32_t* snt) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_file) return 0;
    const uint32_t n = record.SNDataLen;
    if (n == 0 || int32_t(n) < 0) {
        Log(LOG_ERROR, "%s", "Build SNData Failed, size cann't be less than 0");
        return 0;
    }
    if (n > record.SNData.size() || n < 4) {
        Log(LOG_ERROR, "Build SNData Failed, size %u but %zu bytes present", n, record.SNData.size());
        return 0;
    }
    const uint32_t groups = Le32(record.SNData.data());
    if (groups != m_groups) {
        Log(LOG_ERROR, "the group of SN is not matched, DesireGroups=%d, CurGroups=%d", int(m_groups), int(groups));
        return 0;
    }
    m_dataSize += n;
    m_header.TotalSize = m_dataSize;
    const std::vector<uint8_t> head = m_header.Bytes();
    bool written = fseek(m_file, 0, SEEK_SET) == 0 && fwrite(head.data(), 1, head.size(), m_file) == head.size() &&
                   fseek(m_file, 0, SEEK_END) == 0 && fwrite(record.SNData.data(), 1, n, m_file) == n;
    written = fflush(m_file) == 0 && written;
    if (!written) Log(LOG_ERROR, "Build SNData Failed, writing %s failed", DataPath().GetString());
    m_locationSize += n;
    SNTableRow row = record.Row;
    row.SNLocation += m_locationBase + m_locationSize;
    row.SNLen = int32_t(n);
    row.UID.Empty();
    row.SNT = Crc32Buffer(n, record.SNData.data());
    if (snt) *snt = row.SNT;
    m_db.InsertRow(row);
    return 0;
}

void CBuildSNDataFile::WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) {
    OpenDefaultIfClosed(record.SNData);
    const int ret = BuildSNData(record);
    const uint32_t n = uint32_t(std::min<size_t>(record.SNDataLen, record.SNData.size()));
    const uint32_t m = uint32_t(std::min<size_t>(record.UIDLen, record.UID.size()));
    const uint32_t snt = Crc32Buffer(n, record.SNData.data());
    ISNClient* client = Client();
    // No server in use: the local record is the whole record.
    if (client && client->InUse()) {
        const SNTableRow& r = record.Row;
        JsonPtr root(cJSON_CreateObject());
        cJSON* j = root.get();
        cJSON_AddNumberToObject(j, "ProgramIndex", r.ProgramIndex);
        cJSON_AddNumberToObject(j, "SNT", snt);
        cJSON_AddNumberToObject(j, "SNLocation", double(r.SNLocation));
        cJSON_AddNumberToObject(j, "SNLen", r.SNLen);
        cJSON_AddStringToObject(j, "UID", r.UID.GetString());
        cJSON_AddNumberToObject(j, "ProgramStatus", r.ProgramStatus);
        cJSON_AddStringToObject(j, "ProgramStart", r.ProgramStart.GetString());
        cJSON_AddStringToObject(j, "ProgramEnd", r.ProgramEnd.GetString());
        cJSON_AddNumberToObject(j, "VerifyStatus", r.VerifyStatus);
        cJSON_AddStringToObject(j, "VerifyStart", r.VerifyStart.GetString());
        cJSON_AddStringToObject(j, "VerifyEnd", r.VerifyEnd.GetString());
        cJSON_AddNumberToObject(j, "VerifyPassCnt", r.VerifyPassCnt);
        cJSON_AddNumberToObject(j, "VerifyFailCnt", r.VerifyFailCnt);
        cJSON_AddNumberToObject(j, "SocketIndex", socket);
        cJSON_AddStringToObject(j, "Cur_Dev", devText ? devText : "");
        const CString json = Printed(j);
        Log(LOG_WARNING, "snt =%u", snt);
        Log(LOG_WARNING, "strJsonUpdataDBInfo =%s", json.GetString());
        std::vector<uint8_t> payload;
        AppendLe32(payload, n);
        AppendLe32(payload, m);
        payload.insert(payload.end(), record.SNData.begin(), record.SNData.begin() + n);
        payload.insert(payload.end(), record.UID.begin(), record.UID.begin() + m);
        payload.insert(payload.end(), json.str().begin(), json.str().end());
        payload.push_back(0);
        Log(LOG_WARNING, "WriteDataToSNBuildFile,size=%d", int(payload.size()));
        if (!SendOrQueue(snnet::WRITE_SN_BUILD_DATA_C2S, std::move(payload)))
            Log(LOG_ERROR, "[SNData]SN server not connected: the server record of %s socket %d (SNT %u) is queued for it",
                devText ? devText : "", socket, snt);
    }
    Log(LOG_NORMAL, "build sn data file,  ret =%d", ret);
}

CBuildSNDataFile& ProductionRecord() {
    static CBuildSNDataFile builder;
    return builder;
}

void InstallProductionRecord(::CProjInfo& project) { project.m_Services.pSNData = &ProductionRecord(); }

void InstallSerialNumberServices(::CProjInfo& project) {
    InstallSNProvider(project);
    InstallProductionRecord(project);
}

CString ChecksumText(uint64_t checksum, const CString& extension) {
    CString text = (checksum >> 32) == 0
                       ? CString::Formatted("0x%08llX", static_cast<unsigned long long>(checksum))
                       : CString::Formatted("0x%016llX", static_cast<unsigned long long>(checksum));
    return text + extension;
}

int CreateSNDataFile(CBuildSNDataFile& builder, bool projectLoaded, const CString& generator,
                     const CString& chipName, const CString& adapterName, const CString& checksum,
                     const std::vector<uint8_t>& sample, bool uidEn) {
    // The local record is written whether the server is there or not.
    if (generator.IsEmpty() || generator.CompareNoCase("Disable") == 0 || !projectLoaded) return 0;
    const CString base = CBuildSNDataFile::DefaultBasePath();
    builder.Log(LOG_NORMAL, "Generate the snfile, path is %s ", base.GetString());
    return builder.CreateDestFile(base, chipName, adapterName, checksum, generator, sample, uidEn);
}

// --- The database of a range ---------------------------------------------------------

int WriteSNDatabase(const CString& path, const std::vector<std::vector<uint8_t>>& serials, uint32_t startIndex,
                    bool uidEn, CLogMsg& log) {
    if (serials.empty()) {
        log.Log(LOG_ERROR, "%s", "Init Failed, Please Check");
        return -1;
    }
    uint64_t total = 0;
    std::vector<SNTableRow> rows;
    for (size_t i = 0; i < serials.size(); ++i) {
        const std::vector<uint8_t>& sn = serials[i];
        if (sn.size() > kMaxSNBytes || total + sn.size() > kMaxRangeBytes) {
            log.Log(LOG_ERROR, "%s", "Init Failed, Please Check");
            return -1;
        }
        SNTableRow row;
        row.ProgramIndex = startIndex + uint32_t(i);
        row.SNT = Crc32Buffer(sn.size(), sn.data());
        row.SNLocation = total;
        row.SNLen = int32_t(sn.size());
        row.ProgramStart = "2010";
        row.ProgramEnd = "2020";
        row.VerifyStart = "1220";
        row.VerifyEnd = "1210";
        rows.push_back(row);
        total += sn.size();
    }
    const std::vector<uint8_t>& sample = serials.front();
    CString info;
    uint32_t groups = 0;
    std::vector<snnet::SNGroup> list;
    size_t used = 0;
    if (!snnet::ReadSNGroups(sample.data(), sample.size(), list, used) || used != sample.size() ||
        !BuildSNGenInfo(sample.data(), sample.size(), uidEn, info, groups)) {
        log.Log(LOG_ERROR, "%s", "size err");
        return -1;
    }
    SNBinHeader header;
    header.SNDataSize = uint32_t(serials.back().size());
    header.InfoLength = uint64_t(info.GetLength());
    header.TotalSize = total;
    std::string file;
    const std::vector<uint8_t> head = header.Bytes();
    file.append(reinterpret_cast<const char*>(head.data()), head.size());
    file += info.str();
    for (const auto& sn : serials) file.append(reinterpret_cast<const char*>(sn.data()), sn.size());
    const CString binPath = path + ".snbin";
    if (!fsx::WriteFileAtomic(binPath.str(), file)) {
        log.Log(LOG_ERROR, "Writing %s failed", binPath.GetString());
        return -1;
    }
    for (SNTableRow& row : rows) row.SNLocation += header.InfoLength + kHeaderSize + 1;
    CSNDB db;
    if (db.CreateDBWithRows((path + ".db").GetString(), rows) != 0) return -1;
    log.Log(LOG_WARNING, "%s", "Generate Success");
    return 0;
}

}  // namespace sndata
