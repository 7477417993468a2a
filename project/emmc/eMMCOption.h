// CeMMCOption: the eMMC options of the loaded project (tag EMMCOPTION) with the ExtCSD
// configuration file (tag 40), their byte form for the programmer, the ExtCSD size rules,
// the partition code table, the checksum report and the CID / command-response logs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogMsg.h"
#include "platform/CString.h"
#include "project/EMMCHook.h"
#include "project/emmc/ImgFile.h"

class CSerial;

constexpr uint32_t kEMMCHeaderSize = 256;
constexpr uint32_t kEMMCSaltSize = 16;
constexpr uint32_t kEMMCChecksumRecordSize = 7;
constexpr uint32_t kEMMCPartitionChecksumsSize = 8 * kEMMCChecksumRecordSize;  // 56

// Positions in the 211-byte ExtCSD configuration block.
enum : uint32_t {
    EXTCSD_BOOT_SIZE_MULT = 35,
    EXTCSD_HC_ERASE_GRP_SIZE = 37,
    EXTCSD_HC_WP_GRP_SIZE = 40,
    EXTCSD_PARTITION_CFG = 70,
    EXTCSD_BOOT_CONFIG_PROT = 71,
    EXTCSD_BOOT_BUS_CONDITIONS = 72,
    EXTCSD_175 = 73,
    EXTCSD_BOOT_WP = 75,
    EXTCSD_USER_WP = 76,
    EXTCSD_FW_CONFIG = 77,
    EXTCSD_RPMB_SIZE_MULT = 78,
    EXTCSD_WR_REL_SET = 79,
    EXTCSD_WR_REL_MARK = 80,
    EXTCSD_BKOPS_EN = 83,
    EXTCSD_RST_N_FUNCTION = 84,
    EXTCSD_PARTITIONS_ATTRIBUTE = 90,
    EXTCSD_PARTITION_SETTING_COMPLETED = 91,
    EXTCSD_GPP_SIZE_MULT = 92,  // + 3 * n, 3 bytes each
    EXTCSD_ENH_SIZE_MULT = 104,
    EXTCSD_ENH_START_ADDR = 107,
    EXTCSD_134 = 111,
    EXTCSD_EXT_PARTITIONS_ATTRIBUTE = 189,
};

struct EMMCChecksumRecord {
    uint8_t code = 0;
    uint8_t verify = 0;  // verify enable, or present for the total
    uint8_t kind = 0;
    uint32_t value = 0;
};

struct EMMCPartitionEntry {
    uint32_t flags = 0;  // bit 0: enabled
    uint64_t a = 0, b = 0;
};

// Size rules on an ExtCSD configuration block: 1 when set, 0 with the reason in message.
int SetBootSize(uint8_t extCSD[kExtCSDBlockSize], uint32_t kb, CString& message);
int SetRpmbSize(uint8_t extCSD[kExtCSDBlockSize], uint32_t kb, CString& message);
// 1 when set, 0 when either group size is 0.
int SetGppSize(uint8_t extCSD[kExtCSDBlockSize], int index, uint32_t mb);

class CeMMCOption : public CLogMsg, public IProjEMMCOption {
public:
    CeMMCOption();
    ~CeMMCOption() override;
    CeMMCOption(const CeMMCOption&) = delete;
    CeMMCOption& operator=(const CeMMCOption&) = delete;

    void Clear() override;
    // A tag EMMCOPTION payload; 1, or 0 for a copy selection other than 0 and 1. A short
    // stream throws the serialiser's exception.
    int Deserialize(CSerial& stream);
    // The programmer's option stream: 0, -3 (operation or copy selection not supported),
    // -46 (the operator refused an all-zero RPMB key).
    int SerializeToDevice(CSerial& stream) override;
    // Keeps the unread bytes of a tag 40 payload; 0, or -1 when memory runs out.
    int SetExtCSDCfg(CSerial& stream);
    // The stored ExtCSD configuration, else "<programmer software>/data/ExtCSD.cfg" with a
    // trailing zero byte; 0 (also when there is no file), or -1.
    int SerializeExtCSDCfg(CSerial& stream) const override;

    static int PartitionCode(const char* name, uint32_t& code);
    static const char* PartitionName(uint32_t code);

    void BuildChecksumReport();
    void BuildFilesImportsJson(const std::string& json);
    // The report as text (lines end in CR LF).
    std::string ChecksumReportText();

    // The CID and command-response logs of a project's run; 0 (also without
    // data/eMMCCfg.ini) or -1. Every site's download opens them: while the logs of the same
    // project are open they stay open (other sites' jobs are writing them), a new project
    // (or Clear) starts new ones. Lines are written one at a time from any thread.
    int OpenCIDLog(const char* projectName) override;
    void LogCID(const uint8_t* cid, uint32_t length) override;
    void LogCmdResp(const uint8_t* records, uint32_t length) override;
    void CloseCIDLog();

    static std::string GetKestroPath();
    static std::string GetOEMName();

    void LogV(int type, const char* format, va_list ap) override;

    // The loaded project's view (IProjEMMCOption).
    int ReadOptionTag(CSerial& stream) override { return Deserialize(stream); }
    int ReadExtCSDCfgTag(CSerial& stream) override { return SetExtCSDCfg(stream); }
    uint16_t PartitionSum() const override { return m_chunkSum; }
    std::string ChecksumReport() override { return ChecksumReportText(); }
    void GetDrvPara(uint8_t block[256]) const override;
    bool GetVerifyInfo(uint8_t info[56]) const override;

    // --- Members ---------------------------------------------------------------------
    uint8_t m_salt[kEMMCSaltSize];
    uint32_t m_operation;
    uint32_t m_flags;
    uint32_t m_copySel;
    uint32_t m_chunkValue;
    uint32_t m_chunkCount;
    std::vector<uint8_t> m_chunks;  // m_chunkCount entries of 28 bytes
    std::string m_image;
    EMMCPartitionEntry m_partitions[8];
    uint8_t m_writeFlags[kExtCSDFlagsSize];
    uint8_t m_extCSD[kExtCSDBlockSize];
    uint8_t m_rpmbKey[kRpmbKeySize];  // unscrambled
    uint8_t m_header[kEMMCHeaderSize];
    uint32_t m_loaded;
    uint16_t m_chunkSum;  // 16-bit sum of the first u16 of each chunk entry's 16-byte field
    uint32_t m_checksumsPresent;
    EMMCChecksumRecord m_partSums[8];
    EMMCChecksumRecord m_extCSDSum;
    EMMCChecksumRecord m_totalSum;
    std::string m_importList;
    std::string m_extCSDCfg;  // tag 40
    std::string m_report;
    int m_collecting;

    // The 56 bytes of the partition checksum records as they travel.
    void PartitionChecksumBytes(uint8_t out[kEMMCPartitionChecksumsSize]) const;

    std::mutex m_logLock;   // the two logs, their settings and line counters
    std::string m_logProject;   // whose run the open logs are
    std::FILE* m_cidLog = nullptr;
    std::FILE* m_respLog = nullptr;
    int m_msbFirst = 1, m_delimiterSpace = 1, m_psnOnly = 1;
    uint32_t m_cidLine = 1, m_respLine = 1;

private:
    void CloseLogsLocked();
    void AppendIdBytes(std::string& line, const uint8_t* cid, uint32_t length, uint32_t counter) const;
};
