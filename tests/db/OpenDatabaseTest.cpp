// Opening files: every fault fails with a description that names the file and never the
// password, a missing file is never created, and plain and encrypted files open as they should.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "S3cret'Pw;x";

struct OpenFault {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string password;
    std::string expected;  // "%" stands for the quoted path
};

std::string withPath(std::string text, const std::string& path) {
    const auto at = text.find('%');
    if (at != std::string::npos) text.replace(at, 1, "'" + path + "'");
    return text;
}

void plainDb(const std::string& path) { ExecSql(path, "CREATE TABLE t (a TEXT);"); }
void encryptedDb(const std::string& path) {
    ExecSql(path, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');", kPassword);
}
std::string randomBytes(std::size_t n) {
    std::string s;
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    return s;
}

TEST(OpenDatabase, FaultsAreDescribedByFileNeverByPassword) {
    const std::string encrypted =
        "% is encrypted or is not a database (no database password is set)";
    const std::string wrongPassword = "%: wrong database password, or the file is not a database";
    const OpenFault cases[] = {
        {"missing", [](const std::string&) {}, "", "Could not find file %."},
        {"missing, with password", [](const std::string&) {}, kPassword, "Could not find file %."},
        {"directory", [](const std::string& p) { fs::create_directory(p); }, "", "% is not a file"},
        {"empty file", [](const std::string& p) { WriteFileBytes(p, ""); }, kPassword,
         "% is empty, not a database"},
        {"text file", [](const std::string& p) { WriteFileBytes(p, "Account,Name\nA,B\n"); }, "",
         encrypted},
        {"short file", [](const std::string& p) { WriteFileBytes(p, "SQLite"); }, "", encrypted},
        {"random bytes", [](const std::string& p) { WriteFileBytes(p, randomBytes(8192)); }, "",
         encrypted},
        {"random bytes, with password",
         [](const std::string& p) { WriteFileBytes(p, randomBytes(8192)); }, kPassword,
         wrongPassword},
        {"encrypted, wrong password", encryptedDb, "not" + kPassword, wrongPassword},
        {"encrypted, no password", encryptedDb, "", encrypted},
        {"plain header, damaged pages",
         [](const std::string& p) {
             WriteFileBytes(p, std::string("SQLite format 3\0", 16) + randomBytes(4096));
         },
         "", "% is not a database or is damaged ("},
    };
    for (const OpenFault& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data.mdb");
        c.make(path);
        const bool existed = fs::exists(path);
        const std::string before = existed && fs::is_regular_file(path) ? ReadFileBytes(path) : "";

        const std::string text = ErrorOf([&] { OpenDb(path, c.password); });

        EXPECT_EQ(text.substr(0, withPath(c.expected, path).size()), withPath(c.expected, path));
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_EQ(fs::exists(path), existed);  // nothing created
        if (existed && fs::is_regular_file(path)) {
            EXPECT_TRUE(ReadFileBytes(path) == before);
        }
        for (const char* extra : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(fs::exists(path + extra)) << extra;
    }
}

TEST(OpenDatabase, PlainFileOpensWhateverThePassword) {
    TempDir dir;
    const std::string path = dir.file("plain.mdb");
    ExecSql(path, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');");
    for (const char* connect : {"", ";PWD=", ";PWD=anything", ";pwd=a;b", "PWD=x"}) {
        SCOPED_TRACE(connect);
        auto db = db::DBEngine().OpenDatabase(path, false, false, connect);
        auto rs = db.OpenRecordset("select a from t");
        EXPECT_EQ(ColumnValues(rs, "a"), Texts({"x"}));
        db.Close();
        // Still plain: a reader without a key opens it.
        EXPECT_EQ(RawColumn(path, "SELECT a FROM t"), Texts({"x"}));
    }
}

TEST(OpenDatabase, PasswordIsEverythingAfterTheFirstPwdKey) {
    TempDir dir;
    const std::string path = dir.file("enc.mdb");
    ExecSql(path, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');", "a;PWD=b");
    {
        // Key in lower case; the password holds ';' and a second "PWD=".
        auto db = db::DBEngine().OpenDatabase(path, false, false, ";pwd=a;PWD=b");
        auto rs = db.OpenRecordset("select * from t");
        EXPECT_EQ(ColumnValues(rs, "a"), Texts({"x"}));
    }
    EXPECT_NE(ErrorOf([&] { OpenDb(path, "a;"); }).find("wrong database password"),
              std::string::npos);
}

// The result of opening `path` writable, as a user who may read but not write it: "opened"
// or the error text. Under root the open runs in a child process that gives up root first.
std::string openWithoutWriteRights(const std::string& path, bool readOnly) {
    auto attempt = [&] {
        try {
            auto db = OpenDb(path, "", readOnly);
            auto rs = db.OpenRecordset("select * from t");
            return std::string("opened");
        } catch (const db::Error& e) {
            return std::string(e.what());
        }
    };
    if (geteuid() != 0) return attempt();
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = "cannot drop root";
        if (setgid(65534) == 0 && setuid(65534) == 0) out = attempt();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(OpenDatabase, FileOrFolderWithoutWriteRightsCannotBeOpenedForWriting) {
    struct Case {
        const char* name;
        fs::perms file, folder;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only file", fs::perms(0444), fs::perms(0777),
         " cannot be written (Permission denied)"},
        {"read-only folder", fs::perms(0666), fs::perms(0555),
         " cannot be written (its folder: Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("data");
        fs::create_directory(folder);
        const std::string path = folder + "/db.mdb";
        plainDb(path);
        fs::permissions(dir.path(), fs::perms(0755));
        fs::permissions(path, c.file);
        fs::permissions(folder, c.folder);
        EXPECT_EQ(openWithoutWriteRights(path, false), "'" + path + "'" + c.reason);
        EXPECT_EQ(openWithoutWriteRights(path, true), "opened");
    }
}

TEST(OpenDatabase, ReadOnlyOpenRefusesWrites) {
    TempDir dir;
    const std::string path = dir.file("db.mdb");
    plainDb(path);
    auto db = OpenDb(path, "", true);
    auto rs = db.OpenRecordset("select * from t");
    rs.AddNew();
    rs.Fields("a").SetValue("x");
    EXPECT_NE(ErrorOf([&] { rs.Update(); }).find("readonly"), std::string::npos);
    EXPECT_TRUE(RawColumn(path, "SELECT a FROM t").empty());
}

TEST(OpenDatabase, ExclusiveOpenWorksAndLeavesTheFileWhole) {
    TempDir dir;
    const std::string path = dir.file("db.mdb");
    plainDb(path);
    {
        auto db = db::DBEngine().OpenDatabase(path, true, false, ";PWD=");
        auto rs = db.OpenRecordset("select * from t");
        rs.AddNew();
        rs.Fields("a").SetValue("x");
        rs.Update();
    }
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_EQ(RawColumn(path, "SELECT a FROM t"), Texts({"x"}));
}

TEST(OpenDatabase, DatabaseNameAndCloseTwice) {
    TempDir dir;
    const std::string path = dir.file("db.mdb");
    plainDb(path);
    auto db = OpenDb(path);
    EXPECT_EQ(db.Name(), path);
    EXPECT_TRUE(db.isOpen());
    db.Close();
    db.Close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(ErrorOf([&] { db.OpenRecordset("select * from t"); }), "Object is closed.");
    EXPECT_EQ(ErrorOf([&] { db.TableDefs().Refresh(); }), "Object is closed.");
}

}  // namespace
}  // namespace kelvane::test
