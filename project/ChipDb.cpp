/*
 * Finds the one database record that matches a chip name and an adapter name. GetChipInfo picks
 * the database file from the settings, opens it through a local CIDataAccess and accepts the
 * result only if there is exactly one match. QueryChipInfo runs the joined query and completes
 * each row over the same connection: QueryAdapter supplies the adapter's value, and QueryNameById
 * turns the optional ids into names. Open has to succeed first; without a connection QueryChipInfo
 * and QueryAdapter return CHIPDB_ERR_QUERY, while QueryNameById returns an empty name.
 */
#include "project/ChipDb.h"

#include <cstring>

#include "devices/sites/ModelTable.h"
#include "project/SqliteUtil.h"
#include "project/StdMesCfg.h"

namespace {

// Integers are kept as 32-bit values (the low 32 bits); NULL reads as 0.
uint32_t ColumnU32(sqlite3_stmt* st, int col) { return uint32_t(sqlite3_column_int64(st, col)); }
// A stored 4294967295 comes out as -1 here, but stays 4294967295 through ColumnU32.
int32_t ColumnI32(sqlite3_stmt* st, int col) { return int32_t(ColumnU32(st, col)); }

// The only tables QueryNameById may name: a table name cannot be a bound parameter, so it
// comes from this list and never from a caller's text.
const char* const kNameTables[] = {"adapter", "fpgafile", "spcfile", "mstkofile", "helpfile"};

// QueryChipInfo reads these columns by position, 0 to 25, so a column added or moved here must be
// matched there. The inner joins drop a chip whose maker, adapter, package, type, algorithm, FPGA
// or application id has no row, and such a chip looks as if it did not exist. The optional
// references are selected as bare ids instead, so a chip without them still appears.
const char* const kChipQuery =
    "SELECT chip.id, chip.name, manufacture.name, adapter.name, chip.adapter2id, chip.adapter3id,"
    " package.name, chiptype.name, algofile.name, fpgafile.name, chip.fpgafile2id, appfile.name,"
    " chip.spcfileid, chip.mstkfileid, chip.buffsize, chip.chipinfo, chip.buffinfo, chip.debug,"
    " chip.opcfgmask, chip.version, chip.modifyinfo, chip.devid, chip.drvparam, chip.sectorsize,"
    " chip.helpfileid, chip.progtype"
    " FROM chip"
    " INNER JOIN manufacture ON chip.manuid = manufacture.id"
    " INNER JOIN adapter ON chip.adapterid = adapter.id"
    " INNER JOIN package ON chip.packid = package.id"
    " INNER JOIN chiptype ON chip.typeid = chiptype.id"
    " INNER JOIN algofile ON chip.algofileid = algofile.id"
    " INNER JOIN fpgafile ON chip.fpgafileid = fpgafile.id"
    " INNER JOIN appfile ON chip.appfileid = appfile.id"
    " WHERE chip.name = ?1 AND adapter.name = ?2"
    " ORDER BY manufacture.name ASC, chip.name ASC";

}  // namespace

CIDataAccess::~CIDataAccess() { Close(); }

void CIDataAccess::Close() { SqlClose(m_pDB); }

int CIDataAccess::Open(const char* path) {
    Close();
    // Paths are UTF-8 already, which is what SQLite expects.
    sqlite3* db = nullptr;
    // SQLite reads the file only on first use, so a file that is no database can pass here and
    // fail later, when a statement is prepared, with CHIPDB_ERR_QUERY.
    int rc = sqlite3_open_v2(path ? path : "", &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it must still be closed. The
        // message comes from the result code, since the handle is gone by then.
        sqlite3_close(db);
        Log(LOG_ERROR, "Open DataBase Error: %s", sqlite3_errstr(rc));
        return CHIPDB_ERR_OPEN;
    }
    m_pDB = db;
    return 0;
}

int CIDataAccess::QueryAdapter(const char* name, ChipDbAdapter& out) {
    if (!m_pDB) return CHIPDB_ERR_QUERY;
    SqlStatement s;
    if (sqlite3_prepare_v2(m_pDB, "SELECT id, name, value FROM adapter WHERE name = ?1", -1, &s.st, nullptr) !=
        SQLITE_OK)
        return CHIPDB_ERR_QUERY;
    sqlite3_bind_text(s.st, 1, name ? name : "", -1, SQLITE_TRANSIENT);
    // No matching row and a failed read give the same code; out is written only once a row is
    // there.
    if (sqlite3_step(s.st) != SQLITE_ROW) return CHIPDB_ERR_QUERY;
    out.nID = ColumnI32(s.st, 0);
    out.strName = SqlColumnText(s.st, 1);
    out.nValue = ColumnI32(s.st, 2);
    return 0;
}

CString CIDataAccess::QueryNameById(const char* table, int id, CString* error) {
    if (error) error->Empty();
    CString name;
    if (!m_pDB || !table) return name;
    const char* known = nullptr;
    for (const char* t : kNameTables)
        if (std::strcmp(t, table) == 0) known = t;
    if (!known) return name;
    SqlStatement s;
    CString sql = CString::Formatted("SELECT name FROM %s WHERE id = ?1", known);
    if (sqlite3_prepare_v2(m_pDB, sql, -1, &s.st, nullptr) != SQLITE_OK) return name;
    sqlite3_bind_int(s.st, 1, id);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) name = SqlColumnText(s.st, 0);  // the last row wins
    // The name may already hold an earlier row when the read breaks off, so a caller has to go by
    // the error and not by an empty name.
    if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(m_pDB);
    return name;
}

