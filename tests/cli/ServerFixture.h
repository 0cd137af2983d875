#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "postgres/PgFixture.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// A database of its own on the test server, and a temporary folder that is the user's
// configuration and data folder (so the server backups go to dir/data/kelvane/backups). The
// server's password reaches libpq through PGPASSWORD, the password setting staying empty for
// the plain fixture files. Skipped without a test server.
class ServerFixture : public PgTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The variables a program run against the server needs (ProcessOptions::env).
    std::map<std::string, std::optional<std::string>> ServerEnv() const;

    // The folder of the server backups, and the backups there, sorted.
    std::string BackupFolder() const;
    std::vector<std::string> Backups() const;

    // The complaint tables on the server (each with the hidden key the engine gives a table
    // without one, so that the import can add to it), then `rows` (INSERTs as for a file).
    void MakeServerComplaintDb(const std::string& rows = "") const;

    TempDir dir;
};

}  // namespace kelvane::test
