#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TestFiles.h"

namespace kelvane::test {

// Another program's connection to a database file, in write-ahead-log mode, held open while
// the object lives.
class OtherProgram {
public:
    OtherProgram(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        if (!key.empty()) sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// Another program holding the file's write lock (in this test's process, which is not the
// one under test) while the object lives.
class WriteLock {
public:
    WriteLock(const std::string& path, const std::string& key) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        if (!key.empty()) sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        if (sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot lock " + path);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// Leaves `path` as a crash of a program writing to it would: the rows of `sql` saved in the
// write-ahead log beside it and not yet in the file itself. `path` holds the schema and the
// rows of `fileSql`, and `sql` runs on top.
inline void LeaveLogBehind(const std::string& path, const std::string& sql, const std::string& key,
                           const std::string& fileSql = "") {
    const std::string live = path + "-live";
    MakeComplaintDb(live, fileSql, key);
    {
        OtherProgram program(live, key);
        program.Exec(sql);
        std::filesystem::copy_file(live, path);
        std::filesystem::copy_file(live + "-wal", path + "-wal");
    }
    std::filesystem::remove(live);
}

}  // namespace kelvane::test
