/*
 * Looks up the erase and high/low verify options of a chip on an adapter in an SQLite file. The
 * application object keeps the two names and hands them to Find, which first turns the adapter
 * name into its id and then lists the entries with that chip name and id. Open has to succeed and
 * SetKeys has to name the pair before Query can give a useful answer. Failures come back as codes,
 * with the text of the last recorded error kept beside the connection.
 */
#include "project/OptionExtDb.h"

#include <cstring>

#include "platform/Files.h"
#include "project/SqliteUtil.h"

namespace {

// Table names cannot be bound parameters: only these fixed names are ever used.
const char* KnownNameTable(const char* table) {
    // Returns the literal from this list, not the caller's pointer, so only these two words can
    // reach the SQL text.
    for (const char* t : {"ManuTable", "AdapterTable"})
        if (table && std::strcmp(t, table) == 0) return t;
    return nullptr;
}

// The inner joins leave out an entry whose maker or adapter id has no row in its own table.
const char* const kListQuery =
    "SELECT OptionExtTable.ID, OptionExtTable.ChipName, AdapterTable.Name, ManuTable.Name,"
    " OptionExtTable.HiLoVerify, OptionExtTable.EraseOpt"
    " FROM OptionExtTable"
    " INNER JOIN ManuTable ON ManuTable.ID = OptionExtTable.ManuID"
    " INNER JOIN AdapterTable ON AdapterTable.ID = OptionExtTable.AdapterID";
const char* const kListWhere = " WHERE OptionExtTable.ChipName = ?1 AND OptionExtTable.AdapterID = ?2";
const char* const kListOrder = " ORDER BY ManuTable.Name ASC, OptionExtTable.ChipName ASC";

}  // namespace

COptionExtDB::~COptionExtDB() { Close(); }

void COptionExtDB::Close() { SqlClose(m_pDB); }

int COptionExtDB::Open(const char* path) {
    Close();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path ? path : "", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when the open fails; it carries the error text
        // and still has to be closed.
        m_strLastError = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return OPTEXT_ERR_SQL;
    }
    m_pDB = db;

    // Files from before the erase option lack the column EraseOpt.
    if (sqlite3_exec(m_pDB, "SELECT COUNT(EraseOpt) From OptionExtTable", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_strLastError = sqlite3_errmsg(m_pDB);
        if (m_strLastError.Find("no such column") >= 0 &&
            sqlite3_exec(m_pDB, "ALTER TABLE OptionExtTable Add EraseOpt INTEGER DEFAULT 2", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            m_strLastError = sqlite3_errmsg(m_pDB);
            // The connection stays open here, so the error text can still be fetched although
            // COptionExtApp counts the database as not open.
            return OPTEXT_ERR_UPGRADE;
        }
    }
    return 0;
}

int COptionExtDB::FindIdByName(const char* table, const char* name, OptionExtName& out, bool* found) {
    if (found) *found = false;
    const char* known = KnownNameTable(table);
    if (!m_pDB || !known) {
        m_strLastError = m_pDB ? "unknown table" : "database not open";
        return OPTEXT_ERR_SQL;
    }
    SqlStatement s;
    CString sql = CString::Formatted("SELECT * FROM %s WHERE Name = ?1", known);
    if (sqlite3_prepare_v2(m_pDB, sql, -1, &s.st, nullptr) != SQLITE_OK) {
        m_strLastError = sqlite3_errmsg(m_pDB);
        return OPTEXT_ERR_SQL;
    }
    sqlite3_bind_text(s.st, 1, name ? name : "", -1, SQLITE_TRANSIENT);
    int count = 0, rc;
    // Each row overwrites out, so with duplicates it holds the last one read when -6 is returned.
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        out.nID = sqlite3_column_int(s.st, 0);
        out.strName = SqlColumnText(s.st, 1);
        ++count;
    }
    if (rc != SQLITE_DONE) {
        m_strLastError = sqlite3_errmsg(m_pDB);
        return OPTEXT_ERR_SQL;
    }
    if (count >= 2) {
        m_strLastError.Format("出现了%d个相同的项 %s", count, name ? name : "");
        return OPTEXT_ERR_AMBIGUOUS;
    }
    if (found) *found = count == 1;
    return 0;
}

