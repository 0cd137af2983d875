/*
 * Gives the test process and the programs it starts the same settings: SetUp changes this
 * process's environment, while ServerEnv returns matching values as overrides for a child. Both
 * put the data folder inside dir, which is where Backups then looks.
 */
#include "ServerFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kelvane::test {

void ServerFixture::SetUp() {
    PgTest::SetUp();
    // A skip in the base class does not leave this function by itself.
    if (IsSkipped()) return;
    std::filesystem::create_directory(dir.path() / "config");
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ::setenv("PGPASSWORD", password().c_str(), 1);
    ::unsetenv("KELVANE_DB_PASSWORD");
}

void ServerFixture::TearDown() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "PGPASSWORD"}) ::unsetenv(name);
    PgTest::TearDown();
}

std::map<std::string, std::optional<std::string>> ServerFixture::ServerEnv() const {
    // An empty optional means the child must not have the variable at all, even if this process
    // does.
    return {{"XDG_CONFIG_HOME", dir.file("config")},
            {"XDG_DATA_HOME", dir.file("data")},
            {"PGPASSWORD", password()},
            {"KELVANE_DB_PASSWORD", std::nullopt},
            {"LC_ALL", "C"}};
}

std::string ServerFixture::BackupFolder() const { return dir.file("data") + "/kelvane/backups"; }

std::vector<std::string> ServerFixture::Backups() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(BackupFolder(), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void ServerFixture::MakeServerComplaintDb(const std::string& rows) const {
    const std::string schema = SchemaSqlWithoutNoCase();
    std::string keys;
    const std::string create = "CREATE TABLE ";
    for (auto at = schema.find(create); at != std::string::npos; at = schema.find(create, at)) {
        at += create.size();
        const std::string table = schema.substr(at, schema.find_first_of(" (", at) - at);
        keys += "ALTER TABLE " + table +
                " ADD COLUMN kelvane_rowid bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY;\n";
    }
    // The keys come before the rows, so the identity numbers the rows as they are inserted.
    Sql(schema + "\n" + keys + rows);
}

}  // namespace kelvane::test
