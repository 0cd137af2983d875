// Several desks importing into one server database at once, each run with its own
// connection, as the front ends run them: a run takes the lock on its target account first,
// so runs into different accounts go on side by side and a second run into an account that
// one holds is refused before it writes anything.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerRun.h"

namespace kelvane::test {
namespace {

constexpr int kRecords = 300;

struct Desk {
    Desk(std::string account, std::string user)
        : account(std::move(account)), user(std::move(user)) {}
    std::string account;
    std::string user;
    std::unique_ptr<ImportFixture> f = std::make_unique<ImportFixture>();
    RunEnds ends;
    std::optional<db::NameLock> lock;
    RunOutcome outcome = RunOutcome::Refused;
};

std::vector<std::pair<std::string, std::string>> DeskRecords(int desk) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= kRecords; ++i) {
        std::string n = std::to_string(i);
        n.insert(0, 3 - n.size(), '0');
        records.push_back({"K" + n, "desk " + std::to_string(desk) + " record " + n});
    }
    return records;
}

using ServerDesks = ServerImportTest;

// Four runs into four accounts of one server database at once, with small batches so that
// their commits interleave, and two runs into one more account: the second of those finds
// the account's lock taken (whatever the letter case of its name) and does not start. None
// of the runs that go ahead loses a row or takes another's.
TEST_F(ServerDesks, RunIntoTheirOwnAccountsSideBySide) {
    ImportFixture shared;
    shared.makeDatabases(AccountRowSql("ACME", " "), StandardTargetSql());
    const std::string target = copyOntoServer(shared.targetPath);

    std::vector<Desk> desks;
    for (int i = 1; i <= 4; ++i)
        desks.emplace_back("DESK-" + std::to_string(i), "USER" + std::to_string(i));
    desks.emplace_back("SHARED", "USER5");
    desks.emplace_back("shared", "USER6");
    for (std::size_t i = 0; i < desks.size(); ++i) {
        Desk& d = desks[i];
        d.f->makeDatabases(ManufacturersSql("ACME", DeskRecords(static_cast<int>(i) + 1)), "");
        d.ends = {Place::File, Place::Server, d.f->sourcePath, target};
        openEnds(*d.f, d.ends);
        d.f->choose("ACME", d.account, d.user);
        d.f->controls.tick(Control::chkManu);
        d.f->state.saveBatchRecords = 10;
        d.f->state.saveBatchTime = std::chrono::hours(1);
        d.lock = d.f->state.dbTarget->TryLockName(d.account);
    }
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(desks[i].lock) << desks[i].account;
    EXPECT_FALSE(desks[5].lock) << "two runs hold the lock on one account";

    std::latch start(5);
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < 5; ++i) {
        runs.emplace_back([&, i] {
            start.arrive_and_wait();
            desks[i].outcome = desks[i].f->run();
        });
    }
    for (auto& t : runs) t.join();

    const TextRows rows = targetRows(shared, desks[0].ends, "cManufac");
    long total = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const Desk& d = desks[i];
        SCOPED_TRACE(d.account);
        EXPECT_EQ(d.outcome, RunOutcome::Completed);
        TextRows expected, got;
        std::vector<std::string> keys;
        for (const auto& [key, name] : DeskRecords(static_cast<int>(i) + 1)) {
            expected.push_back({d.account, " ", kToday, d.user, key, name});
            keys.push_back(key);
        }
        for (const auto& row : rows) {
            if (row[0] == d.account) got.push_back(row);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(d.f->log(), ExpectedLog()
                                  .start()
                                  .copied("cManufac", keys)
                                  .at(kLaterStamp)
                                  .line("Import Completed")
                                  .bytes());
        total += static_cast<long>(got.size());
    }
    // Nothing but the target's own row and the four accounts' and the one shared run's.
    EXPECT_EQ(static_cast<long>(rows.size()), total + 1);
    EXPECT_EQ(serverRows(target,
                         "SELECT \"Account\", count(*) FROM \"ccaccnts\" "
                         "GROUP BY 1 ORDER BY 1"),
              (TextRows{{"DESK-1", "1"},
                        {"DESK-2", "1"},
                        {"DESK-3", "1"},
                        {"DESK-4", "1"},
                        {"OTHER", "1"},
                        {"SHARED", "1"}}));
    // The refused run wrote nothing, not even its log; once the first run has given the
    // account back, it can take it.
    EXPECT_FALSE(std::filesystem::exists(desks[5].f->logPath()));
    desks[4].lock.reset();
    EXPECT_TRUE(desks[5].f->state.dbTarget->TryLockName("shared"));
}

}  // namespace
}  // namespace kelvane::test