int COptionExtDB::QueryList(const OptionExtCondition* condition, std::vector<OptionExtRecord>& out) {
    // Cleared before the first check, so no failure leaves old entries in the list.
    out.clear();
    if (!m_pDB) return OPTEXT_ERR_NOTOPEN;
    CString sql = kListQuery;
    if (condition) sql += kListWhere;
    sql += kListOrder;
    SqlStatement s;
    if (sqlite3_prepare_v2(m_pDB, sql, -1, &s.st, nullptr) != SQLITE_OK) {
        m_strLastError = sqlite3_errmsg(m_pDB);
        return OPTEXT_ERR_SQL;
    }
    if (condition) {
        sqlite3_bind_text(s.st, 1, condition->strChipName.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s.st, 2, condition->nAdapterID);
    }
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        OptionExtRecord r;
        r.nID = sqlite3_column_int(s.st, 0);
        r.strChipName = SqlColumnText(s.st, 1);
        r.strAdapterName = SqlColumnText(s.st, 2);
        r.strManuName = SqlColumnText(s.st, 3);
        r.nHiLoVerify = sqlite3_column_int(s.st, 4);
        r.nEraseOpt = sqlite3_column_int(s.st, 5);
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        // A read that breaks off must not look like a shorter list.
        m_strLastError = sqlite3_errmsg(m_pDB);
        out.clear();
        return OPTEXT_ERR_SQL;
    }
    return 0;
}

int COptionExtDB::Find(const char* chipName, const char* adapterName, OptionExtRecord& out) {
    if (!m_pDB) return OPTEXT_ERR_NOTOPEN;
    OptionExtName adapter;
    bool known = false;
    if (FindIdByName("AdapterTable", adapterName, adapter, &known) != 0) {
        // Replaces the text FindIdByName left; whatever its code was, the caller sees -7.
        m_strLastError.Format("Find AdapterName=%s Failed", adapterName ? adapterName : "");
        return OPTEXT_ERR_ADAPTER;
    }
    std::vector<OptionExtRecord> rows;
    // An adapter name without a row is no error: the list stays empty and the default record is
    // returned with 0.
    if (known) {
        OptionExtCondition cond;
        cond.strChipName = chipName ? chipName : "";
        cond.nAdapterID = adapter.nID;
        if (int rc = QueryList(&cond, rows)) return rc;
    }
    // Two entries for one chip and adapter, say from two makers, cannot be told apart by this key,
    // so none is chosen and out stays as it was.
    if (rows.size() >= 2) {
        m_strLastError.Format("ChipItem To Be Searched Has More Than One, Find Count=%d", int(rows.size()));
        return OPTEXT_ERR_AMBIGUOUS;
    }
    if (rows.size() == 1) {
        out = rows.front();
        return 1;
    }
    out = OptionExtRecord();
    return 0;
}

int COptionExtApp::Open(const char* folder) {
    std::string base = folder && *folder ? std::string(folder) : fsx::ProgramFolder();
    std::string path = fsx::Join(fsx::Join(base, "extend"), "OptionExt.db");
    m_nOpen = m_db.Open(path.c_str()) == 0 ? 1 : 0;
    return m_nOpen;
}

void COptionExtApp::Close() {
    m_db.Close();
    m_nOpen = 0;
}

int COptionExtApp::SetKeys(const char* chipName, const char* adapterName) {
    m_strChipName = chipName ? chipName : "";
    m_strAdapterName = adapterName ? adapterName : "";
    return 1;
}

int COptionExtApp::Query(OptionExtRecord& out) {
    if (!m_nOpen) return 0;
    return m_db.Find(m_strChipName, m_strAdapterName, out);
}

// Asks the connection rather than m_nOpen, so that the text of a failed upgrade is still shown.
CString COptionExtApp::GetErrMsg() const { return m_db.IsOpen() ? m_db.GetLastError() : CString(); }

COptionExtApp& OptionExtApp() {
    static COptionExtApp app;
    return app;
}
