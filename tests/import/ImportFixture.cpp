/*
 * Builds the pairs of database files that import runs are tested on, runs the import against them
 * and spells out the audit log such a run should leave. The SQL builders turn accounts and keys
 * into INSERT statements, makeDatabases feeds these to the two files, and open puts both into the
 * state that run hands to cmdImport_Click. The scripted window notes what the run shows and
 * counts, and its hook for a closed OK box moves the clock shared with the run, so that later log
 * lines carry another stamp. The files must be made before they are opened, and opened before a
 * run that should reach its questions.
 */
#include "ImportFixture.h"

#include <stdexcept>

#include "db/DBEngine.h"

namespace kelvane::db {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Value's own namespace.
// Quotes go round texts alone, so a failure tells the text "42" from the number 42.
void PrintTo(const Value& v, std::ostream* os) {
    if (v.isNull()) {
        *os << "<null>";
    } else if (v.isText()) {
        *os << '"' << v.text() << '"';
    } else {
        *os << v.toText();
    }
}

}  // namespace kelvane::db

namespace kelvane::test {

// The detail below a message is compared where a test looks at it.
bool operator==(const Message& a, const Message& b) {
    return a.text == b.text && a.buttons == b.buttons && a.icon == b.icon;
}

void PrintTo(const Message& m, std::ostream* os) {
    *os << '"' << m.text << "\" buttons " << static_cast<int>(m.buttons) << " icon "
        << static_cast<int>(m.icon);
    if (!m.detail.empty()) *os << " detail \"" << m.detail << '"';
}

// The detail stays empty. That does not matter to operator==, so a test that cares about the
// detail has to compare it separately.
Message Critical(const std::string& text) {
    return {text, MessageButtons::Ok, MessageIcon::Critical};
}

// The text is noted before the hook runs, so the count passed on includes this redraw: the first
// call gets 1.
void RunControls::redraw() {
    ScriptedControls::redraw();
    shownAtRedraw.push_back(text(Control::Mess1));
    if (onRedraw) onRedraw(static_cast<long>(shownAtRedraw.size()));
}

// The scripted answer is taken first, and the hook runs for OK boxes alone. The run's Yes/No
// questions therefore leave the clock where it is.
Answer RunControls::messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                               std::string_view detail) {
    const Answer answer = ScriptedControls::messageBox(text, buttons, icon, detail);
    if (buttons == MessageButtons::Ok && onOkClosed) onOkClosed(std::string(text));
    return answer;
}

void RunControls::tableStarted(std::string_view table, long total) {
    tablesStarted.emplace_back(std::string(table), total);
}

// The hook gets a reference into the vector, which is good only until the next count is added.
void RunControls::recordProgress(std::string_view table, long done, long total, bool wroteOver) {
    progress.push_back({std::string(table), done, total, wroteOver});
    if (onProgress) onProgress(progress.back());
}

// Built on first use and kept until the program ends, so the references MasterTable hands out stay
// valid. One box may select several tables: chkProducts stands for both cProdgrp and cProduct.
const std::vector<MasterTableInfo>& MasterTables() {
    static const std::vector<MasterTableInfo> tables = {
        {"cProdgrp", "ProdGrp", "Descr", Control::chkProducts},
        {"cProduct", "ProdCode", "Descr", Control::chkProducts},
        {"csubgrp", "SubGrp", "Descr", Control::chkCompGroup},
        {"ccGroup", "CompGrp", "Descr", Control::chkCompGroup},
        {"csubsafe", "SubSafe", "Descr", Control::chkCOmpType},
        {"ccSafety", "SafeCode", "Descr", Control::chkCOmpType},
        {"ccSource", "SrcCode", "Descr", Control::chkSource},
        {"cFrom", "FromCode", "Descr", Control::chkPurchase},
        {"cExtact", "ActCode", "Descr", Control::chkActions},
        {"cIntact", "ActCode", "Descr", Control::chkActions},
        {"cManufac", "ManuCode", "ManuName", Control::chkManu},
    };
    return tables;
}

// The name must match letter for letter. An unknown one throws, so a misspelt table stops the test
// instead of yielding empty rows.
const MasterTableInfo& MasterTable(std::string_view name) {
    for (const auto& t : MasterTables()) {
        if (t.name == name) return t;
    }
    throw std::invalid_argument("no master table " + std::string(name));
}

// A key given twice yields two records, which the duplicate-key tests rely on, and no keys yield
// an empty text. The statements follow the order of the keys, and so do the row ids.
std::string MasterRowsSql(const std::string& table, const std::string& account,
                          const std::vector<std::string>& keys, const std::string& extra) {
    const MasterTableInfo& t = MasterTable(table);
    std::string sql;
    for (const auto& k : keys) {
        sql += "INSERT INTO " + t.name + " (Account, opstatus, LUseDate, LastUser, " + t.key +
               ", " + t.extra + ") VALUES (" + SqlLiteral(account) +
               ", ' ', '01011999', 'olduser', " + SqlLiteral(k) + ", " + SqlLiteral(extra) + ");\n";
    }
    return sql;
}

std::string AllMasterRowsSql(const std::string& account, const std::vector<std::string>& keys,
                             const std::string& extra) {
    std::string sql;
    for (const auto& t : MasterTables()) sql += MasterRowsSql(t.name, account, keys, extra);
    return sql;
}

