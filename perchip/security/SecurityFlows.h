// The three customer flows of security provisioning and the signing request. Each flow
// binds its customer library from that library's own folder under the program folder.
// Handlers answer with a reply block (at most 1024 bytes) that the manager puts at the
// start of the zeroed reply; they return 0 or a failure code.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "perchip/security/SecurityLibraries.h"

namespace security {

// A dlopen'ed library, freed with its owner.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { Free(); }
    // false with the reason in *error.
    bool Load(const std::string& path, std::string* error);
    void Free();
    bool Loaded() const { return m_handle != nullptr; }
    template <class F>
    bool Bind(const char* name, F& fn) {
        fn = reinterpret_cast<F>(Symbol(name));
        return fn != nullptr;
    }

private:
    void* Symbol(const char* name);
    void* m_handle = nullptr;
};

std::string SolutionPath(const char* folder, const char* file);  // under SecuritySolution

// "Ostrel": TPM certificates.
class TpmCertClient {
public:
    int AttachDll();     // 1 or 0
    int DoInitOnce();    // 0 or -1..-4
    void Release();
    bool Ready() const { return m_ready; }
    void AddSite(const std::string& siteSN);
    int HandleGetTBSData(const uint8_t* in, uint32_t n, std::vector<uint8_t>& block);
    int HandleGetDeviceCertViaCSR(const uint8_t* in, uint32_t n, const std::string& siteSN,
                                  std::vector<uint8_t>& block);
    int HandleGetDeviceCertSN(const uint8_t* in, uint32_t n, const std::string& siteSN, std::vector<uint8_t>& block);
    int HandleGetCACertChain(std::vector<uint8_t>& block);
    int WriteProgrammingRecord(const std::string& siteSN, int result, const std::string& socket);

    static constexpr size_t kCertMin = 82;  // the serial is at bytes 72..81

private:
    using Serial = std::array<uint8_t, 10>;
    using SiteSerials = std::array<Serial, 8>;
    SiteSerials& SiteRecords(const std::string& siteSN);  // m_lock held

    Library m_lib;
    getSDKVersion_t m_getSDKVersion = nullptr;
    setHandlerInfo_t m_setHandlerInfo = nullptr;
    secureConnectInit_t m_secureConnectInit = nullptr;
    getCACertChain_t m_getCACertChain = nullptr;
    verifySHA256_t m_verifySHA256 = nullptr;
    writeProgrammingRecord_t m_writeProgrammingRecord = nullptr;
    getTBSData_t m_getTBSData = nullptr;
    getDeviceCertViaCSR_t m_getDeviceCertViaCSR = nullptr;
    std::atomic<bool> m_ready{false};
    std::array<std::string, 3> m_caChain;
    std::mutex m_lock;
    std::map<std::string, SiteSerials> m_siteRecords;
};

// "Pernix": secure-element issuing.
class SEIssuingClient {
public:
    int AttachDll();
    int Init(const std::string& chipName);  // 0 or -1
    void Release();
    bool Ready() const { return m_ready; }
    // The twelve library sub-commands (0x10000014..0x10000025).
    int HandleLibraryCommand(uint32_t code, const uint8_t* in, uint32_t n, std::vector<uint8_t>& block);
    int HandleGetSpecData(std::vector<uint8_t>& block);
    int HandleGetProductData(std::vector<uint8_t>& block);

    struct Command;  // one row of the library sub-command table

private:
    static const Command* FindCommand(uint32_t code);

    Library m_lib;
    getParentCardInfo_t m_getParentCardInfo = nullptr;
    verifyPIN_t m_verifyPIN = nullptr;
    void* m_exports[12] = {};  // getDefaultScpAuth .. getMacData, table order
    std::atomic<bool> m_ready{false};
    std::string m_releaseId;
    std::mutex m_productLock;  // the serial and validity: read, reply and increment
    std::string m_serialNumber;
    std::string m_validity;
};

// "TOLVAN_MET": per-chip keys.
class ChipKeyClient {
public:
    ~ChipKeyClient() { Release(); }
    int AttachDll();
    int Init();  // 0 or -1
    void Release();
    bool Ready() const { return m_ready; }
    int HandleGetSyncChipKey(const uint8_t* in, uint32_t n, const std::string& siteSN, std::vector<uint8_t>& block);
    int ReportKeyBurnResult(const std::string& siteSN, int socket, int result);

private:
    Library m_lib;
    SPTC_ReleaseSdk_t m_releaseSdk = nullptr;
    SPTC_GetLastErrorCode_t m_getLastErrorCode = nullptr;
    SPTC_GetEncryptKeyCount_t m_getEncryptKeyCount = nullptr;
    SPTC_Init_t m_init = nullptr;
    SPTC_GetSyncChipEncryptKey_t m_getKey = nullptr;
    SPTC_ReportKeyBurnResult_t m_reportKeyBurnResult = nullptr;
    std::atomic<bool> m_ready{false};
    std::string m_batchNumber;
};

// Sub-command 0x10000001: the signing library, loaded for this request only. 0 with
// *out (new[], outSize bytes) or a failure code.
int HandleGetRSAData(const uint8_t* in, uint32_t n, uint32_t outSize, uint8_t** out);

}  // namespace security
