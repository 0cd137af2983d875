// kelvane-import writing into an Access (Jet 4) file, killed at each moment of its commits: as
// the Access file's journal is written, when its pages are written, when the file is synced,
// and on either side of a batch's commit (the run stops itself there through its test hooks,
// KELVANE_STOP_AT). After each kill the file opens, is whole, holds exactly what the audit log
// reports (at most the last batch's lines more), and the next run works.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "check/CheckJetFile.h"
#include "db/DBEngine.h"
#include "jet/JetFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// The most records one batch holds (the run's batch size).
constexpr long kBatchRecords = 2000;

long LoggedProducts(const std::string& log) {
    long n = 0;
    for (std::size_t at = log.find("cProduct: "); at != std::string::npos;
         at = log.find("cProduct: ", at + 1)) {
        const std::size_t end = log.find("\r\n", at);
        const std::size_t text = log.find(" Transfered", at);
        if (text != std::string::npos && text < end) ++n;
    }
    return n;
}

// The products of the account in the Access file, read by the converter (apart from the
// engine that wrote them).
long ProductsOf(const std::string& target, const std::string& account) {
    db::Database db = db::DBEngine().OpenDatabase(target, false, true, ";PWD=");
    return db.OpenRecordset("select * from cProduct where ucase(Account) = ucase(?)", {account})
        .RecordCount();
}

class JetInterruptTest : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        fs::copy_file(JetDataFile("complaints/complaints-source-jet4.mdb"), dir.file("bulk.mdb"));
        fs::copy_file(JetDataFile("complaints/complaints-target-jet4.mdb"), dir.file("into.mdb"),
                      fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> args(bool update) const {
        std::vector<std::string> a = {"--source",     "bulk.mdb", "--target", "into.mdb", "--from",
                                      "BULK",         "--to",     "BULKNEW",  "--user",   "TUSER1",
                                      "--categories", "products", "--yes"};
        if (update) a.push_back("--update");
        return a;
    }
};

TEST_F(JetInterruptTest, AKillAtEachMomentOfACommitLosesNothing) {
    const std::string target = dir.file("into.mdb");
    const std::string log = dir.file("Import.Aud");
    const std::string pristine = ReadFileBytes(target);
    // The commits of a run: the property change, the new account's row, then the batches.
    // A signal the run answers, where it comes before the copy of the records, ends the run
    // at once (it has no batch to finish).
    struct Stop {
        std::string at;
        int signal;
    };
    const std::vector<Stop> stops = {
        {"journal-unsealed:1", SIGKILL}, {"journal-written:2", SIGKILL},
        {"pages-written:3", SIGKILL},    {"file-synced:3", SIGKILL},
        {"before-commit:2", SIGKILL},    {"after-commit:1", SIGKILL},
        {"journal-written:4", SIGKILL},  {"journal-written:1", SIGINT},
        {"pages-written:2", SIGTERM},    {"file-synced:2", SIGHUP}};
    for (const auto& [stop, sig] : stops) {
        SCOPED_TRACE(stop + " " + strsignal(sig));
        WriteFileBytes(target, pristine);
        fs::remove(log);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("into.mdb.", 0) == 0) fs::remove(e.path());

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::chdir(dir.path().c_str());
            ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            ::unsetenv("KELVANE_DB_PASSWORD");
            ::setenv("KELVANE_STOP_AT", stop.c_str(), 1);
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            std::vector<std::string> a = args(false);
            std::vector<char*> argv = {const_cast<char*>(KELVANE_IMPORT_EXE)};
            for (std::string& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(KELVANE_IMPORT_EXE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run did not reach " << stop;
        ::kill(pid, sig);
        ::kill(pid, SIGCONT);
        ::waitpid(pid, &status, 0);
        if (sig != SIGKILL) {
            // Ended with 128 + the signal, the lock file Access would see removed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
            EXPECT_FALSE(fs::exists(dir.file("into.ldb")));
        }

        // Opened again (as the next run opens it), the file is as its last commit left it.
        db::DBEngine()
            .OpenDatabase(db::DatabaseName::Parse(target), false, false,
                          ";PWD=", db::AccessOpen::InPlace)
            .Close();
        EXPECT_FALSE(fs::exists(target + "-journal"));
        EXPECT_FALSE(fs::exists(dir.file("into.ldb")));
        const check::CheckReport report = check::CheckJetFile(target, true);
        for (const auto& fault : report.faults) ADD_FAILURE() << fault;
        // Every record the file holds is in the log; the log has at most one batch more.
        const long held = ProductsOf(target, "BULKNEW");
        const long logged = fs::exists(log) ? LoggedProducts(ReadFileBytes(log)) : 0;
        EXPECT_LE(held, logged);
        EXPECT_LE(logged - held, kBatchRecords);

        // The next run works on what was left.
        const ProcessResult next = run(args(true));
        ASSERT_EQ(next.exitStatus, 0) << next.err;
        EXPECT_EQ(ProductsOf(target, "BULKNEW"), ProductsOf(dir.file("bulk.mdb"), "BULK"));
        const check::CheckReport after = check::CheckJetFile(target, true);
        for (const auto& fault : after.faults) ADD_FAILURE() << fault;
    }
}

// The backup a run makes of an Access target is the file as it was; --restore puts it back
// (checked whole by the reader first) and keeps the file as it was then as the next backup.
TEST_F(JetInterruptTest, TheBackupOfAnAccessTargetIsRestored) {
    const std::string target = dir.file("into.mdb");
    const std::string before = ReadFileBytes(target);
    const ProcessResult r = run(args(false));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_TRUE(fs::exists(target + ".001"));
    EXPECT_TRUE(ReadFileBytes(target + ".001") == before);
    const std::string written = ReadFileBytes(target);
    EXPECT_FALSE(written == before);

    const ProcessResult restored = run({"--restore", "into.mdb.001", "--target", "into.mdb"});
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    EXPECT_TRUE(ReadFileBytes(target) == before);
    EXPECT_TRUE(ReadFileBytes(target + ".002") == written);
    EXPECT_FALSE(fs::exists(dir.file("into.ldb")));

    // A backup cut short is refused, and nothing changes.
    WriteFileBytes(dir.file("into.mdb.003"), written.substr(0, written.size() / 3));
    const ProcessResult refused = run({"--restore", "into.mdb.003", "--target", "into.mdb"});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.err.find("is damaged"), std::string::npos) << refused.err;
    EXPECT_TRUE(ReadFileBytes(target) == before);
}

}  // namespace
}  // namespace kelvane::test
