#include "CheckKelvaneFile.h"

#include <string.h>

#include <optional>
#include <string_view>

#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/Recordset.h"
#include "db/TableDefs.h"

namespace kelvane::check {

namespace {

// Overwrites a text that holds the password when it goes.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

// A pragma takes no bound values: the name goes in as a quoted identifier.
std::string quotedName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

CheckReport CheckKelvaneFile(const std::string& path, const std::string& password) {
    CheckReport report;
    report.file = path;
    report.kind = "Kelvane database file";
    std::string connect = ";PWD=" + password;
    const Wiped wipe{connect};
    std::optional<db::Database> database;
    try {
        database = db::DBEngine().OpenDatabase(path, false, true, connect);
    } catch (const db::Error& e) {
        throw UnreadableFile(e.what());
    }
    try {
        {
            db::Recordset rs = database->OpenRecordset("PRAGMA integrity_check");
            for (; !rs.Eof(); rs.MoveNext()) {
                const std::string line = rs.Fields(0).GetValue().text();
                if (line != "ok") report.faults.push_back("The engine's integrity check: " + line);
            }
        }
        db::TableDefList& defs = database->TableDefs();
        for (int t = 0; t < defs.Count(); ++t) {
            TableSummary table;
            table.name = defs.Item(t).Name();
            {
                db::Recordset rs =
                    database->OpenRecordset("select count(*) from " + db::BracketName(table.name));
                table.foundRows = static_cast<std::uint64_t>(rs.Fields(0).GetValue().integer());
            }
            {
                db::Recordset rs =
                    database->OpenRecordset("PRAGMA index_list(" + quotedName(table.name) + ")");
                for (; !rs.Eof(); rs.MoveNext()) ++table.indexes;
            }
            report.tables.push_back(std::move(table));
        }
    } catch (const db::Error& e) {
        report.faults.push_back(std::string("The file cannot be read to the end: ") + e.what());
    }
    return report;
}

}  // namespace kelvane::check
