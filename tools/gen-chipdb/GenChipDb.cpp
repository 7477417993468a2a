// gen-chipdb: builds a programmer-software folder for tests and the demo bench from the
// checked-in SQL sources.
//
//   gen-chipdb <source folder> <output folder> [stamp file]
//
// The source folder holds chipdb.manifest (one output database per line, followed by the
// SQL files run into it), the SQL files, and files/ (copied as it is). After the databases
// are built, every driver, FPGA, application, special and further file that a chip row
// names gets small made-up contents in bin/, unless files/bin/ already supplies it.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool ReadText(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool WriteBytes(const fs::path& path, const std::string& data) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(data.data(), std::streamsize(data.size()))) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

// A file name taken from a database must stay inside bin/.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Runs the SQL files into a fresh database at `out` (built beside it, then renamed).
bool BuildDatabase(const fs::path& srcDir, const fs::path& out, const std::vector<std::string>& sqlFiles) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    fs::path tmp = out;
    tmp += ".tmp";
    fs::remove(tmp, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::cerr << "gen-chipdb: cannot create " << tmp << ": " << sqlite3_errmsg(db) << "\n";
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const auto& name : sqlFiles) {
        if (!ok) break;
        std::string sql;
        if (!ReadText(srcDir / name, sql)) {
            std::cerr << "gen-chipdb: cannot read " << (srcDir / name) << "\n";
            ok = false;
            break;
        }
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::cerr << "gen-chipdb: " << name << ": " << (err ? err : "error") << "\n";
            sqlite3_free(err);
            ok = false;
        }
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (ok) fs::rename(tmp, out, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// The names of the files a chip database asks the programmer software to have in bin/.
bool CollectChipFiles(const fs::path& dbPath, std::set<std::string>& names) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    sqlite3_stmt* st = nullptr;
    // Only chip databases have table chip; other databases name no files.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chip'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        sqlite3_finalize(st);
        st = nullptr;
        for (const char* table : {"algofile", "fpgafile", "appfile", "spcfile", "mstkofile"}) {
            std::string sql = std::string("SELECT name FROM ") + table;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                ok = false;
                break;
            }
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                if (t) names.insert(reinterpret_cast<const char*>(t));
            }
            sqlite3_finalize(st);
            st = nullptr;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

// Small deterministic contents: a text header naming the file, then bytes from a
// generator seeded by the name, so that every file has its own checksum.
std::string MadeUpContents(const std::string& name) {
    std::string data = "TESSARO TEST FILE " + name + "\n";
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    for (int i = 0; i < 1024; ++i) {
        h = h * 1664525u + 1013904223u;
        data.push_back(char(h >> 24));
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: gen-chipdb <source folder> <output folder> [stamp file]\n";
        return 2;
    }
    const fs::path srcDir = argv[1];
    const fs::path outDir = argv[2];
    std::error_code ec;
    fs::create_directories(outDir / "bin", ec);
    if (ec) {
        std::cerr << "gen-chipdb: cannot create " << outDir << ": " << ec.message() << "\n";
        return 1;
    }

    std::string manifest;
    if (!ReadText(srcDir / "chipdb.manifest", manifest)) {
        std::cerr << "gen-chipdb: no chipdb.manifest in " << srcDir << "\n";
        return 1;
    }
    std::vector<fs::path> databases;
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string out;
        std::vector<std::string> sql;
        if (!(words >> out)) continue;
        for (std::string w; words >> w;) sql.push_back(w);
        if (sql.empty()) {
            std::cerr << "gen-chipdb: " << out << " has no SQL sources\n";
            return 1;
        }
        if (!BuildDatabase(srcDir, outDir / out, sql)) return 1;
        databases.push_back(outDir / out);
    }

    if (fs::is_directory(srcDir / "files")) {
        fs::copy(srcDir / "files", outDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "gen-chipdb: copying files/: " << ec.message() << "\n";
            return 1;
        }
    }

    std::set<std::string> names;
    for (const auto& db : databases) {
        if (!CollectChipFiles(db, names)) {
            std::cerr << "gen-chipdb: cannot read the file names of " << db << "\n";
            return 1;
        }
    }
    for (const auto& name : names) {
        if (!IsPlainName(name)) {
            std::cerr << "gen-chipdb: refusing file name '" << name << "'\n";
            return 1;
        }
        fs::path target = outDir / "bin" / name;
        if (fs::exists(srcDir / "files" / "bin" / name)) continue;
        if (!WriteBytes(target, MadeUpContents(name))) {
            std::cerr << "gen-chipdb: cannot write " << target << "\n";
            return 1;
        }
    }

    if (argc == 4 && !WriteBytes(argv[3], "generated\n")) {
        std::cerr << "gen-chipdb: cannot write the stamp " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
