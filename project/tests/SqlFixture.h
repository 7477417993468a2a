// Builds small SQLite fixtures for the database tests.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

// Creates (or extends) the database at `path` by running `sql`.
inline void MakeDb(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}
