// Small helpers shared by the readers of SQLite files (chip databases, OptionExt.db).
#pragma once
#include <sqlite3.h>

#include "platform/CString.h"

// A prepared statement, finalised on every way out.
struct SqlStatement {
    sqlite3_stmt* st = nullptr;
    SqlStatement() = default;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement() { sqlite3_finalize(st); }
};

// The text of a column; NULL gives an empty text.
inline CString SqlColumnText(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t ? CString(reinterpret_cast<const char*>(t)) : CString();
}

// Closes a connection and forgets it.
inline void SqlClose(sqlite3*& db) {
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
}