int CIDataAccess::QueryChipInfo(const ChipInfo& keys, std::vector<ChipInfo>& out) {
    out.clear();
    SqlStatement s;
    if (!m_pDB || sqlite3_prepare_v2(m_pDB, kChipQuery, -1, &s.st, nullptr) != SQLITE_OK) {
        Log(LOG_ERROR, "Get ChipInfo Error: %s", m_pDB ? sqlite3_errmsg(m_pDB) : "database not open");
        return CHIPDB_ERR_QUERY;
    }
    sqlite3_bind_text(s.st, 1, keys.strChipName.GetString(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 2, keys.strAdapter.GetString(), -1, SQLITE_TRANSIENT);

    // A name table that cannot be read must not pass for a chip without that file.
    CString broken;
    // Keeps the first error; the remaining lookups of the row still run, and the check after the
    // last column rejects the row.
    auto nameOf = [&](const char* table, int id) {
        CString error;
        CString name = QueryNameById(table, id, &error);
        if (broken.IsEmpty()) broken = error;
        return name;
    };
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        ChipInfo c;
        c.nChipID = ColumnI32(s.st, 0);
        c.strChipName = SqlColumnText(s.st, 1);
        c.strManufacture = SqlColumnText(s.st, 2);
        c.strAdapter = SqlColumnText(s.st, 3);

        ChipDbAdapter adapter;
        // The join has matched the adapter, but the query does not select its value. It is looked
        // up by name, so with duplicate adapter names the first row found supplies it.
        if (QueryAdapter(c.strAdapter, adapter) != 0) return CHIPDB_ERR_QUERY;
        c.nAdapterValue = adapter.nValue;

        // An id of 0, which is also what NULL reads as, means no reference: the lookup is skipped
        // and the field keeps its initial value. The other optional ids below follow the same
        // rule.
        if (int id = ColumnI32(s.st, 4)) c.strAdapter2 = nameOf("adapter", id);
        if (int id = ColumnI32(s.st, 5)) c.strAdapter3 = nameOf("adapter", id);
        c.strPackage = SqlColumnText(s.st, 6);
        c.strChipType = SqlColumnText(s.st, 7);
        c.strAlgoFile = SqlColumnText(s.st, 8);
        c.strFPGAFile = SqlColumnText(s.st, 9);
        if (int id = ColumnI32(s.st, 10)) c.strFPGAFileG8 = nameOf("fpgafile", id);
        c.strAppFile = SqlColumnText(s.st, 11);
        if (int id = ColumnI32(s.st, 12)) c.strSpcFile = nameOf("spcfile", id);
        if (int id = ColumnI32(s.st, 13)) c.strMstkoFile = nameOf("mstkofile", id);
        c.nBuffSize = ColumnU32(s.st, 14);  // the high word stays 0
        c.strChipInfo = SqlColumnText(s.st, 15);
        c.strBuffInfo = SqlColumnText(s.st, 16);
        c.nDebug = ColumnI32(s.st, 17);
        c.nOpCfgMask = ColumnU32(s.st, 18);
        c.nVersion = ColumnI32(s.st, 19);
        c.strModifyInfo = SqlColumnText(s.st, 20);
        c.nDevID = ColumnI32(s.st, 21);
        c.nDrvParam = ColumnI32(s.st, 22);
        c.nSectorSize = ColumnI32(s.st, 23);
        if (int id = ColumnI32(s.st, 24)) c.strHelpFile = nameOf("helpfile", id);
        c.nProgType = ColumnI32(s.st, 25);
        if (!broken.IsEmpty()) {
            Log(LOG_ERROR, "Get ChipInfo Error: %s", broken.GetString());
            return CHIPDB_ERR_QUERY;
        }
        out.push_back(std::move(c));
    }
    if (rc != SQLITE_DONE) {
        // A read that breaks off (a damaged file) must not pass for a complete answer.
        Log(LOG_ERROR, "Get ChipInfo Error: %s", sqlite3_errmsg(m_pDB));
        return CHIPDB_ERR_QUERY;
    }
    return 0;
}

int GetChipInfo(const StdMesCfg& cfg, const char* chipName, const char* adapterName, ChipInfo& out,
                CLogMsg* log) {
    CLogMsg& logger = log ? *log : GlobalLog();
    CString dbName = GetDBName(cfg.strDevType);
    if (dbName.IsEmpty()) {
        logger.Log(LOG_ERROR, "GetDBName Failed, DevType=%s", cfg.strDevType.GetString());
        return CHIPDB_ERR_NODBNAME;
    }
    CString path = CString::Formatted("%s/%s", cfg.strKestroPath.GetString(), dbName.GetString());

    CIDataAccess db;
    if (int rc = db.Open(path)) return rc;

    ChipInfo keys;
    keys.strChipName = chipName ? chipName : "";
    keys.strAdapter = adapterName ? adapterName : "";
    std::vector<ChipInfo> found;
    if (int rc = db.QueryChipInfo(keys, found)) return rc;

    if (found.empty()) {
        logger.Log(LOG_ERROR, "%s", "Can't find the coordinated chip information");
        logger.Log(LOG_ERROR, "%s", "Please check the chip name and adapter first");
        return CHIPDB_ERR_NOTONE;
    }
    // The query does not filter by maker, so two makers with the same chip name on the same
    // adapter give two rows and end here, not in an arbitrary pick.
    if (found.size() > 1) {
        logger.Log(LOG_ERROR, "%s", "Find more than one record information");
        logger.Log(LOG_ERROR, "%s", "Please check the chip name and adapter first");
        return CHIPDB_ERR_NOTONE;
    }
    out = found.front();
    return 0;
}
