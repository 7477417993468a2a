// Chip lookup in the chip database of the device type.
//
// Every chip the system can program is one row of a chip database: an SQLite file in the
// programmer-software folder, one file per programmer family (GetDBName of the device
// type). The system only reads these files: each lookup opens its database read-only,
// asks for the one chip on one adapter and closes it again. Chip and adapter names are
// always bound as statement parameters, never written into the statement text.
#pragma once
#include <sqlite3.h>

#include <vector>

#include "foundation/LogMsg.h"
#include "project/ChipInfo.h"

struct StdMesCfg;

// Result codes of the lookup.
enum : int {
    CHIPDB_ERR_OPEN = -16,     // the database cannot be opened
    CHIPDB_ERR_QUERY = -17,    // the query cannot be prepared, or a row's adapter is unknown
    CHIPDB_ERR_NODBNAME = -302,  // the device type has no chip database
    CHIPDB_ERR_NOTONE = -303,  // no chip, or more than one, for the chip and adapter names
};

// One adapter row: id, name, value.
struct ChipDbAdapter {
    int32_t nID = 0;
    CString strName;
    int32_t nValue = 0;
};

// One open chip database. Created for one lookup and destroyed at its end; the destructor
// closes the database.
class CIDataAccess : public CLogMsg {
public:
    CIDataAccess() = default;
    CIDataAccess(const CIDataAccess&) = delete;
    CIDataAccess& operator=(const CIDataAccess&) = delete;
    ~CIDataAccess() override;

    // Opens the file read-only (never created or written). 0, or -16 after logging
    // "Open DataBase Error: %s".
    int Open(const char* path);
    void Close();
    bool IsOpen() const { return m_pDB != nullptr; }

    // Every chip row whose chip name and adapter name equal those of `keys`, ordered by
    // maker name, then chip name. The list is emptied first. 0, or -17 when the statement
    // cannot be prepared ("Get ChipInfo Error: %s") or a row's adapter has no adapter row
    // (the rows read before it stay in the list).
    int QueryChipInfo(const ChipInfo& keys, std::vector<ChipInfo>& out);
    // The first adapter row of that name; -17 when there is none.
    int QueryAdapter(const char* name, ChipDbAdapter& out);
    // The name of row `id` in one of the name tables (adapter, fpgafile, spcfile,
    // mstkofile, helpfile); empty when there is no such row or table. A read that breaks
    // off (a damaged file) leaves SQLite's message in *error (when given; else emptied), so
    // that it is not taken for a row that is not there.
    CString QueryNameById(const char* table, int id, CString* error = nullptr);

private:
    sqlite3* m_pDB = nullptr;
};

// Looks up the chip on the adapter in the chip database of the settings' device type,
// under the settings' programmer-software folder (the settings must be loaded). 0 with the
// record in `out`, or -302, -16, -17, -303; `out` is unchanged on every failure. The lines
// about a missing database name and a missing or ambiguous chip go to `log` (the process
// log when null).
int GetChipInfo(const StdMesCfg& cfg, const char* chipName, const char* adapterName, ChipInfo& out,
                CLogMsg* log = nullptr);
