// kelvane-import given files that are not what their names say (links, FIFOs, a file under
// two names), logs left beside a file, a damaged index, a full disk, a second run at once
// and signals during the backup: nothing may be lost, and a refusal names the file and
// the cause.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReliabilityFixture.h"
#include "cli/CliFixture.h"
#include "cli/RunProcess.h"
#include "db/files/FileLock.h"
#include "support/OtherProgram.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<db::Value>>;

// One way of keeping the database files. A test that loops over kKinds does its whole scenario
// once for each kind, with fresh files, and uses name only in the failure trace.
struct Kind {
    const char* name;
    std::string key;  // both files encrypted with it, and it is the password setting
};
// The order counts: the last part of the forced-restore test takes kKinds[1] directly as the
// encrypted kind, so a new kind belongs at the end.
const Kind kKinds[] = {{"plain", ""}, {"encrypted", "Hostile-Key-5"}};

// A source and a target in a temporary folder, both of one kind.
struct Files {
    explicit Files(const std::string& key = "") : key(key) {
        // Both files exist once the constructor is done. A test that needs a different file in
        // place of one of them removes or replaces it first.
        MakeComplaintDb(source, kSourceRows, key);
        MakeComplaintDb(target, kTargetRows, key);
    }
    // Has to stay above source and target: members are initialized in the order of declaration,
    // and both paths are built from dir. Being first, it is also destroyed last.
    TempDir dir;
    std::string key;
    std::string source = dir.file("source.mdb");
    std::string target = dir.file("target.mdb");
};

ProcessOptions OptionsFor(const TempDir& dir, const std::string& key) {
    ProcessOptions options;
    // The run works inside the temporary folder. That is why tests look for Import.Aud there and
    // may name a file as plain "target.mdb".
    options.workingDir = dir.path().string();
    // An empty key is passed as nullopt and not as an empty string, matching the unsetenv in
    // StartImport. The configuration folder is moved into the temporary folder too, and the locale
    // is fixed because the tests compare message texts.
    options.env = {{"KELVANE_DB_PASSWORD", key.empty() ? std::nullopt : std::optional(key)},
                   {"XDG_CONFIG_HOME", dir.file("config")},
                   {"LC_ALL", "C"}};
    return options;
}

// Account ACME and the category products are fixed here. Tests vary the two paths and the
// receiving account, and tell the rows of different runs apart by that account.
std::vector<std::string> ImportArgs(const std::string& source, const std::string& target,
                                    const std::string& to = "NEW") {
    return {"--source", source, "--target",     target,     "--from", "ACME",
            "--to",     to,     "--categories", "products", "--yes"};
}

// kelvane-import copying the products of ACME into `to`, to its end.
ProcessResult Import(const Files& f, const std::string& source, const std::string& target,
                     const std::string& to = "NEW", std::vector<std::string> more = {}) {
    std::vector<std::string> args = ImportArgs(source, target, to);
    // Extra options go after the fixed ones, as with --update in the damaged index test.
    args.insert(args.end(), more.begin(), more.end());
    return RunProcess(KELVANE_IMPORT_EXE, args, OptionsFor(f.dir, f.key));
}

