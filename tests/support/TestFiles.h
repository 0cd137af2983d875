#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/Value.h"

namespace kelvane::test {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as text.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The statements of the complaint-system schema the demo databases use (demo/schema.sql).
std::string SchemaSql();

// Runs `sql` (any number of statements) on the file, creating it when absent; with a
// non-empty key the file is encrypted with it. Straight through the engine, not through the
// layer under test.
void ExecSql(const std::string& path, const std::string& sql, const std::string& key = "");

// The same tables with no collation declared, as a file made by plain CREATE TABLE holds them:
// the engine itself then compares and sorts texts byte for byte.
std::string SchemaSqlWithoutNoCase();

// A new database file holding the schema, then `extraSql`.
void MakeComplaintDb(const std::string& path, const std::string& extraSql = "",
                     const std::string& key = "");
// The same with the schema that declares no collation.
void MakePlainComplaintDb(const std::string& path, const std::string& extraSql = "",
                          const std::string& key = "");

// All rows of a query, straight through the engine.
std::vector<std::vector<db::Value>> QueryRows(const std::string& path, const std::string& sql,
                                              const std::string& key = "");

// `text` as an SQL text literal (single quotes doubled), for fixture statements.
std::string SqlLiteral(std::string_view text);

// The whole content of a file, and writing one.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace kelvane::test
