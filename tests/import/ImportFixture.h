#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FixedClock.h"
#include "import/ImportRun.h"
#include "import/KelvaneState.h"
#include "support/ScriptedControls.h"
#include "support/TestFiles.h"

namespace kelvane::db {
void PrintTo(const Value& v, std::ostream* os);
}

namespace kelvane::test {

using Message = ScriptedControls::Message;
bool operator==(const Message& a, const Message& b);
void PrintTo(const Message& m, std::ostream* os);
// An OK message box with the critical icon.
Message Critical(const std::string& text);

// The window as the run sees it, also noting what the progress line showed at each redraw and
// the record counts reported.
class RunControls : public ScriptedControls {
public:
    struct Progress {
        std::string table;
        long done;
        long total;
        bool wroteOver;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    std::vector<std::string> shownAtRedraw;
    std::vector<Progress> progress;
    std::vector<std::pair<std::string, long>> tablesStarted;  // table, total
    // Called when the operator has closed an OK message box, with its text.
    std::function<void(const std::string&)> onOkClosed;
    // Called for each record reported kept, with the count reported.
    std::function<void(const Progress&)> onProgress;
    // Called at each redraw, with the number of redraws so far: the table copy redraws as it
    // starts on each record, so in a run of one table the redraw n + 1 comes right after n
    // records have been saved.
    std::function<void(long)> onRedraw;

    void redraw() override;
    Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                      std::string_view detail = {}) override;
    void tableStarted(std::string_view table, long total) override;
    void recordProgress(std::string_view table, long done, long total, bool wroteOver) override;
};

// A master table of the fixture files: its name, its key column, a further text column and
// the category box that selects it.
struct MasterTableInfo {
    std::string name;
    std::string key;
    std::string extra;
    Control box;
};
// The eleven master tables in the order the run copies them.
const std::vector<MasterTableInfo>& MasterTables();
const MasterTableInfo& MasterTable(std::string_view name);

// One record per key in table `table` for `account`: Account, opstatus " ", the stamps
// "01011999"/"olduser", the key and `extra` in the further column.
std::string MasterRowsSql(const std::string& table, const std::string& account,
                          const std::vector<std::string>& keys,
                          const std::string& extra = "from source");
// The same records in every master table.
std::string AllMasterRowsSql(const std::string& account, const std::vector<std::string>& keys,
                             const std::string& extra = "from source");
// A row of ccaccnts with all nine columns.
std::string AccountRowSql(const std::string& account, const std::string& opstatus,
                          const std::string& cretDate = "01012001",
                          const std::string& name = "Acme Ltd");

// Rows as texts, a null shown as "<null>", for comparing with literals.
using TextRows = std::vector<std::vector<std::string>>;
TextRows QueryText(const std::string& path, const std::string& sql, const std::string& key = "");

// The times the fixture's clock shows: the run's lines, and the moment an OK message box is
// closed, so that the run's last line tells when it was written.
inline const DateTime kRunTime{2025, 3, 3, 14, 5, 9};
inline const DateTime kLaterTime{2025, 3, 3, 14, 6, 0};
inline const std::string kRunStamp = "03/03/2025 14:05:09";
inline const std::string kLaterStamp = "03/03/2025 14:06:00";
inline const std::string kToday = "03032025";

inline const std::string kFirstQuestion = "Are you sure you wish to proceed?";
inline const std::string kSecondQuestion = "Last chance, Are you sure you wish to proceed?";

// The audit log a run should leave, built line by line.
class ExpectedLog {
public:
    explicit ExpectedLog(std::string stamp = kRunStamp) : stamp_(std::move(stamp)) {}

    // Lines from here on carry `stamp`.
    ExpectedLog& at(std::string stamp);
    ExpectedLog& line(std::string_view text);
    // "Audit File Opened" and the account set-up's three lines.
    ExpectedLog& start();
    // A table whose records of these keys were copied.
    ExpectedLog& copied(const std::string& table, const std::vector<std::string>& keys);
    // A table without records for the source account: the entry line and the no-records line
    // with its second text at position 57.
    ExpectedLog& noRecords(const std::string& table);
    // A table whose copy failed after these keys, with the engine's description.
    ExpectedLog& failed(const std::string& table, const std::vector<std::string>& keys,
                        const std::string& description);

    const std::string& bytes() const { return bytes_; }

private:
    std::string stamp_;
    std::string bytes_;
};

// Two fixture databases in a temporary folder, opened into a KelvaneState as the window
// would hold them, and a scripted window choosing source "ACME", target "ACME-NEW" and user
// "IMPUSER".
class ImportFixture {
public:
    // With a non-empty key both files are encrypted with it.
    explicit ImportFixture(std::string key = "");

    // The schema in both files, then the extra SQL of each.
    void makeDatabases(const std::string& sourceSql, const std::string& targetSql);
    // Opens both files into the state through the database layer.
    void open();
    void makeAndOpen(const std::string& sourceSql, const std::string& targetSql) {
        makeDatabases(sourceSql, targetSql);
        open();
    }
    void choose(const std::string& source, const std::string& target, const std::string& user);
    RunOutcome run();

    std::string logPath() const { return dir.file("Import.Aud"); }
    std::string log() const { return ReadFileBytes(logPath()); }
    TextRows source(const std::string& sql) const { return QueryText(sourcePath, sql, key); }
    TextRows target(const std::string& sql) const { return QueryText(targetPath, sql, key); }
    // Account, opstatus, LUseDate, LastUser, key and further column of a master table's rows
    // of the target file, in the order they were added.
    TextRows targetRows(const std::string& table) const;

    TempDir dir;
    std::string key;
    // The files made by plain CREATE TABLE, without the schema's COLLATE NOCASE.
    bool withoutNoCase = false;
    std::string sourcePath;
    std::string targetPath;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    KelvaneState state;
    RunControls controls;
};

// The source and target data most runs use: source account ACME with K1 and K2 in every
// master table, and another account's records in both files.
std::string StandardSourceSql();
std::string StandardTargetSql();

}  // namespace kelvane::test