// kelvane-import started and left running; its process id.
pid_t StartImport(const Files& f, const std::vector<std::string>& args) {
    // A failed fork gives -1, which callers rule out with ASSERT_GT(pid, 0) before they signal or
    // wait for it. The caller also has to reap the child with waitpid.
    const pid_t pid = fork();
    if (pid == 0) {
        // From here to execv this is the child, so the folder and environment changes leave the
        // test process as it was.
        chdir(f.dir.path().c_str());
        setenv("XDG_CONFIG_HOME", f.dir.file("config").c_str(), 1);
        if (f.key.empty())
            unsetenv("KELVANE_DB_PASSWORD");
        else
            setenv("KELVANE_DB_PASSWORD", f.key.c_str(), 1);
        // The messages of a run started this way are dropped, so its callers can judge it by its
        // exit status and by the files it leaves, not by its text.
        freopen("/dev/null", "w", stderr);
        // The pointers borrow the characters of the program path and of args, which stay alive
        // until execv replaces the process. The casts are there because execv takes pointers to
        // non-const char, and the list must end with a null pointer.
        std::vector<char*> argv = {const_cast<char*>(KELVANE_IMPORT_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KELVANE_IMPORT_EXE, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 matches neither success nor 128 plus one of the signals
        // sent below.
        _exit(127);
    }
    return pid;
}

std::string Scalar(const std::string& path, const std::string& sql, const std::string& key) {
    // First column of the first row as text. at() throws when the query gives no row, so a wrong
    // query fails the test instead of reading past the end.
    return QueryRows(path, sql, key).at(0).at(0).toText();
}

std::string NewProducts(const std::string& path, const std::string& key) {
    // NEW is the default receiving account of Import. One copy from the unchanged source rows
    // gives 2, the number the tests expect.
    return Scalar(path, "SELECT count(*) FROM cProdgrp WHERE Account = 'NEW'", key);
}

bool IsLink(const std::string& path) {
    // lstat describes the link itself where stat would follow it to the file behind. A missing
    // path gives false.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// No log of any kind beside the file.
void ExpectNoLog(const std::string& path) {
    // These are SQLite's names for the write-ahead log, its shared-memory index and the rollback
    // journal, each made by adding the ending to the database path.
    for (const char* ending : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(path + ending)) << path << ending;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// --- The audit log ---

TEST(HostileFiles, AuditLogThatIsNotAPlainFileOfItsOwnIsRefused) {
    // Each case puts something else where the run will want its audit log, and reason is the part
    // of the message that must tell the cases apart. Links are tried to files that matter to the
    // run, to one that does not, and to nothing at all.
    const struct {
        const char* name;
        // Puts the hostile thing in the log's place; `other` is a file of no concern to the run.
        std::function<void(const Files&, const std::string& log, const std::string& other)> make;
        const char* reason;
    } cases[] = {
        {"symbolic link to the source",
         [](auto& f, auto& log, auto&) { fs::create_symlink(f.source, log); }, "symbolic link"},
        {"symbolic link to the target",
         [](auto& f, auto& log, auto&) { fs::create_symlink(f.target, log); }, "symbolic link"},
        {"symbolic link to another file",
         [](auto&, auto& log, auto& other) { fs::create_symlink(other, log); }, "symbolic link"},
        {"dangling symbolic link",
         [](auto& f, auto& log, auto&) { fs::create_symlink(f.dir.file("nowhere.txt"), log); },
         "symbolic link"},
        {"hard link to another file",
         [](auto&, auto& log, auto& other) { fs::create_hard_link(other, log); }, "hard link"},
        {"hard link to the source",
         [](auto& f, auto& log, auto&) { fs::create_hard_link(f.source, log); }, "hard link"},
        {"FIFO", [](auto&, auto& log, auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files made anew for each case, so that damage done in one cannot hide or cause a failure
        // in the next.
        Files f;
        const std::string log = f.dir.file("Import.Aud");
        const std::string other = f.dir.file("other.txt");
        WriteFileBytes(other, "someone else's file\n");
        // Read before the hostile name is made, so the comparison after the run is with the
        // untouched source. Two of the cases lead from the log's name to this very file.
        const std::string sourceProducts =
            Scalar(f.source, "SELECT group_concat(ProdGrp) FROM cProdgrp", "");
        c.make(f, log, other);

        const ProcessResult r = Import(f, f.source, f.target);

        EXPECT_EQ(r.exitStatus, 1) << r.err;
        // The message needs three parts: the general refusal, the full path of the log, and the
        // cause from the table.
        EXPECT_TRUE(Contains(r.err, "unable to Open Audit Box. Import Cancelled")) << r.err;
        EXPECT_TRUE(Contains(r.err, log)) << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        // Nothing written through the name: every file whole, no account set up.
        EXPECT_EQ(ReadFileBytes(other), "someone else's file\n");
        // Matters for the dangling link: opening it for writing would create the file it points
        // to. In the other cases nothing refers to this name.
        EXPECT_FALSE(fs::exists(f.dir.file("nowhere.txt")));
        EXPECT_EQ(IntegrityCheck(f.source), "ok");
        EXPECT_EQ(Scalar(f.source, "SELECT group_concat(ProdGrp) FROM cProdgrp", ""),
                  sourceProducts);
        EXPECT_EQ(IntegrityCheck(f.target), "ok");
        // The account row is missing as well, so the refusal has to come before the first change
        // to the target.
        EXPECT_EQ(Scalar(f.target, "SELECT count(*) FROM ccaccnts WHERE Account = 'NEW'", ""), "0");
    }
}

// --- Names ---

TEST(HostileFiles, OneFileUnderTwoNamesIsTakenAsOneFile) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Files f(kind.key);
        fs::create_directory(f.dir.file("a"));
        const std::string hard = f.dir.file("a/hard.mdb");
        const std::string both = f.dir.file("a/both.mdb");
        // A copy, so f.source stays out of the test. The hard link made next then gives this one
        // copy two paths that differ as text, and comparing paths alone would take them for two
        // files.
        fs::copy_file(f.source, hard);
        fs::create_hard_link(hard, both);

        const ProcessResult first = Import(f, hard, both, "NEW");
        // Source and target are the same file here, so the run reads ACME's rows from the database
        // it is adding NEW's rows to.
        EXPECT_EQ(first.exitStatus, 0) << first.err;
        // And once more through the names the other way round.
        const ProcessResult second = Import(f, both, hard, "NEW2");
        EXPECT_EQ(second.exitStatus, 0) << second.err;

        ExpectNoLog(hard);
        // SQLite names a log after the path it opened, so a leftover could be hard.mdb-wal or
        // both.mdb-wal, and each name has to be looked at.
        ExpectNoLog(both);
        EXPECT_EQ(IntegrityCheck(hard, kind.key), "ok");
        EXPECT_EQ(NewProducts(hard, kind.key), "2");
        // The second run copied into an account of its own, so each run shows as 2 rows. Had both
        // used NEW, the two results could not be told apart.
        EXPECT_EQ(Scalar(hard, "SELECT count(*) FROM cProdgrp WHERE Account = 'NEW2'", kind.key),
                  "2");
    }
}

TEST(HostileFiles, TargetGivenAsASymbolicLinkIsBackedUpWithTheLogBesideTheRealFile) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Files f(kind.key);
        fs::create_directory(f.dir.file("data"));
        const std::string real = f.dir.file("data/real.mdb");
        const std::string link = f.dir.file("link.mdb");
        // Makes real.mdb with the usual target rows and leaves the LOG-1 row in real.mdb-wal. A
        // run that looked for link.mdb-wal, after the name it was given, would miss that row.
        LeaveLogBehind(real, "INSERT INTO ccaccnts (Account, opstatus) VALUES ('LOG-1', ' ');",
                       kind.key, kTargetRows);
        fs::create_symlink(real, link);

        const ProcessResult r = Import(f, f.source, link);

        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Putting a new file in place under the name given would turn the link into a plain file
        // and leave real.mdb behind with the old content.
        EXPECT_TRUE(IsLink(link));
        // The backup is beside the real file, and holds the row that was in its log.
        ASSERT_TRUE(fs::exists(real + ".001"));
        EXPECT_EQ(Scalar(real + ".001", "SELECT count(*) FROM ccaccnts WHERE Account = 'LOG-1'",
                         kind.key),
                  "1");
        ExpectNoLog(real);
        EXPECT_EQ(IntegrityCheck(real, kind.key), "ok");
        EXPECT_EQ(NewProducts(real, kind.key), "2");
    }
}

// --- Leftover logs ---

// The rows of cProdgrp for account `account`, numbered from `from`, as one transaction.
std::string ManyProducts(const std::string& account, int from, int count) {
    std::string sql = "BEGIN;";
    // Runs from `from` up to but not including from + count: (2000, 1500) gives K2000 to K3499. A
    // count of 0 leaves an empty transaction. The account goes into the SQL as it is, so it must
    // hold no quote.
    for (int i = from; i < from + count; ++i) {
        sql += "INSERT INTO cProdgrp VALUES ('" + account + "', ' ', '01012020', 'ann', 'K" +
               std::to_string(i) + "', 'A product group with a longer description " +
               std::to_string(i) + "');";
    }
    return sql + "COMMIT;";
}

TEST(HostileFiles, LeftoverLogThatDoesNotFitIsRefusedAndRestoreGoesBackSafely) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Files f(kind.key);
        // The backup an earlier run made, then that run's file and log as it was killed, then
        // the backup copied over the file by hand: the log stays behind.
        const std::string backup = f.target + ".001";
        fs::copy_file(f.target, backup);
        // Removed so that LeaveLogBehind builds the target anew, with K0 to K1499 in the file and
        // K2000 to K3499 in the log. The log then belongs to a much larger file than the backup.
        fs::remove(f.target);
        LeaveLogBehind(f.target, ManyProducts("TGT1", 2000, 1500), kind.key,
                       kTargetRows + ManyProducts("TGT1", 0, 1500));
        // Replaces the database file alone. The -wal file beside it now describes pages of a file
        // that is gone, and applying it would mix two states of the database.
        fs::copy_file(backup, f.target, fs::copy_options::overwrite_existing);
        const std::string log = ReadFileBytes(f.target + "-wal");

        const ProcessResult refused = Import(f, f.source, f.target);

        EXPECT_EQ(refused.exitStatus, 2) << refused.err;
        EXPECT_TRUE(Contains(refused.err, f.target + "-wal")) << refused.err;
        EXPECT_TRUE(Contains(refused.err, "does not fit")) << refused.err;
        // The refusal also has to tell the user the way out, with the target's own path in the
        // command to type.
        EXPECT_TRUE(Contains(refused.err, "kelvane-import --restore " + f.target + ".NNN"))
            << refused.err;
        // Every file as it was.
        EXPECT_EQ(ReadFileBytes(f.target), ReadFileBytes(backup));
        EXPECT_EQ(ReadFileBytes(f.target + "-wal"), log);
        // Number .001 is taken by the earlier backup, so a backup made by the refused run would
        // have been .002.
        EXPECT_FALSE(fs::exists(f.target + ".002"));

        const std::string current = ReadFileBytes(f.target);
        // The file restored keeps its permissions, and its owner when root restores it.
        fs::permissions(f.target,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Only root may give a file away, so other users skip the chown. So does a system without
        // a user called nobody, for which getpwnam gives null. The owner is still compared below,
        // then with the one the file already had.
        const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
        if (nobody) {
            ASSERT_EQ(::chown(f.target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        struct stat was;
        // Taken after the permissions and owner were changed, as these are what the restore must
        // carry over. The backup was copied before that change, so its own mode is no substitute.
        ASSERT_EQ(::stat(f.target.c_str(), &was), 0);
        const ProcessResult restored =
            RunProcess(KELVANE_IMPORT_EXE, {"--restore", backup}, OptionsFor(f.dir, f.key));

        EXPECT_EQ(restored.exitStatus, 0) << restored.err;
        EXPECT_EQ(ReadFileBytes(f.target + ".002"), current);  // the file as it was, kept
        EXPECT_EQ(ReadFileBytes(f.target), ReadFileBytes(backup));
        // The log that did not fit must be gone too. Left beside the restored file, it would bring
        // back the same refusal at the next run.
        ExpectNoLog(f.target);
        struct stat now;
        ASSERT_EQ(::stat(f.target.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_uid, was.st_uid);

        const ProcessResult after = Import(f, f.source, f.target);
        EXPECT_EQ(after.exitStatus, 0) << after.err;
        // Numbers go on from what is there: .001 is the first backup, .002 the file kept by the
        // restore, and .003 the backup of this run, equal to the restored state.
        EXPECT_EQ(ReadFileBytes(f.target + ".003"), ReadFileBytes(backup));
        EXPECT_EQ(IntegrityCheck(f.target, kind.key), "ok");
        EXPECT_EQ(NewProducts(f.target, kind.key), "2");
    }
}

TEST(HostileFiles, RestoreRefusesWhatItCannotDoSafelyAndChangesNothingThen) {
    const struct {
        const char* name;
        // Names without a folder are found through the working folder, which OptionsFor sets to
        // the folder of the files.
        std::vector<std::string> args;  // after the program's name; "BACKUP" is the backup
        const char* holder;             // "run": another Kelvane run holds the file, "program":
                                        // another program does, "": nobody
        int exitStatus;
        const char* says;
    } cases[] = {
        {"not a backup's name", {"--restore", "target.mdb"}, "", 1, "it is not a backup name"},
        {"no such backup", {"--restore", "target.mdb.007"}, "", 1, "Could not find file"},
        {"file in use by another Kelvane run",
         {"--restore", "BACKUP"},
         "run",
         1,
         "in use by another Kelvane run"},
        {"file open in another program",
         {"--restore", "BACKUP"},
         "program",
         1,
         "in use by another program"},
        {"with another option",
         {"--restore", "BACKUP", "--yes"},
         "",
         2,
         "--restore takes no other option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        const std::string backup = f.target + ".001";
        // Holds other rows than the target, so a restore that went ahead in spite of its refusal
        // would show in the byte comparison.
        MakeComplaintDb(backup, AccountSql("OLD"));
        const std::string before = ReadFileBytes(f.target);
        // Empty unless the case asks for a holder. A lock taken here is held by the test process
        // while the restore runs as a child, and is let go at the end of the loop body.
        std::optional<db::FileLock> otherRun;
        std::optional<WriteLock> otherProgram;
        if (std::string(c.holder) == "run") otherRun.emplace(f.target);
        if (std::string(c.holder) == "program") otherProgram.emplace(f.target, "");
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "BACKUP") a = backup;

        const ProcessResult r = RunProcess(KELVANE_IMPORT_EXE, args, OptionsFor(f.dir, ""));

        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
        // A refused restore says so in a sentence of its own.
        if (c.exitStatus == 1) {
            // rfind with position 0 can only match at the very start, so this asks whether the
            // message begins with these words. The wrong use of options, with status 2, is left
            // out of this rule.
            EXPECT_EQ(r.err.rfind("Cannot restore ", 0), 0u) << r.err;
        }
        EXPECT_EQ(ReadFileBytes(f.target), before);
        EXPECT_FALSE(fs::exists(f.target + ".002"));
    }
    const ProcessResult help = RunProcess(KELVANE_IMPORT_EXE, {"--help"});
    EXPECT_TRUE(Contains(help.out, "--restore <BACKUP>")) << help.out;
}

// A backup is checked whole before it replaces anything, and one that names another file is
// put in place only when forced: refused, the target and its backups stay as they were.
TEST(HostileFiles, RestoreChecksTheBackupWholeAndTakesAnotherFilesOnlyWhenForced) {
    // The last case alone is expected to succeed. It differs from the refused "another file's
    // backup" by nothing but --force, while "cut short, forced" shows that --force does not get
    // round the check for a whole database.
    const struct {
        const char* name;
        // The backup's bytes, made from those of a whole backup.
        std::function<std::string(const std::string& whole)> bytes;
        std::string backupName;          // beside the target
        std::vector<std::string> extra;  // after --restore BACKUP; "TARGET" is the target
        int exitStatus;
        std::string says;  // "BACKUP" and "TARGET" stand for their paths
    } cases[] = {
        {"cut short",
         [](const std::string& w) { return w.substr(0, w.size() / 2); },
         "target.mdb.001",
         {},
         1,
         "Cannot restore TARGET from BACKUP: the backup is not a whole "
         "database that opens with the password setting: 'BACKUP'"},
        {"cut short, forced",
         [](const std::string& w) { return w.substr(0, 5000); },
         "target.mdb.001",
         {"--target", "TARGET", "--force"},
         1,
         "is not a whole database"},
        {"no database",
         [](const std::string&) { return std::string(9000, 'x'); },
         "target.mdb.001",
         {},
         1,
         "is not a whole database"},
        {"empty",
         [](const std::string&) { return std::string(); },
         "target.mdb.001",
         {},
         1,
         "'BACKUP' is empty, not a database"},
        {"another file's backup",
         [](const std::string& w) { return w; },
         "other.mdb.001",
         {"--target", "TARGET"},
         1,
         "Cannot restore TARGET from BACKUP: it is a backup of "
         "OTHER, not of TARGET (its name says so). Nothing was changed. Give --force"},
        {"a file not named as a backup",
         [](const std::string& w) { return w; },
         "copy.db",
         {"--target", "TARGET"},
         1,
         "BACKUP is not named as a backup of TARGET (TARGET.NNN)"},
        {"another file's backup, forced",
         [](const std::string& w) { return w; },
         "other.mdb.001",
         {"--target", "TARGET", "--force"},
         0,
         ""},
    };
    for (const auto& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            Files f(kind.key);
            const std::string whole = f.dir.file("whole");
            MakeComplaintDb(whole, AccountSql("OLD"), kind.key);
            // As a backup of a file that Kelvane wrote: its header asks for a write-ahead log.
            ExecSql(whole, "PRAGMA journal_mode=WAL", kind.key);
            // The name also decides which number a new backup would get. As target.mdb.001 it
            // takes the first number itself, so a new one would be .002; as other.mdb.001 or
            // copy.db it leaves target.mdb.001 free.
            const std::string backup = f.dir.file(c.backupName);
            WriteFileBytes(backup, c.bytes(ReadFileBytes(whole)));
            const std::string before = ReadFileBytes(f.target);
            // Puts the real paths in place of the words: "(TARGET.NNN)" becomes the target's full
            // path followed by ".NNN" in the brackets. Text without such a word, such as
            // "--force", comes back unchanged.
            auto put = [&](std::string text) {
                // The first pair is spelled out because it gives the list its element type. The
                // pairs in bare braces cannot do that.
                for (const auto& [word, path] :
                     {std::pair<std::string, std::string>{"BACKUP", backup},
                      {"TARGET", f.target},
                      {"OTHER", f.dir.file("other.mdb")}}) {
                    // The search goes on behind the path just put in, so a path that happens to
                    // contain the word is not replaced again without end.
                    for (auto at = text.find(word); at != std::string::npos;
                         at = text.find(word, at + path.size()))
                        text.replace(at, word.size(), path);
                }
                return text;
            };
            std::vector<std::string> args = {"--restore", backup};
            for (const auto& a : c.extra) args.push_back(put(a));

            const ProcessResult r =
                RunProcess(KELVANE_IMPORT_EXE, args, OptionsFor(f.dir, kind.key));

            EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
            if (c.exitStatus != 0) {
                EXPECT_TRUE(Contains(r.err, put(c.says))) << r.err;
                // A refusal speaks on the error stream alone; the lines about keeping and
                // restoring belong to a restore that was done.
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(ReadFileBytes(f.target), before);
                // Nor was the target backed up first: no number beyond the backup given.
                EXPECT_FALSE(
                    fs::exists(f.target + (c.backupName == "target.mdb.001" ? ".002" : ".001")));
                continue;
            }
            EXPECT_EQ(ReadFileBytes(f.target), ReadFileBytes(backup));
            // The forced restore still keeps the replaced file, under the target's own name and
            // first free number, though the backup came from other.mdb.
            EXPECT_EQ(ReadFileBytes(f.target + ".001"), before);
            // The check read the backup as it is: no log was made or left beside it.
            ExpectNoLog(backup);
            EXPECT_EQ(r.out, "Kept " + f.target + " as it was in " + f.target + ".001\nRestored " +
                                 f.target + " from " + backup + "\n");
        }
    }
    // With an encrypted target, a backup that does not open with the password setting.
    Files f(kKinds[1].key);
    const std::string backup = f.target + ".001";
    // Encrypted with another key than the one in the password setting, so the file is a whole
    // database that this run still cannot open.
    MakeComplaintDb(backup, AccountSql("OLD"), "Another-Key-6");
    const std::string before = ReadFileBytes(f.target);
    const ProcessResult r =
        RunProcess(KELVANE_IMPORT_EXE, {"--restore", backup}, OptionsFor(f.dir, f.key));
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "wrong database password, or the file is not a database")) << r.err;
    EXPECT_EQ(ReadFileBytes(f.target), before);
    EXPECT_FALSE(fs::exists(f.target + ".002"));
}

TEST(HostileFiles, StaleJournalIsRemovedAndInUseIsSaidOnlyWhenAnotherProgramHoldsTheFile) {
    const struct {
        const char* name;
        std::string journal;  // its bytes
        bool held;            // another program holds the file's write lock meanwhile
    } cases[] = {
        {"empty journal", "", false},
        {"journal with a zeroed header", std::string(4096, '\0'), false},
        {"journal while another program holds the file", "", true},
    };
    for (const auto& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            Files f(kind.key);
            WriteFileBytes(f.target + "-journal", c.journal);
            const std::string before = ReadFileBytes(f.target);
            std::optional<WriteLock> other;
            // Taken once the journal is in place and the target's bytes are read. It lasts to the
            // end of the loop body, so it covers the run and the checks after it.
            if (c.held) other.emplace(f.target, kind.key);

            const ProcessResult r = Import(f, f.source, f.target);

            if (c.held) {
                EXPECT_EQ(r.exitStatus, 2) << r.err;
                EXPECT_TRUE(Contains(r.err, "in use by another program")) << r.err;
                EXPECT_TRUE(Contains(r.err, f.target)) << r.err;
                EXPECT_EQ(ReadFileBytes(f.target), before);
                continue;
            }
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            ExpectNoLog(f.target);
            // Byte for byte the file from before the run: a stale journal has nothing to roll
            // back, so removing it must not alter what is backed up.
            EXPECT_EQ(ReadFileBytes(f.target + ".001"), before);
            EXPECT_EQ(NewProducts(f.target, kind.key), "2");
        }
    }
}

TEST(HostileFiles, AsAnUnprivilegedUserStaleJournalGoesAndRestoreWorks) {
    std::string why;
    // Without a user to switch to, the test is skipped and `why` gives the reason. The checks for
    // root elsewhere do not cover this, since root may write to files whatever their owner and
    // mode.
    const auto user = UnprivilegedUser(why);
    if (!user) GTEST_SKIP() << "cannot run as an unprivileged user: " << why;
    Files f;
    const std::string backup = f.target + ".001";
    fs::copy_file(f.target, backup);
    WriteFileBytes(f.target + "-journal", "");
    // The iterator gives what is inside the folder but not the folder itself, hence the chown
    // after the loop. Making and removing files needs write access to the folder, so without it
    // neither the journal nor the backup could be dealt with.
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(::chown(f.dir.path().c_str(), user->uid, user->gid), 0);
    const ProcessOptions options = OptionsFor(f.dir, "");

    const ProcessResult run = RunImportAs(user, ImportArgs(f.source, f.target), options);

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    ExpectNoLog(f.target);
    EXPECT_EQ(NewProducts(f.target, ""), "2");

    const std::string current = ReadFileBytes(f.target);
    const ProcessResult restored = RunImportAs(user, {"--restore", backup}, options);

    EXPECT_EQ(restored.exitStatus, 0) << restored.err;
    EXPECT_EQ(ReadFileBytes(f.target), ReadFileBytes(backup));
    EXPECT_EQ(ReadFileBytes(f.target + ".003"), current);  // .002 is the run's backup
    struct stat st;
    ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
    // Read by the test process after the restore: the file put in place must still belong to the
    // user who ran it.
    EXPECT_EQ(st.st_uid, user->uid);
}

// A small file system of its own, mounted while the object lives.
class SmallDisk {
public:
    SmallDisk(const std::string& where, const char* size) : where_(where) {
        fs::create_directory(where);
        // A refused mount, as for a user without the rights, is no error here. mounted() then
        // gives false, and the caller has to skip, or it would fill the real disk.
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, size) == 0;
    }
    // No copies: each of two objects would unmount the same folder.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        // MNT_DETACH takes the file system out of the folder tree at once, even while a file on it
        // is still open, so a failed test does not leave the mount in place.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string where_;
    bool mounted_ = false;
};

