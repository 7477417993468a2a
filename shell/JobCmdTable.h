// The job command table of the main window: which menu and toolbar command runs which
// job, the labels its toolbar buttons show, and the toolbar's button states as the loaded
// project allows them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct JobCmdEntry {
    uint32_t MenuId;
    uint32_t Index;
    const char* Label;       // short label under the toolbar button
    const char* MenuLabel;   // Device menu entry and tooltip
    int BitmapId;            // -1 none
    uint32_t Reserved;
};

constexpr int kJobCmdRows = 18;
extern const JobCmdEntry kJobCmdTable[kJobCmdRows];

// Menu command ids of the main window.
enum : uint32_t {
    ID_JOB_BUFFER = 32772, ID_JOB_SELECT = 32773, ID_JOB_OPTION = 32774, ID_JOB_VERIFY = 32776,
    ID_JOB_READ = 32777, ID_JOB_SECURE = 32778, ID_JOB_CONFIG = 32779, ID_JOB_ERASE = 32780,
    ID_JOB_BLANK = 32781, ID_JOB_ILLEGAL = 32782, ID_JOB_EMMC = 32785, ID_JOB_PROGRAM = 32786,
    ID_JOB_INFO = 32787, ID_PROJ_SAVE = 32789, ID_PROJ_OPEN = 32790, ID_PROJ_DOWNLOAD = 32791,
    ID_PROJ_CREATE = 32793, ID_SITE_MANAGER = 32802, ID_FACTORY_MODE = 32810, ID_LOG_FILTER = 32812,
    ID_SETTINGS = 32814, ID_SERIAL_NUMBER = 32816, ID_AUTO_CONNECT = 32819, ID_AUTO_DISCONNECT = 32820,
    ID_FIRMWARE_UPDATE = 32821, ID_PC_DEVICE_MANAGER = 32824, ID_RESTART = 32825, ID_ADAPTER_INFO = 32826,
    ID_PROJ_CONFIG = 32827, ID_PROJ_OPTION = 32828, ID_ADAPTER_COUNTER = 32829, ID_REPORTER = 32830,
    ID_SN_SETTING = 32833, ID_SDCARD_TEST = 32834, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665,
};

const JobCmdEntry* FindJobCmdByMenuId(uint32_t menuId);
const JobCmdEntry* FindJobCmdByIndex(uint32_t index);

// What a command index does (ExecCmd).
enum class JobAction { None, Job, ChipInfo, NotSupported };
struct JobCmdTarget {
    JobAction Action = JobAction::None;
    uint32_t JobCode = 0;   // with JobAction::Job
};
// 2..8 the jobs (Erase 65, Program 66, Blank Check 53, Verify 67, Read 61, Secure 63,
// Illegal Check 68); 12 the Device Information window; 0, 1, 9, 10, 11 nothing; above 12
// not supported.
JobCmdTarget JobTargetForIndex(uint32_t index);

// Label and tooltip of a toolbar button; false for an id without a label.
bool GetButtonLabel(uint32_t menuId, std::string& label, std::string& tooltip);

struct JobButtonState {
    uint32_t MenuId = 0;   // 0: separator
    uint32_t Enabled = 0;
    bool operator==(const JobButtonState&) const = default;
};

// What the toolbar needs of the loaded project.
struct ToolbarProject {
    bool Loaded = false;
    bool FactoryRecord = false;   // the project carries a factory-mode record
    bool Protected = false;       // ... and it is protected
    uint32_t OpFlags = 0;         // the record's operation flags
    bool ButtonsKnown = true;     // the project could list its buttons
    std::vector<int> Buttons;     // command indexes
};
constexpr size_t kJobButtonCapacity = 32;
// The toolbar's buttons; false (out untouched) when the project's list cannot be used:
// no list, more than 32 entries, or an index without a table row.
bool GetJobButtonStates(const ToolbarProject& project, std::vector<JobButtonState>& out);
