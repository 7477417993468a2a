/*
 * Maps menu ids and command indexes to rows of one constant table, and derives from a row a
 * button's texts and enabled state. The toolbar's path starts with the project's list of indexes,
 * looks up a row for each and checks its menu id against the operation flags. Returned row
 * pointers refer to the constant table, so callers don't free them.
 */
#include "shell/JobCmdTable.h"

#include "project/ProjInfo.h"

// Rows are found by their Index field, not by position: the separator sits at position 13 but
// carries index 17, so Open Project at position 14 answers to index 13.
const JobCmdEntry kJobCmdTable[kJobCmdRows] = {
    {ID_JOB_BUFFER, 0, "Buffer", "Buffer...", 142, 0},
    {ID_JOB_SELECT, 1, "Select", "Select...", 139, 0},
    {ID_JOB_ERASE, 2, "Erase", "Erase...", 136, 0},
    {ID_JOB_PROGRAM, 3, "Program", "Program...", 137, 0},
    {ID_JOB_BLANK, 4, "Blank", "Blank...", 135, 0},
    {ID_JOB_VERIFY, 5, "Verify", "Verify...", 141, 0},
    {ID_JOB_READ, 6, "Read", "Read...", 138, 0},
    {ID_JOB_SECURE, 7, "Secure", "Secure...", 146, 0},
    {ID_JOB_ILLEGAL, 8, "Illegal", "Illegal...", 144, 0},
    {ID_JOB_OPTION, 9, "Option", "Option...", 140, 0},
    {ID_JOB_CONFIG, 10, "Config", "Config...", 149, 0},
    {ID_JOB_EMMC, 11, "eMMC", "eMMC Config...", 149, 0},
    {ID_JOB_INFO, 12, "Info", "Information...", 145, 0},
    {0, 17, "", "", -1, 0},
    {ID_PROJ_OPEN, 13, "Open Project", "Open Project...", -1, 0},
    {ID_PROJ_CREATE, 14, "Create/Edit Project", "Create/Edit Project...", -1, 0},
    {ID_PROJ_SAVE, 15, "Save Project", "Save Project...", -1, 0},
    {ID_PROJ_DOWNLOAD, 16, "Download Project", "Download Project...", -1, 0},
};

const JobCmdEntry* FindJobCmdByMenuId(uint32_t menuId) {
    for (const JobCmdEntry& e : kJobCmdTable)
        if (e.MenuId == menuId) return &e;
    return nullptr;
}

const JobCmdEntry* FindJobCmdByIndex(uint32_t index) {
    for (const JobCmdEntry& e : kJobCmdTable)
        if (e.Index == index) return &e;
    return nullptr;
}

JobCmdTarget JobTargetForIndex(uint32_t index) {
    if (index > 12) return {JobAction::NotSupported, 0};
    static const uint32_t kCodes[13] = {0, 0, 65, 66, 53, 67, 61, 63, 68, 0, 0, 0, 0};
    if (index == 12) return {JobAction::ChipInfo, 0};
    if (kCodes[index] == 0) return {JobAction::None, 0};
    return {JobAction::Job, kCodes[index]};
}

bool GetButtonLabel(uint32_t menuId, std::string& label, std::string& tooltip) {
    const JobCmdEntry* e = FindJobCmdByMenuId(menuId);
    // Id 0 would find the separator row with its blank texts, so it is refused and both outputs
    // keep their values.
    if (!e || menuId == 0) return false;
    label = e->Label;
    tooltip = e->MenuLabel;
    return true;
}

bool GetJobButtonStates(const ToolbarProject& project, std::vector<JobButtonState>& out) {
    if (!project.Loaded) {
        out = {{ID_JOB_BUFFER, 0}, {0, 0}};
        return true;
    }
    // The flags limit buttons only for a protected factory record; otherwise all bits are set and
    // the tests below switch nothing off.
    const uint32_t mask = (project.FactoryRecord && project.Protected) ? project.OpFlags : 0xFFFFFFFFu;
    if (!project.ButtonsKnown || project.Buttons.size() > kJobButtonCapacity) return false;
    // Collected apart from out, so that a bad index halfway leaves the caller's list as it was.
    std::vector<JobButtonState> states;
    for (int index : project.Buttons) {
        // A negative index turns into a huge unsigned value, matches no row and fails the whole
        // list.
        const JobCmdEntry* e = FindJobCmdByIndex(uint32_t(index));
        if (!e) return false;
        JobButtonState s{e->MenuId, 1};
        switch (e->MenuId) {
        case ID_JOB_BUFFER: case ID_JOB_OPTION: case ID_JOB_READ: case ID_JOB_CONFIG: s.Enabled = 0; break;
        case ID_JOB_VERIFY: if (project.FactoryRecord) s.Enabled = (mask & CHIPOP_VERIFY) ? 1 : 0; break;
        case ID_JOB_SECURE: if (project.FactoryRecord) s.Enabled = (mask & CHIPOP_SECURE) ? 1 : 0; break;
        case ID_JOB_ERASE: if (project.FactoryRecord) s.Enabled = (mask & CHIPOP_ERASE) ? 1 : 0; break;
        case ID_JOB_BLANK: if (project.FactoryRecord) s.Enabled = (mask & CHIPOP_BLANKCHECK) ? 1 : 0; break;
        case ID_JOB_PROGRAM: if (project.FactoryRecord) s.Enabled = (mask & CHIPOP_PROGRAM) ? 1 : 0; break;
        case 0: s.Enabled = 0; break;
        default: break;
        }
        states.push_back(s);
    }
    out = std::move(states);
    return true;
}
