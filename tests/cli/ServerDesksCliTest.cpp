// Desks running kelvane-import into one server database at once, each a process of its own:
// runs into different accounts go on side by side without losing or mixing a row, and of two
// runs into one account the second is refused while the first holds it.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"
#include "RunProcess.h"
#include "ServerFixture.h"
#include "StartedProcess.h"

namespace kelvane::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

constexpr int kRecords = 1500;

using ServerDesksCli = ServerFixture;

TEST_F(ServerDesksCli, RunsIntoTheirOwnAccountsAtOnceAndOneAtATimeIntoOne) {
    MakeServerComplaintDb(kTargetRows);
    const Table ownRows = Rows("SELECT account, manucode FROM cmanufac ORDER BY kelvane_rowid");
    // Each desk imports from a file of its own, in a folder of its own (where its log goes).
    const std::vector<std::string> accounts = {"DESK1", "DESK2",  "DESK3",
                                               "DESK4", "SHARED", "shared"};
    std::vector<std::string> folders;
    std::vector<Table> expected;
    for (std::size_t d = 0; d < accounts.size(); ++d) {
        const std::string folder = dir.file("desk" + std::to_string(d + 1));
        std::filesystem::create_directory(folder);
        folders.push_back(folder);
        std::string rows = kSourceRows;
        Table mine = {{"M1", "Makers & Co"}};
        for (int i = 1; i <= kRecords; ++i) {
            std::string n = std::to_string(i);
            n.insert(0, 4 - n.size(), '0');
            const std::string name = "desk " + std::to_string(d + 1) + " record " + n;
            rows += "INSERT INTO cManufac VALUES ('ACME', ' ', '01012020', 'ann', 'K" + n + "', '" +
                    name + "', 'UK');\n";
            mine.push_back({"K" + n, name});
        }
        MakeComplaintDb(folder + "/source.mdb", rows);
        expected.push_back(std::move(mine));
    }
    const auto args = [&](std::size_t d, bool yes) {
        std::vector<std::string> a = {"--source",     "source.mdb",   "--target", name(),
                                      "--from",       "acme",         "--to",     accounts[d],
                                      "--categories", "manufacturers"};
        if (yes) a.push_back("--yes");
        return a;
    };

    // The first run into SHARED takes the account's lock and waits at its first question.
    StartedProcess first(args(4, false), folders[4], ServerEnv(), true);
    ASSERT_TRUE(first.started());
    const std::string held =
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
        "database = (SELECT oid FROM pg_database WHERE datname = current_database())";
    for (int i = 0; i < 600 && Rows(held)[0][0] != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Rows(held)[0][0], "1") << first.err();

    // Four desks into four accounts at once, and meanwhile a second run into SHARED.
    std::vector<std::unique_ptr<StartedProcess>> desks;
    for (std::size_t d = 0; d < 4; ++d)
        desks.push_back(
            std::make_unique<StartedProcess>(args(d, true), folders[d], ServerEnv(), false));
    ProcessOptions options;
    options.workingDir = folders[5];
    options.env = ServerEnv();
    const ProcessResult second = RunProcess(KELVANE_IMPORT_EXE, args(5, true), options);
    EXPECT_EQ(second.exitStatus, 2) << second.err;
    EXPECT_NE(second.err.find("Another Kelvane run is importing into account shared of " + name() +
                              "; try again when it has finished."),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(std::filesystem::exists(folders[5] + "/Import.Aud"));
    first.type("y\ny\n");

    for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(desks[d]->wait(), 0) << desks[d]->err();
    EXPECT_EQ(first.wait(), 0) << first.err();

    std::size_t total = ownRows.size();
    for (std::size_t d = 0; d < 5; ++d) {
        SCOPED_TRACE(accounts[d]);
        EXPECT_EQ(Rows("SELECT manucode, manuname FROM cmanufac WHERE account = '" + accounts[d] +
                       "' ORDER BY kelvane_rowid"),
                  expected[d]);
        total += expected[d].size();
        const std::string log = ReadFileBytes(folders[d] + "/Import.Aud");
        EXPECT_NE(log.find("cManufac: K" + std::to_string(kRecords) + " Transfered"),
                  std::string::npos);
        EXPECT_NE(log.find("Import Completed"), std::string::npos);
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM cmanufac")[0][0], std::to_string(total));
    EXPECT_EQ(Rows("SELECT account, manucode FROM cmanufac WHERE account NOT IN "
                   "('DESK1', 'DESK2', 'DESK3', 'DESK4', 'SHARED') ORDER BY kelvane_rowid"),
              ownRows);
    // Every run dumped the target when it opened it, each under a number of its own: the six
    // dumps, four of them made at once, the refused run's included (it opened the target
    // before it asked for the account).
    EXPECT_EQ(Backups().size(), 6u);
}

}  // namespace
}  // namespace kelvane::test