// There is no column list, so the nine values go in by position. A test that replaces ccaccnts
// must keep nine columns in a fitting order.
std::string AccountRowSql(const std::string& account, const std::string& opstatus,
                          const std::string& cretDate, const std::string& name) {
    return "INSERT INTO ccaccnts VALUES (" + SqlLiteral(account) + ", " + SqlLiteral(opstatus) +
           ", " + SqlLiteral(cretDate) + ", '02022002', 'someone', " + SqlLiteral(name) +
           ", '1 High St', '0123', 40);\n";
}

// Types are lost here: the number 40 and the text "40" both come out as "40". A test that minds
// the difference has to ask for typeof() in its SQL.
TextRows QueryText(const std::string& path, const std::string& sql, const std::string& key) {
    TextRows out;
    for (const auto& row : QueryRows(path, sql, key)) {
        std::vector<std::string> texts;
        for (const auto& v : row) texts.push_back(v.isNull() ? "<null>" : v.toText());
        out.push_back(std::move(texts));
    }
    return out;
}

ExpectedLog& ExpectedLog::at(std::string stamp) {
    stamp_ = std::move(stamp);
    return *this;
}

// The stamp follows the text with no space between, and a blank line ends the entry: "Audit File
// Opened03/03/2025 14:05:09", then CR LF twice.
ExpectedLog& ExpectedLog::line(std::string_view text) {
    bytes_ += text;
    bytes_ += stamp_;
    bytes_ += "\r\n\r\n";
    return *this;
}

ExpectedLog& ExpectedLog::start() {
    return line("Audit File Opened")
        .line("NewAccount Function entered")
        .line("Account Updated")
        .line("NewAccount Function Exit");
}

ExpectedLog& ExpectedLog::copied(const std::string& table, const std::vector<std::string>& keys) {
    line("MasterFileRecord Function entered for Table " + table);
    for (const auto& k : keys) line(table + ": " + k + " Transfered");
    return line("MasterFileRecord Function Complete and Exit");
}

ExpectedLog& ExpectedLog::noRecords(const std::string& table) {
    line("MasterFileRecord Function entered for Table " + table);
    std::string first = "MasterFileRecord Function Exit - Table " + table;
    // For cFrom the text is 39 + 5 = 44 characters long, so 12 spaces are added. A table name of
    // more than 17 characters would be cut.
    first.resize(56, ' ');  // the second text from position 57
    return line(first + "+ - No Records");
}

// Even a failed table ends with the ordinary exit line. The run's own closing error line is not
// included, as it carries a later stamp.
ExpectedLog& ExpectedLog::failed(const std::string& table, const std::vector<std::string>& keys,
                                 const std::string& description) {
    line("MasterFileRecord Function entered for Table " + table);
    for (const auto& k : keys) line(table + ": " + k + " Transfered");
    return line("Error Occured: " + description)
        .line("MasterFileRecord Function Complete and Exit");
}

// Both paths are made from dir, so dir must stay declared before them in the class. No file is
// created yet.
ImportFixture::ImportFixture(std::string k)
    : key(std::move(k)), sourcePath(dir.file("source.mdb")), targetPath(dir.file("target.mdb")) {
    state.clock = clock;
    clock->time = kRunTime;
    // The hook holds this fixture's address, so a fixture must not be copied or moved. Tests with
    // times of their own replace the hook.
    controls.onOkClosed = [this](const std::string&) { clock->time = kLaterTime; };
    choose("ACME", "ACME-NEW", "IMPUSER");
}

// withoutNoCase is read here, so a test has to set it before this call.
void ImportFixture::makeDatabases(const std::string& sourceSql, const std::string& targetSql) {
    const auto make = withoutNoCase ? MakePlainComplaintDb : MakeComplaintDb;
    make(sourcePath, sourceSql, key);
    make(targetPath, targetSql, key);
}

// The databases are opened through the engine, so it has to be made first. Calling this again
// after closing both files replaces what the state held. The folder set here is where logPath
// looks for the run's log.
void ImportFixture::open() {
    state.engine.emplace();
    state.dbSource.emplace(state.engine->OpenDatabase(sourcePath, false, false, ";PWD=" + key));
    state.dbTarget.emplace(state.engine->OpenDatabase(targetPath, false, false, ";PWD=" + key));
    state.impFilePath = dir.path().string() + "/";
    state.gDBOpen = true;
}

void ImportFixture::choose(const std::string& source, const std::string& target,
                           const std::string& user) {
    controls.setText(Control::cmboAccountSource, source);
    controls.setText(Control::cmboAccountTarget, target);
    controls.setText(Control::cmboImportUser, user);
}

RunOutcome ImportFixture::run() { return cmdImport_Click(state, controls); }

TextRows ImportFixture::targetRows(const std::string& table) const {
    const MasterTableInfo& t = MasterTable(table);
    return target("SELECT Account, opstatus, LUseDate, LastUser, " + t.key + ", " + t.extra +
                  " FROM " + t.name + " ORDER BY rowid");
}

std::string StandardSourceSql() {
    return AccountRowSql("ACME", " ", "01012001", "Acme Ltd") +
           AccountRowSql("OTHER", " ", "05052005", "Other plc") +
           AllMasterRowsSql("ACME", {"K1", "K2"}) + AllMasterRowsSql("OTHER", {"K9"});
}

// ACME-NEW is missing, so a run has to set the account up. OTHER holds a K1 too, so a key matched
// without its account would show in the rows.
std::string StandardTargetSql() {
    return AccountRowSql("OTHER", " ", "05052005", "Other plc") +
           AllMasterRowsSql("OTHER", {"K1"}, "target's own");
}

}  // namespace kelvane::test
