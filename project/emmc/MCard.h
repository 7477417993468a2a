// The eMMC master card: a reference card in the programmer's SCard socket and the
// master-card library ("Zembrin.dll", libzembrin.so) make an eMMC image, from which the
// project is built. MakeMCardAuto runs the whole chain on the caller's thread: the site,
// its environment, the card's ExtCSD, the ExtCSD configuration from the default table and
// the NVXML description, the configuration into the programmer, the image, the project.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugins/zembrin/Zembrin.h"
#include "project/ChipData.h"
#include "project/ChipInfo.h"
#include "project/emmc/EMMCProject.h"

class CKestroDev;
class CLogMsg;
class IDownloadProject;
class CMCardContext;
struct SiteInfo;

// What the master-card run needs of project creation. Project creation implements it (the
// in-memory project environment and the project from the made image); the run uses the
// one installed with SetMCardProjectMaker.
class IMCardProjectMaker {
public:
    virtual ~IMCardProjectMaker() = default;
    // The project environment of the request's chip, in memory (no file): fills the chip
    // record. 0, or the failing step's code.
    virtual int InitProjectEnv(const CreatePara& request, ChipInfo& chip) = 0;
    // The project the site environment download reads, after InitProjectEnv.
    virtual const IDownloadProject* EnvProject() = 0;
    // Writes the project file at projectPath from the image (the context's image records
    // are its working space). 0, or the failing step's code.
    virtual int MakeProjectFromImage(const CreatePara& request, const std::string& imagePath,
                                     const std::string& projectPath, CMCardContext& context) = 0;
};
// The maker the runs use (null: none; a run then fails with -1). The caller keeps it alive
// while runs may use it.
void SetMCardProjectMaker(IMCardProjectMaker* maker);
IMCardProjectMaker* GetMCardProjectMaker();

struct NvxmlPartitionSize {
    std::string name;
    uint32_t kb = 0;
};
struct NvxmlReg {
    std::string addr, value, name;
};

// The five exports of the master-card library.
struct MCardLibrary {
    void* module = nullptr;
    decltype(&NV_SeteMMCLog) setLog = nullptr;
    decltype(&NV_SeteMMCProgress) setProgress = nullptr;
    decltype(&NV_SetIProg) setIProg = nullptr;
    decltype(&NV_SetChipInfo) setChipInfo = nullptr;
    decltype(&NV_MMake) make = nullptr;
    uint32_t ready = 0;  // 1 once the chip information was accepted
};

constexpr uint32_t kMCardReadTag = 0x10000101;     // the card's 291-byte record
constexpr uint32_t kMCardConfigTag = 0x10000100;   // the device configuration
constexpr uint32_t kMCardHeaderTag = 0x10000118;   // the configuration header block
constexpr uint32_t kMCardConfigSize = 8 + kExtCSDBlockSize + kExtCSDFlagsSize + kRpmbKeySize;  // 763

// One run of MakeMCardAuto. Releasing it removes the tag handlers it put on the site's
// device and frees the library.
class CMCardContext {
public:
    // log: the device manager's log in a run; tests give their own.
    explicit CMCardContext(CLogMsg& log);
    ~CMCardContext();
    CMCardContext(const CMCardContext&) = delete;
    CMCardContext& operator=(const CMCardContext&) = delete;

    uint32_t makePos = 1;     // [Config] MakePos of data/eMMCCfg.ini
    uint32_t extCSDRead = 0;  // 1 once the card's ExtCSD was read
    MCardLibrary lib;
    // The record handed to the library: its context is this run (which knows the device),
    // so that what the library registers goes with the run.
    ZembrinProg prog{};
    ChipInfo chip;
    // Option header block, partition list, 291-byte card record, device configuration
    // (flags, ExtCSD block, write flags, RPMB key), partition checksum records and their
    // total: what the image build reads and fills.
    EMMCImageContext image;
    uint32_t operation = 0;
    uint8_t cfgHeader[kEMMCHeaderSize] = {};
    std::string error;
    std::vector<NvxmlPartitionSize> nvxmlSizes;
    std::vector<NvxmlReg> nvxmlRegs;
    CLogMsg* log;

    // The site's device the run works with (set by MakeMCard).
    CKestroDev* dev = nullptr;
    // A handler the library registered: the device calls it through this record.
    struct Binding {
        ZembrinTagHandlerFn handler = nullptr;
        void* context = nullptr;
    };
    std::map<uint32_t, Binding> bindings;
    // Tags this run registered on the device (removed on release).
    std::vector<uint32_t> registered;
    uint32_t cardRecordsSeen = 0;  // 291-byte records taken by the ExtCSD read

    void ForgetHandlers();
    void FreeLibrary();
};

// The whole chain for a creation request whose chip is an eMMC: 0, or the failing step's
// code (-1 without a site, project maker, library or card; see the steps).
// Lines go to log (the device manager's log when null).
int MakeMCardAuto(const CreatePara& request, const std::string& projectPath, CLogMsg* log = nullptr);
// Whether the chip on the adapter is an eMMC in the chip database of the Standard-MES
// settings: -1 when it is not found, else 0 with flag 1 for program type 3 (else 0).
int IsEMMCChip(const char* chipName, const char* adapterName, int& flag);
// The "eMMC" parameters of the request: NVMBN and NVXML paths. Returns 0.
int SetEMMCFiles(const CreatePara& request, std::string& nvmbn, std::string& nvxml, CLogMsg& log);
// [Config] SiteToMakeMCard of data/eMMCCfg.ini, default "Site01".
std::string GetSiteToMakeMCard();
// The image description handed to the library.
std::string MCardImageJson(const std::string& target, const std::string& nvmbn, const std::string& nvxml);
// The site the card is made on: the connected site of that alias, or the only connected
// site whatever its alias; null when none.
std::shared_ptr<SiteInfo> FindMCardSite(const std::string& alias);

int MakeMCard(CKestroDev* dev, CMCardContext& context, const CreatePara& request, IMCardProjectMaker& maker);
// 1 when the card's 291-byte record was read, 0 when not.
int ReadExtCSDFromSCard(CKestroDev* dev, CMCardContext& context);
int ConfigExtCSDFromDB(CMCardContext& context, const std::string& folder);
// 0, or -1 with the reason in context.error (and logged where the step says so).
int ConfigExtCSDFromNvxml(CMCardContext& context, const std::string& path);
int LoadConfigToProgrammer(CMCardContext& context, CKestroDev* dev);
int MakeImage(CMCardContext& context, const std::string& imagePath, const std::string& json);
// The chip information handed to the library.
std::string MCardChipJson(const ChipInfo& chip);
// The stream of the device-configuration tag (operation 2).
std::string MCardConfigStream(CMCardContext& context);
