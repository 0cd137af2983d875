// Files shared with the sqlcipher shell: a database the shell made opens through the layer,
// and what the layer wrote reads back in the shell once the layer has closed the file.
#include <cstdlib>
#include <filesystem>

#include "DbTestHelpers.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::Value;

// Runs the sqlcipher shell on `path` with `sql` on its standard input; its output and errors.
std::string runShell(const TempDir& dir, const std::string& path, const std::string& sql) {
    const std::string in = dir.file("shell-in.sql"), out = dir.file("shell-out.txt");
    WriteFileBytes(in, sql);
    const std::string command =
        "sqlcipher -batch '" + path + "' < '" + in + "' > '" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::string text = ReadFileBytes(out);
    if (rc != 0) ADD_FAILURE() << "the sqlcipher shell failed (" << rc << "): " << text;
    return text;
}

class ShellTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellTest, FilesGoBothWaysBetweenTheShellAndTheLayer) {
    const std::string password = GetParam();
    TempDir dir;
    const std::string path = dir.file("shell.mdb");
    // A key with a quote in it, doubled in the shell's literal.
    const std::string keyLine = password.empty() ? "" : "PRAGMA key='it''s " + password + "';\n";
    runShell(dir, path,
             keyLine +
                 "CREATE TABLE ccaccnts (Account TEXT COLLATE NOCASE, opstatus TEXT, Note TEXT);\n"
                 "INSERT INTO ccaccnts VALUES ('beta', ' ', 'b');\n"
                 "INSERT INTO ccaccnts VALUES ('Alpha', ' ', 'a');\n");
    {
        auto db = OpenDb(path, password.empty() ? "ignored" : "it's " + password);
        auto rs = db.OpenRecordset("select * from ccaccnts order by account");
        EXPECT_EQ(ColumnValues(rs, "Account"), Texts({"Alpha", "beta"}));
        rs.MoveFirst();
        rs.Edit();
        rs.Fields("Note").SetValue("edited");
        rs.Update();
        rs.AddNew();
        rs.Fields("Account").SetValue("Gamma");
        rs.Fields("Note").SetValue("added");
        rs.Update();
        db.Close();
    }
    for (const char* extra : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(path + extra)) << extra;
    EXPECT_EQ(runShell(dir, path, keyLine + "SELECT Account, Note FROM ccaccnts ORDER BY rowid;\n"),
              "beta|b\nAlpha|edited\nGamma|added\n");
    if (!password.empty()) {
        // Encrypted: unreadable without the key.
        EXPECT_EQ(ReadFileBytes(path).find("Gamma"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, ShellTest, ::testing::Values("", "s3cret"),
                         [](const auto& info) {
                             return std::string(info.param[0] ? "Encrypted" : "Plain");
                         });

}  // namespace
}  // namespace kelvane::test