// Writes a file in `folder` until the disk is full; its name.
std::string FillDisk(const std::string& folder) {
    const std::string filler = folder + "/filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    const std::string block(4096, 'x');
    // fwrite may only fill the stream's buffer, so each block is flushed to make a full disk show
    // at once. The first short write or failed flush ends the loop, and if the file could not be
    // opened it does not start.
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
           std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
    // The caller removes this file to make room again.
    return filler;
}

TEST(HostileFiles, FullDiskIsReportedAsAFullDiskOnTheNextRun) {
    Files f;
    // Declared after f, so it is destroyed first and the disk is unmounted before the temporary
    // folder around it is cleared.
    SmallDisk disk(f.dir.file("disk"), "size=4m");
    if (!disk.mounted())
        GTEST_SKIP() << "a full disk cannot be tried: mounting a small file system needs root";
    // A run that stopped on the full disk left its saved rows in the log beside the target.
    const std::string target = f.dir.file("disk/target.mdb");
    LeaveLogBehind(target, ManyProducts("TGT1", 0, 1500), "", kTargetRows);
    const std::string before = ReadFileBytes(target);
    const std::string log = ReadFileBytes(target + "-wal");
    // Filled only after the database and its log are written, so both are whole and it is the
    // coming run that finds no room.
    const std::string filler = FillDisk(f.dir.file("disk"));

    const ProcessResult full = Import(f, f.source, target);

    EXPECT_EQ(full.exitStatus, 2) << full.err;
    EXPECT_TRUE(Contains(full.err, target)) << full.err;
    EXPECT_TRUE(Contains(full.err, "disk is full")) << full.err;
    // A lack of space must not be reported as another program holding the file, which would send
    // the user looking for the wrong cause.
    EXPECT_FALSE(Contains(full.err, "in use")) << full.err;
    EXPECT_EQ(ReadFileBytes(target), before);
    // With the log unchanged the 1500 rows are still there to be recovered, as the second run
    // shows once the filler is gone.
    EXPECT_EQ(ReadFileBytes(target + "-wal"), log);

    fs::remove(filler);
    const ProcessResult freed = Import(f, f.source, target);
    EXPECT_EQ(freed.exitStatus, 0) << freed.err;
    ExpectNoLog(target);
    // These rows were in the log alone when the disk was full. Finding 1500 in the backup shows
    // that the log was taken in before the copy was made.
    EXPECT_EQ(Scalar(target + ".001", "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT1'", ""),
              "1500");
    EXPECT_EQ(NewProducts(target, ""), "2");
}

