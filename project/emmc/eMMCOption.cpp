/*
 * Unpacks a project's eMMC options from a CSerial stream into one object, and from that object
 * builds the programmer's option stream, a checksum report and two text logs. Deserialize fills
 * the members, and the copy selection it reads decides the layout both of its own input and of
 * what SerializeToDevice writes later. The report prints through the object's own logging, so
 * ChecksumReportText can switch LogV to gather the same lines as text. The log files, their
 * settings and line counters are shared under m_logLock, and LogCID and LogCmdResp write nothing
 * until OpenCIDLog has opened their file.
 */
#include "project/emmc/eMMCOption.h"

#include <json/json.h>
#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "foundation/JsonText.h"
#include "project/StdMesCfg.h"

namespace {
// One table serves both directions: PartitionCode searches it by name, PartitionName by code. A
// row with a null name can be reported but not asked for.
struct CodeName {
    const char* name;  // accepted name, or null
    uint32_t code;
    const char* report;
};
// Codes must stay unique, because a lookup by code stops at the first match. Code 9 is accepted as
// "Enhanced" but reported as USER, so a name need not survive the trip there and back.
constexpr CodeName kCodes[] = {
    {"User", 0, "USER"}, {"Boot1", 1, "BOOT1"}, {"Boot2", 2, "BOOT2"}, {"RPMB", 3, "RPMB"},
    {"GPP1", 4, "GPP1"}, {"GPP2", 5, "GPP2"},   {"GPP3", 6, "GPP3"},   {"GPP4", 7, "GPP4"},
    {nullptr, 8, "ExtCSD"}, {"Enhanced", 9, "USER"}, {nullptr, 4096, "Undefined"},
};

void ReadRecord(CSerial& s, EMMCChecksumRecord& r) { s >> r.code >> r.verify >> r.kind >> r.value; }
// The value goes out byte by byte, lowest first, so the result depends neither on struct padding
// nor on the host's byte order: 0x12345678 becomes 78 56 34 12 at p[3] to p[6].
void PutRecord(uint8_t* p, const EMMCChecksumRecord& r) {
    p[0] = r.code, p[1] = r.verify, p[2] = r.kind;
    for (int i = 0; i < 4; ++i) p[3 + i] = uint8_t(r.value >> (8 * i));
}
// Reads back the three-byte form that SetGppSize stores, lowest byte first: 00 01 00 gives 256.
uint32_t Mult3(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
}  // namespace

int SetBootSize(uint8_t extCSD[kExtCSDBlockSize], uint32_t kb, CString& message) {
    if (kb % 128 != 0) {
        message = "Sorry, the boot zone size must be multiple of 128KBytes";
        return 0;
    }
    // 32768 / 128 is 256, which would wrap to 0 in the single byte. As only multiples of 128 get
    // this far, the largest size accepted is 32640, stored as 255.
    if (kb >= 32768) {
        message = "Sorry, the maximum size of boot zone is 255x128KBytes";
        return 0;
    }
    extCSD[EXTCSD_BOOT_SIZE_MULT] = uint8_t(kb / 128);
    return 1;
}

int SetRpmbSize(uint8_t extCSD[kExtCSDBlockSize], uint32_t kb, CString& message) {
    if (kb % 128 != 0) {
        message = "Sorry, the RPMB zone size must be multiple of 128KBytes";
        return 0;
    }
    // 16512 KB is 129 units, so the largest size accepted is 16384 KB, stored as 128. This limit
    // is tighter than what the byte could hold.
    if (kb >= 16512) {
        message = "Sorry, the maximum size of RPMB zone is 16MBytes";
        return 0;
    }
    extCSD[EXTCSD_RPMB_SIZE_MULT] = uint8_t(kb / 128);
    return 1;
}

int SetGppSize(uint8_t extCSD[kExtCSDBlockSize], int index, uint32_t mb) {
    const uint32_t wp = extCSD[EXTCSD_HC_WP_GRP_SIZE], erase = extCSD[EXTCSD_HC_ERASE_GRP_SIZE];
    // A zero group size would divide by zero below. An index of 4 would land on the field behind
    // the four GPP entries, as 92 + 3 * 4 is EXTCSD_ENH_SIZE_MULT.
    if (index < 0 || index > 3 || wp == 0 || erase == 0) return 0;
    // The division rounds down. With group sizes 1 and 8, 1024 MB gives 2048 / 8 = 256, stored as
    // 00 01 00; 5 MB gives 10 / 8 = 1, which the report shows as 4 MB.
    const uint32_t mult = uint32_t(uint64_t(mb) * 2 / (wp * erase));
    uint8_t* p = extCSD + EXTCSD_GPP_SIZE_MULT + 3 * index;
    p[0] = uint8_t(mult), p[1] = uint8_t(mult >> 8), p[2] = uint8_t(mult >> 16);
    return 1;
}

CeMMCOption::CeMMCOption() { Clear(); }
CeMMCOption::~CeMMCOption() { CloseCIDLog(); }

// The constructor relies on this for the plain arrays and integers that have no initialiser in the
// class. It leaves m_operation at 0, so SerializeToDevice answers -3 until options have been read.
void CeMMCOption::Clear() {
    std::memset(m_salt, 0, sizeof m_salt);
    m_operation = m_flags = m_copySel = m_chunkValue = m_chunkCount = 0;
    m_chunks.clear();
    m_image.clear();
    for (auto& p : m_partitions) p = {};
    std::memset(m_writeFlags, 0, sizeof m_writeFlags);
    std::memset(m_extCSD, 0, sizeof m_extCSD);
    std::memset(m_rpmbKey, 0, sizeof m_rpmbKey);
    std::memset(m_header, 0, sizeof m_header);
    m_loaded = 0;
    m_chunkSum = 0;
    m_checksumsPresent = 0;
    for (auto& r : m_partSums) r = {};
    m_extCSDSum = m_totalSum = {};
    m_importList.clear();
    m_extCSDCfg.clear();
    m_report.clear();
    m_collecting = 0;
    CloseCIDLog();   // a new project's run starts new logs
}

int CeMMCOption::Deserialize(CSerial& s) {
    m_loaded = 1;
    s.SerialOutBuff(kEMMCHeaderSize, m_header);
    // The salt must be in place before either branch below runs, since UnscrambleKey needs it to
    // recover the RPMB key.
    s.SerialOutBuff(kEMMCSaltSize, m_salt);
    s >> m_operation >> m_flags >> m_copySel;
    m_checksumsPresent = 0;
    uint8_t scrambled[kRpmbKeySize];
    // Selection 1 carries eight partition entries and the ExtCSD write flags; selection 0 carries
    // a chunk table and an image text instead. Both carry the ExtCSD block and the scrambled key.
    if (m_copySel == 1) {
        for (auto& p : m_partitions) s >> p.flags >> p.a >> p.b;
        s.SerialOutBuff(kExtCSDBlockSize, m_extCSD);
        s.SerialOutBuff(kExtCSDFlagsSize, m_writeFlags);
        s.SerialOutBuff(kRpmbKeySize, scrambled);
        UnscrambleKey(m_salt, scrambled, m_rpmbKey);
    } else if (m_copySel == 0) {
        s >> m_chunkValue >> m_chunkCount;
        m_chunks.clear();
        // A count the stream cannot hold is a short stream, found before reserving for it.
        if (uint64_t(m_chunkCount) * kChunkEntrySize > s.GetLength()) throw CNVException();
        m_chunks.resize(size_t(m_chunkCount) * kChunkEntrySize);
        if (!m_chunks.empty()) s.SerialOutBuff(uint32_t(m_chunks.size()), m_chunks.data());
        s.SerialOutBuff(kExtCSDBlockSize, m_extCSD);
        s.SerialOutBuff(kRpmbKeySize, scrambled);
        UnscrambleKey(m_salt, scrambled, m_rpmbKey);
        s >> m_image;
        // The sum is 16 bits wide and wraps: entries holding 0xFFFF and 0x0002 give 0x0001. Offset
        // 12 is where the last 16 bytes of a 28-byte entry begin, and the two bytes there are read
        // lowest first.
        m_chunkSum = 0;
        for (uint32_t i = 0; i < m_chunkCount; ++i) {
            const uint8_t* field = m_chunks.data() + size_t(i) * kChunkEntrySize + 12;
            m_chunkSum = uint16_t(m_chunkSum + (field[0] | field[1] << 8));
        }
    } else {
        Log(2, "eMMC CopySel=%d Not Support", int(m_copySel));
        return 0;
    }
    // The checksum records are read only at their full size: a record cut short is absent.
    for (auto& r : m_partSums) r = {};
    m_extCSDSum = m_totalSum = {};
    m_importList.clear();
    // Each step runs only if the one before it was complete. With 60 bytes left, the eight
    // partition records take 56, the remaining 4 are too few for a 7-byte record, and the ExtCSD
    // and total records stay zero.
    if (s.GetLength() >= kEMMCPartitionChecksumsSize) {
        for (auto& r : m_partSums) ReadRecord(s, r);
        m_checksumsPresent = 1;
        if (s.GetLength() >= kEMMCChecksumRecordSize) {
            ReadRecord(s, m_extCSDSum);
            if (s.GetLength() >= kEMMCChecksumRecordSize) {
                ReadRecord(s, m_totalSum);
                if (s.GetLength() > 0) s >> m_importList;
            }
        }
    }
    return 1;
}

int CeMMCOption::SerializeToDevice(CSerial& s) {
    // Both refusals come before the first write, so on -3 the stream is untouched. The copy
    // selection is tested again because Deserialize leaves an unsupported value in m_copySel when
    // it returns 0.
    if (m_operation != 1) {
        Log(2, "Serial eMMC option to device error, Operation=%d is not support", int(m_operation));
        return -3;
    }
    if (m_copySel != 0 && m_copySel != 1) return -3;
    s << uint32_t(1) << m_flags << m_copySel;
    if (m_copySel == 1) {
        // Only the enable bit of the flags travels, narrowed to one byte, although Deserialize
        // read them as 32 bits.
        for (const auto& p : m_partitions) s << uint8_t(p.flags & 1) << p.a << p.b;
        s.SerialInBuff(kExtCSDBlockSize, m_extCSD);
        s.SerialInBuff(kExtCSDFlagsSize, m_writeFlags);
        static const uint8_t zero[kRpmbKeySize] = {};
        // The question is put only when flag bit 3 is set and the key is all zero. On a refusal
        // the stream already holds everything up to the key, so a caller must not use its content
        // after -46.
        if ((m_flags & 8) && std::memcmp(m_rpmbKey, zero, kRpmbKeySize) == 0 &&
            MessageBox(MB_OKCANCEL, "%s", "The AuthKey in RPMB is all zero, are you sure to use this key?") != IDOK)
            return -46;
    } else {
        s << m_chunkValue << m_chunkCount;
        if (!m_chunks.empty()) s.SerialInBuff(uint32_t(m_chunks.size()), m_chunks.data());
        s.SerialInBuff(kExtCSDBlockSize, m_extCSD);
    }
    s.SerialInBuff(kRpmbKeySize, m_rpmbKey);
    return 0;
}

// An empty payload clears the stored text, which makes SerializeExtCSDCfg fall back to the file on
// disk.
int CeMMCOption::SetExtCSDCfg(CSerial& s) {
    try {
        if (s.GetLength()) m_extCSDCfg.assign(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
        else m_extCSDCfg.clear();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int CeMMCOption::SerializeExtCSDCfg(CSerial& s) const {
    try {
        // Stored bytes go out exactly as they came, without the extra zero byte that the file's
        // text gets below.
        if (!m_extCSDCfg.empty()) {
            s.SerialInBuff(uint32_t(m_extCSDCfg.size()), m_extCSDCfg.data());
            return 0;
        }
        std::string text;
        // A file that cannot be read is not an error: nothing is written and the result is still
        // 0.
        if (!fsx::ReadFile(fsx::Join(GetKestroPath(), "data/ExtCSD.cfg"), text)) return 0;
        s << text;  // the bytes and one zero byte
    } catch (const CNVException&) {
        return -1;
    }
    return 0;
}

// Case is ignored, so "boot1" gives 1. When nothing matches, or name is null, code keeps its old
// value and only the -1 tells the caller.
int CeMMCOption::PartitionCode(const char* name, uint32_t& code) {
    for (const CodeName& c : kCodes)
        if (c.name && name && strcasecmp(c.name, name) == 0) {
            code = c.code;
            return 0;
        }
    return -1;
}

// An unlisted code such as 10 falls back to "USER", so the result is never null and can go
// straight into a format string.
const char* CeMMCOption::PartitionName(uint32_t code) {
    for (const CodeName& c : kCodes)
        if (c.code == code) return c.report;
    return "USER";
}

std::unique_ptr<IProjEMMCOption> NewProjEMMCOption() { return std::make_unique<CeMMCOption>(); }

void CeMMCOption::GetDrvPara(uint8_t block[256]) const { std::memcpy(block, m_header, kEMMCHeaderSize); }

// When the options carried no complete set of partition records, info is left unwritten, so the
// result has to be tested before the bytes are used.
bool CeMMCOption::GetVerifyInfo(uint8_t info[56]) const {
    if (!m_checksumsPresent) return false;
    PartitionChecksumBytes(info);
    return true;
}

// Records are packed at a stride of 7 bytes, the last one starting at 49, in the same field order
// as ReadRecord takes them.
void CeMMCOption::PartitionChecksumBytes(uint8_t out[kEMMCPartitionChecksumsSize]) const {
    for (int i = 0; i < 8; ++i) PutRecord(out + i * kEMMCChecksumRecordSize, m_partSums[i]);
}

void CeMMCOption::LogV(int type, const char* format, va_list ap) {
    // While collecting, a line goes to m_report instead of the normal log: its type is dropped,
    // and text beyond 2047 characters is cut by vsnprintf.
    if (m_collecting == 1) {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, ap);
        m_report += text;
        m_report += "\r\n";
        return;
    }
    CLogMsg::LogV(type, format, ap);
}

void CeMMCOption::BuildFilesImportsJson(const std::string& json) {
    Json::Value root;
    if (!jsontext::Parse(json.c_str(), root)) {
        Log(0, "No Files Imports Information Find, Ignore it");
        return;
    }
    if (!root.isObject() || root.get("InforSource", "").asString() != "EMIMG") return;
    // The heading comes before the list is checked, so it appears alone when FilesImports is
    // missing or not an array.
    Log(0, "-----------------------File Imports------------------------");
    const Json::Value& list = root["FilesImports"];
    if (!list.isArray()) return;
    for (const Json::Value& e : list) {
        if (!e.isObject()) continue;
        Log(0, "FileIndex[%d] Path: %s", e.get("Index", 0).asInt(), e.get("Path", "").asString().c_str());
    }
}

// Prints nothing before a Deserialize has run. The order of the calls is the order of the lines in
// the finished text.
void CeMMCOption::BuildChecksumReport() {
    if (m_loaded != 1) return;
    BuildFilesImportsJson(m_importList);
    Log(0, "---------------------Partition Checksum--------------------");
    for (const auto& r : m_partSums)
        Log(0, "[%-8s], VerifyEn:%d, Checksum:0x%08X", PartitionName(r.code), r.verify, r.value);
    if (m_extCSDSum.verify)
        Log(0, "[%-8s], VerifyEn:%d, Checksum:0x%08X", "ExtCSD", m_extCSDSum.verify, m_extCSDSum.value);
    if (m_totalSum.verify) {
        // The kind only selects the label, and a kind other than 128 or 129 prints no total. The
        // chip figure adds the ExtCSD value modulo 2^32: 0xFFFFFFF0 + 0x20 shows as 0x00000010.
        if (m_totalSum.kind == 128) {
            Log(0, "Total Data ByteSum:0x%08X", m_totalSum.value);
            Log(0, "Total Chip ByteSum:0x%08X", m_totalSum.value + m_extCSDSum.value);
        } else if (m_totalSum.kind == 129) {
            Log(0, "Total Data NVDSum:0x%08X", m_totalSum.value);
            Log(0, "Total Chip NVDSum:0x%08X", m_totalSum.value + m_extCSDSum.value);
        }
    }
    const uint8_t* e = m_extCSD;
    Log(0, "-----------------------------ExtCSD------------------------");
    // This value comes from the header block, not from m_extCSD like those after it.
    Log(0, "ExtCSD[16]:%02Xh", m_header[35]);
    Log(0, "ExtCSD[53:52]:%04Xh", unsigned(e[EXTCSD_EXT_PARTITIONS_ATTRIBUTE] | e[EXTCSD_EXT_PARTITIONS_ATTRIBUTE + 1] << 8));
    // The number in a label is the register index, while pos is the place in the shorter
    // configuration block: ExtCSD[179] is read from offset 70. Keep the two apart when adding a
    // row.
    const struct { const char* fmt; uint32_t pos; } single[] = {
        {"ExtCSD[134]:%02Xh", EXTCSD_134}, {"ExtCSD[155]:%02Xh", EXTCSD_PARTITION_SETTING_COMPLETED},
        {"ExtCSD[156]:%02Xh", EXTCSD_PARTITIONS_ATTRIBUTE}, {"ExtCSD[162]:%02Xh", EXTCSD_RST_N_FUNCTION},
        {"ExtCSD[163]:%02Xh", EXTCSD_BKOPS_EN}, {"ExtCSD[167]:%02Xh", EXTCSD_WR_REL_SET},
        {"ExtCSD[169]:%02Xh", EXTCSD_FW_CONFIG}, {"ExtCSD[171]:%02Xh", EXTCSD_USER_WP},
        {"ExtCSD[173]:%02Xh", EXTCSD_BOOT_WP}, {"ExtCSD[175]:%02Xh", EXTCSD_175},
        {"ExtCSD[177]:%02Xh", EXTCSD_BOOT_BUS_CONDITIONS}, {"ExtCSD[178]:%02Xh", EXTCSD_BOOT_CONFIG_PROT},
        {"ExtCSD[179]:%02Xh", EXTCSD_PARTITION_CFG},
    };
    for (const auto& x : single) Log(0, x.fmt, e[x.pos]);
    auto bytes = [&](const char* label, uint32_t pos, int n) {
        std::string line = label;
        char hex[4];
        // Runs from the highest byte down, so a field stored lowest byte first reads as one hex
        // number: 00 01 00 prints as 000100.
        for (int i = n - 1; i >= 0; --i) {
            std::snprintf(hex, sizeof hex, "%02X", e[pos + i]);
            line += hex;
        }
        Log(0, "%s", line.c_str());
    };
    bytes("ExtCSD[139:136] ENH_START_ADDR: ", EXTCSD_ENH_START_ADDR, 4);
    bytes("ExtCSD[142:140] ENH_SIZE_MULT: ", EXTCSD_ENH_SIZE_MULT, 3);
    bytes("ExtCSD[145:143] GPP1_SIZE_MULT: ", EXTCSD_GPP_SIZE_MULT, 3);
    bytes("ExtCSD[148:146] GPP2_SIZE_MULT: ", EXTCSD_GPP_SIZE_MULT + 3, 3);
    bytes("ExtCSD[151:149] GPP3_SIZE_MULT: ", EXTCSD_GPP_SIZE_MULT + 6, 3);
    bytes("ExtCSD[154:152] GPP4_SIZE_MULT: ", EXTCSD_GPP_SIZE_MULT + 9, 3);
    Log(0, "ExtCSD[226] BOOT_SIZE_MULT: %02X", e[EXTCSD_BOOT_SIZE_MULT]);
    Log(0, "-----------------  Area Size Information  --------------------");
    const uint32_t groups = uint32_t(e[EXTCSD_HC_WP_GRP_SIZE]) * e[EXTCSD_HC_ERASE_GRP_SIZE];
    // Inverse of the SetGppSize formula: a multiplier of 256 with group sizes 1 and 8 gives 256 *
    // 8 / 2 = 1024 MB. The product is formed in 64 bits because a 24-bit multiplier times the
    // groups can exceed 32.
    auto mb = [&](uint32_t pos) { return int(uint64_t(Mult3(e + pos)) * groups / 2); };
    Log(0, "Enhanced UserData Area Size: %d MBytes", mb(EXTCSD_ENH_SIZE_MULT));
    for (int n = 0; n < 4; ++n) Log(0, "GPP%d Area Size: %d MBytes", n + 1, mb(EXTCSD_GPP_SIZE_MULT + 3 * n));
    Log(0, "Boot Area Size: %d KBytes", int(e[EXTCSD_BOOT_SIZE_MULT]) * 128);
    Log(0, "--------------------------------------------------------------");
}

std::string CeMMCOption::ChecksumReportText() {
    m_report.clear();
    // Lines logged from here until the flag is reset land in m_report, which was emptied first so
    // that an earlier report is not repeated.
    m_collecting = 1;
    BuildChecksumReport();
    m_collecting = 0;
    return m_report;
}

std::string CeMMCOption::GetKestroPath() {
    StdMesCfg cfg;
    cfg.Load();
    return cfg.strKestroPath.GetString();
}

// An empty setting counts as unset, so the name returned is never empty.
std::string CeMMCOption::GetOEMName() {
    std::string name =
        GetProfileString(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "OEM", "OEMName", "").GetString();
    return name.empty() ? "Norvane" : name;
}

void CeMMCOption::CloseCIDLog() {
    std::lock_guard<std::mutex> lock(m_logLock);
    CloseLogsLocked();
}

// The caller must hold m_logLock. OpenCIDLog holds it already and calls this rather than
// CloseCIDLog, because locking a std::mutex twice in one thread is not allowed. Clearing the
// pointers makes a repeated call harmless.
void CeMMCOption::CloseLogsLocked() {
    if (m_cidLog) std::fclose(m_cidLog);
    if (m_respLog) std::fclose(m_respLog);
    m_cidLog = m_respLog = nullptr;
    m_logProject.clear();
}

int CeMMCOption::OpenCIDLog(const char* projectName) {
    std::lock_guard<std::mutex> lock(m_logLock);
    if (!projectName) projectName = "";
    if (m_cidLog && m_logProject == projectName) return 0;
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    // The old logs are closed before the ini file is looked for, so without that file logging is
    // simply off: the call returns 0 and the writers stop at their null checks.
    CloseLogsLocked();
    const std::string app = fsx::ProgramFolder();
    const std::string ini = fsx::Join(app, "data/eMMCCfg.ini");
    if (!fsx::IsFile(ini)) return 0;
    // An empty folder means "log" under the program folder, one starting with a dot is taken
    // relative to the program folder, and anything else is used as written.
    const std::string dir = GetProfileString(ini, "Config", "LogDir", "./log").GetString();
    std::string path;
    if (dir.empty())
        path = app + "/log/" + projectName + "-CID-" + stamp + ".txt";
    else if (dir[0] == '.')
        path = app + "/" + dir + "/" + projectName + "-CID-" + stamp + ".txt";
    else
        path = dir + "/" + projectName + "-CID-" + stamp + ".txt";
    m_msbFirst = GetProfileInt(ini, "Config", "MSBFirst", 1);
    m_delimiterSpace = GetProfileInt(ini, "Config", "DelimiterSpace", 1);
    m_psnOnly = GetProfileInt(ini, "Config", "PSNOnly", 1);
    m_cidLine = m_respLine = 1;
    fsx::MakeDirs(fsx::DirName(path));
    if (!(m_cidLog = std::fopen(path.c_str(), "w"))) {
        // This runs with m_logLock held, so nothing reached through Log may take that lock.
        Log(1, "Create CID Log File Failed，Path:%s", path.c_str());
        return -1;
    }
    const std::string resp = app + "/log/Report/" + projectName + "-CMDRESP-" + stamp + ".txt";
    fsx::MakeDirs(fsx::DirName(resp));
    if (!(m_respLog = std::fopen(resp.c_str(), "w"))) {
        Log(1, "Create RESP Log File Failed，Path:%s", resp.c_str());
        return -1;
    }
    // Set only once both files are open. If the second one failed, the name stays empty and the
    // next call for a named project opens a new pair instead of keeping half of one.
    m_logProject = projectName;
    return 0;
}

void CeMMCOption::AppendIdBytes(std::string& line, const uint8_t* cid, uint32_t length, uint32_t counter) const {
    char text[32];
    uint32_t first = 0, n = length;
    if (m_psnOnly == 1) {
        std::snprintf(text, sizeof text, "PSN[%08u]:\t", counter);
        // The serial number occupies bytes 10 to 13 of the CID, so an ID shorter than 14 bytes
        // yields the line prefix alone.
        first = 10, n = length >= 14 ? 4 : 0;
    } else {
        std::snprintf(text, sizeof text, "CID[%08u]:\t", counter);
    }
    line += text;
    for (uint32_t i = 0; i < n; ++i) {
        // With bytes 12 34 56 78 in the chosen range, MSBFirst 1 prints them in that order and any
        // other value prints 78 56 34 12.
        const uint32_t at = m_msbFirst == 1 ? first + i : first + n - 1 - i;
        std::snprintf(text, sizeof text, m_delimiterSpace == 1 ? "%02X " : "%02X", cid[at]);
        line += text;
    }
}

void CeMMCOption::LogCID(const uint8_t* cid, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_logLock);
    if (!m_cidLog || !cid) return;
    std::string line;
    AppendIdBytes(line, cid, length, m_cidLine);
    line += "\n";
    std::fputs(line.c_str(), m_cidLog);
    // Flushing each line hands it to the system at once, so it is not lost in the stdio buffer if
    // the process ends abruptly.
    std::fflush(m_cidLog);
    ++m_cidLine;
}

void CeMMCOption::LogCmdResp(const uint8_t* records, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_logLock);
    if (!m_respLog || !records || length == 0) return;
    // The first byte is the record count; each record is 16 ID bytes and a status byte, where
    // nonzero means OK. With a count of 5 but a length of 35, only two records are written, since
    // 1 + 2 * 17 = 35.
    const uint32_t count = records[0];
    // Only whole 17-byte records are written; a count beyond the payload is cut to it.
    for (uint32_t i = 0; i < count && 1 + (i + 1) * 17 <= length; ++i) {
        const uint8_t* r = records + 1 + i * 17;
        std::string line;
        AppendIdBytes(line, r, 16, m_respLine);
        line += "\t RespStatus: ";
        line += r[16] ? "OK" : "NG";
        line += "\n";
        std::fputs(line.c_str(), m_respLog);
        std::fflush(m_respLog);
        ++m_respLine;
    }
}
