// The option-extension database: an optional SQLite file "extend/OptionExt.db" in the
// programmer-software folder that overrides two option defaults per chip and adapter:
// how Program erases and whether Program and Verify add high/low verify steps. Project
// creation opens it and names the chip and adapter; building the default operation list
// asks for the entry of that pair. One global object holds the connection for the run.
#pragma once
#include <sqlite3.h>

#include <vector>

#include "platform/CString.h"

// Erase option: Program without an erase step, Program erases, or (any other value,
// the default) Program erases only when the blank check fails.
enum : int { OPTEXT_ERASE_NONE = 0, OPTEXT_ERASE_ALWAYS = 1, OPTEXT_ERASE_IFNOTBLANK = 2 };
// High/low verify option: 1 high, 2 low, 3 both, anything else neither.
enum : int { OPTEXT_HILO_NONE = 0, OPTEXT_HILO_HIGH = 1, OPTEXT_HILO_LOW = 2, OPTEXT_HILO_BOTH = 3 };

// Result codes.
enum : int {
    OPTEXT_ERR_SQL = -1,          // open failed, or a statement could not be prepared or run
    OPTEXT_ERR_NOTOPEN = -2,      // no connection
    OPTEXT_ERR_AMBIGUOUS = -6,    // two or more rows where one was expected
    OPTEXT_ERR_ADAPTER = -7,      // the adapter name could not be resolved
    OPTEXT_ERR_UPGRADE = 248,     // the schema upgrade of an old file failed
};

// The answer of a lookup; a fresh record is the "no entry" answer.
struct OptionExtRecord {
    uint32_t nReserved = 0;
    int32_t nID = 0;
    CString strChipName;
    CString strAdapterName;
    CString strManuName;
    int32_t nHiLoVerify = OPTEXT_HILO_NONE;
    int32_t nEraseOpt = OPTEXT_ERASE_IFNOTBLANK;
};

// A row of ManuTable or AdapterTable.
struct OptionExtName {
    int32_t nID = 0;
    CString strName;
};

// Restricts QueryList to one chip name on one adapter id.
struct OptionExtCondition {
    CString strChipName;
    int32_t nAdapterID = 0;
};

class COptionExtDB {
public:
    COptionExtDB() = default;
    COptionExtDB(const COptionExtDB&) = delete;
    COptionExtDB& operator=(const COptionExtDB&) = delete;
    virtual ~COptionExtDB();

    // Opens an existing file for reading and writing (never creates it) and upgrades a file
    // from before the erase option: the column EraseOpt is added with the value 2.
    // 0, -1 (cannot open) or 248 (the upgrade failed, e.g. a read-only file).
    int Open(const char* path);
    void Close();
    bool IsOpen() const { return m_pDB != nullptr; }

    // The entry of the chip on the adapter: 1 found (out holds it), 0 none (out holds the
    // defaults: id 0, empty texts, high/low verify 0, erase option 2), -1/-2 from the
    // query, -6 two or more entries, -7 the adapter name is in AdapterTable more than once
    // or cannot be looked up.
    int Find(const char* chipName, const char* adapterName, OptionExtRecord& out);
    // All entries, or those matching the condition, ordered by maker name, then chip name.
    // 0, -1 (statement failed; the error text is kept) or -2 (not open).
    int QueryList(const OptionExtCondition* condition, std::vector<OptionExtRecord>& out);
    // The row of ManuTable or AdapterTable whose Name equals the name. 0 (out unchanged
    // when there is no row), -1 statement failed, -6 two or more rows.
    int FindIdByName(const char* table, const char* name, OptionExtName& out, bool* found = nullptr);

    const CString& GetLastError() const { return m_strLastError; }

private:
    sqlite3* m_pDB = nullptr;
    CString m_strLastError;
};

class COptionExtApp {
public:
    COptionExtApp() = default;
    virtual ~COptionExtApp() = default;

    // Opens "<folder>/extend/OptionExt.db" (the program folder when folder is empty).
    // 1 when the database is open and usable, else 0.
    int Open(const char* folder);
    // Drops the connection; lookups answer 0 until the next Open.
    void Close();
    int SetKeys(const char* chipName, const char* adapterName);
    // 1 found, 0 not found or not open (the record is then left alone), negative on a
    // database failure (see COptionExtDB::Find).
    int Query(OptionExtRecord& out);
    // The database's last error text while a connection exists, else empty.
    CString GetErrMsg() const;
    int IsOpen() const { return m_nOpen; }

private:
    COptionExtDB m_db;
    int m_nOpen = 0;
    CString m_strChipName;
    CString m_strAdapterName;
};

// The one option-extension object of the process.
COptionExtApp& OptionExtApp();