// --- A damaged index ---

TEST(HostileFiles, DamagedIndexOfATableTheRunWritesIsRefusedBeforeAnythingIsWritten) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Files f(kind.key);
        ExecSql(f.target,
                "INSERT INTO cProdgrp VALUES ('TGT1', ' ', '01012020', 'zoe', 'PG1', 'Old');",
                kind.key);
        // The table is whole; its index lacks the row of PG1.
        ExecSql(f.target,
                "DROP INDEX cProdgrp_key;"
                "CREATE INDEX cProdgrp_key ON cProdgrp (ProdGrp) WHERE ProdGrp <> 'PG1';"
                "PRAGMA writable_schema = 1;"
                "UPDATE sqlite_master SET sql = 'CREATE INDEX cProdgrp_key ON cProdgrp (ProdGrp)'"
                " WHERE name = 'cProdgrp_key';",
                kind.key);
        // Proof that the damage took hold. The index was built as a partial one that leaves out
        // PG1, then its text in sqlite_master was rewritten to that of a full index. SQLite now
        // takes it as complete, with one entry missing.
        ASSERT_NE(IntegrityCheck(f.target, kind.key), "ok");
        const std::string before = ReadFileBytes(f.target);

        // Copies into TGT1, which already has a PG1 row, with --update. That is where a run
        // trusting the index would fail to find the existing row.
        const ProcessResult r = Import(f, f.source, f.target, "TGT1", {"--update"});

        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, f.target)) << r.err;
        EXPECT_TRUE(Contains(r.err, "cProdgrp_key")) << r.err;
        EXPECT_TRUE(Contains(r.err, "Import Cancelled")) << r.err;
        EXPECT_EQ(ReadFileBytes(f.target), before);
    }
}

