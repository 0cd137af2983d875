#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "postgres/PgFixture.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// Rows that make the three pick lists show what was chosen: two live source accounts, and a
// target with one account and two users.
inline constexpr const char* kPickSourceRows =
    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('SRC-B',' '),('SRC-A',' ');";
inline constexpr const char* kPickTargetRows =
    "INSERT INTO ccaccnts (Account, opstatus) VALUES ('TGT-1',' ');"
    "INSERT INTO ccuser (userid, account, opstatus) VALUES ('u-b','B',' '),('u-a','A',' ');";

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