// --- Runs at once ---

TEST(HostileFiles, SecondRunOnAFileInUseIsRefused) {
    // Two command-line runs on one target, the second started while the first copies.
    {
        Files f;
        // Adds K0 to K19999 to the source, so that the first run is busy long enough for the
        // second to start beside it.
        ExecSql(f.source, ManyProducts("ACME", 0, 20000));
        const pid_t first = StartImport(f, ImportArgs(f.source, f.target));
        ASSERT_GT(first, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The audit log is the sign that the first run is under way. The deadline keeps the test
        // from hanging if it never appears.
        while (!fs::exists(f.dir.file("Import.Aud")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        const ProcessResult second = Import(f, f.source, f.target, "OTHER");

        int status = 0;
        // The first run must be over before its status and the target are looked at, since until
        // then it is still writing.
        waitpid(first, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(second.exitStatus, 2) << second.err;
        EXPECT_TRUE(Contains(second.err, "in use by another Kelvane run")) << second.err;
        EXPECT_TRUE(Contains(second.err, f.target)) << second.err;
        // The first run's backup takes .001, so a .002 would mean that the second run got as far
        // as a backup of its own.
        EXPECT_FALSE(fs::exists(f.target + ".002"));
        EXPECT_EQ(Scalar(f.target, "SELECT count(*) FROM cProdgrp WHERE Account = 'OTHER'", ""),
                  "0");
    }
    // The window, while another run holds the source or the target.
    for (const bool heldIsTarget : {true, false}) {
        SCOPED_TRACE(heldIsTarget ? "target held" : "source held");
        Files f;
        // Held by the same process that opens the session, which must still count it as another
        // run's lock.
        db::FileLock otherRun(heldIsTarget ? f.target : f.source);
        Session s(f.dir.path() / "config");

        EXPECT_FALSE(s.choose(f.source, f.target));

        EXPECT_TRUE(Contains(s.lastMessage(), "in use by another Kelvane run")) << s.lastMessage();
        EXPECT_TRUE(Contains(s.lastMessage(), heldIsTarget ? f.target : f.source));
        // With the target held there is no backup. With the source held there is one, because the
        // target has been opened and backed up by the time the source is refused.
        EXPECT_EQ(fs::exists(f.target + ".001"), !heldIsTarget);
    }
}

// --- Signals during the backup ---

std::vector<std::string> TemporaryCopies(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        // Looks for the mark anywhere in the name and only in the folder itself. The order of a
        // directory listing is not fixed, so callers compare with no name or a single one.
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(HostileFiles, TemporaryBackupIsRemovedOnSignalsAndStaleOnesAtTheNextBackup) {
    // One set of files serves all three signals, so each round has to clear what it left. The
    // table added next holds 96 << 20 = 100663296 random bytes.
    Files f;
    // Large enough that the copy takes a while.
    ExecSql(f.target, "CREATE TABLE Filler (b BLOB); INSERT INTO Filler VALUES (randomblob(" +
                          std::to_string(96 << 20) + "));");
    int duringCopy = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = StartImport(f, ImportArgs(f.source, f.target));
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends when the temporary copy appears, when the time is up, or when the child has ended,
        // as waitpid with WNOHANG gives 0 only while it runs. There is no pause between looks, so
        // the signal follows soon after the copy appears.
        while (TemporaryCopies(f.dir).empty() && std::chrono::steady_clock::now() < deadline &&
               waitpid(pid, nullptr, WNOHANG) == 0) {
        }
        const bool copying = !TemporaryCopies(f.dir).empty();
        kill(pid, sig);
        // Stays 0 if the child was already reaped in the loop above. That reads as a normal exit
        // with status 0, so such a round does not count as ended by the signal.
        int status = 0;
        waitpid(pid, &status, 0);
        // Ended by the signal: killed by it, or answering it with 128 + its number.
        const bool ended = (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
        // Counts the rounds that really tested the clean-up. By status this means 130 for SIGINT,
        // 143 for SIGTERM and 129 for SIGHUP, or death by the signal itself.
        if (copying && ended) ++duringCopy;
        EXPECT_EQ(TemporaryCopies(f.dir), std::vector<std::string>{});
        for (const auto& e : fs::directory_iterator(f.dir.path())) {
            // extension() gives the part from the last dot, so target.mdb.001 matches. The next
            // round then starts without a backup, as the first did.
            if (e.path().extension() == ".001" || e.path().extension() == ".002")
                fs::remove(e.path());
        }
        fs::remove(f.dir.file("Import.Aud"));
    }
    std::printf("signals that arrived during the copy: %d of 3\n", duringCopy);
    // Whether a signal lands within the copy is a matter of timing, so one of the three is enough.
    // With none, the checks above would have passed without testing anything.
    EXPECT_GT(duringCopy, 0) << "no signal arrived while the backup was copied";

    // A copy left by a kill the program could not answer: removed at the next backup of that
    // target, and another file's left alone.
    WriteFileBytes(f.target + ".001.tmp-Ab12Cd", "half a copy");
    WriteFileBytes(f.source + ".001.tmp-Ab12Cd", "not this target's");
    const ProcessResult r = Import(f, f.source, f.target);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The whole list is compared, so this also shows that the run left no temporary copy of its
    // own.
    EXPECT_EQ(TemporaryCopies(f.dir), std::vector<std::string>{"source.mdb.001.tmp-Ab12Cd"});
    EXPECT_TRUE(fs::exists(f.target + ".001"));
}

// --- Odd files ---

TEST(HostileFiles, FifoAsDatabaseFileIsRefusedWithoutWaiting) {
    for (const bool asSource : {true, false}) {
        SCOPED_TRACE(asSource ? "as source" : "as target");
        Files f;
        // A reference to the member of f, so the path removed and made anew as a FIFO is the one
        // passed to the run below.
        const std::string& fifo = asSource ? f.source : f.target;
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
        // nobody does. The run has to look at the kind of file before it opens it, or this call
        // would not return.
        const ProcessResult r = Import(f, f.source, f.target);

        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, fifo)) << r.err;
        EXPECT_TRUE(Contains(r.err, "not a file")) << r.err;
        // The refusal comes before the audit log is made, unlike a run that gets as far as
        // copying.
        EXPECT_FALSE(fs::exists(f.dir.file("Import.Aud")));
    }
}

}  // namespace
}  // namespace kelvane::test
