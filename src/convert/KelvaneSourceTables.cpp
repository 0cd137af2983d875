#include <algorithm>
#include <cctype>
#include <string_view>

#include "SourceTables.h"
#include "TableSchema.h"
#include "db/Error.h"
#include "db/Recordset.h"
#include "db/TableDefs.h"

namespace kelvane::convert {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower needs a value in the range of unsigned char; a plain char of a non-ASCII letter
        // may be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Runs a read of the source: its faults become SourceReadError.
template <class Read>
auto reading(Read&& read) {
    // Only db::Error is translated; the std::runtime_error that readKeys throws for an index it
    // cannot carry over keeps its type and text.
    try {
        return read();
    } catch (const db::Error& e) {
        throw SourceReadError(e.description());
    }
}

// The engine's own catalogue statement about a table or index: a pragma takes no bound
// values, so the name goes in as a quoted identifier.
std::string pragma(const char* what, const std::string& name) {
    return std::string("PRAGMA ") + what + "(" + QuotedName(name) + ")";
}

int positionOf(const SourceTable& table, std::string_view column) {
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (sameName(table.columns[i].name, column)) return static_cast<int>(i);
    return -1;
}

class KelvaneSource final : public SourceTables {
public:
    // Everything is read in one read transaction: of one moment, under one lock of the file
    // instead of one per row.
    explicit KelvaneSource(db::Database& source) : source_(source) {
        reading([&] { source_.BeginTrans(db::TransKind::Read); });
    }
    ~KelvaneSource() override { source_.Rollback(); }
    // A copy would roll back the same transaction a second time.
    KelvaneSource(const KelvaneSource&) = delete;
    KelvaneSource& operator=(const KelvaneSource&) = delete;

    std::vector<SourceTable> tables() override {
        return reading([&] { return readTables(); });
    }

    std::uint64_t rows(const SourceTable& table, const SourceRowFn& row) override {
        db::Recordset rs = reading(
            [&] { return source_.OpenRecordset("select * from " + db::BracketName(table.name)); });
        // The recordset's columns by their place in the table.
        std::vector<int> at;
        for (int i = 0; i < rs.Fields().Count(); ++i) {
            const int p = positionOf(table, rs.Fields(i).Name());
            if (p < 0)
                throw SourceReadError("Table '" + table.name + "' has changed while it was read.");
            at.push_back(p);
        }
        std::vector<db::Value> values(table.columns.size());
        // count is the number of rows handed over so far. The recordset opens on its first row, so
        // the first pass does not move; with three rows, passes 0, 1 and 2 deliver, and pass 3
        // meets the end and returns 3.
        for (std::uint64_t count = 0;; ++count) {
            const bool more = reading([&] {
                if (count > 0) rs.MoveNext();
                if (rs.Eof()) return false;
                for (std::size_t i = 0; i < at.size(); ++i) {
                    db::Value v = rs.Fields(static_cast<int>(i)).GetValue();
                    // A Yes/No value of another program may be any number: only zero is No.
                    if (table.columns[at[i]].type == db::FieldType::Boolean && v.isInteger())
                        v = db::Value(v.integer() != 0 ? 1 : 0);
                    values[at[i]] = std::move(v);
                }
                return true;
            });
            if (!more) return count;
            // Called outside reading(), so that a db::Error raised by the receiver, such as one
            // from the server, is not reported as a fault of the source.
            row(values);
        }
    }

private:
    std::vector<SourceTable> readTables() {
        std::vector<SourceTable> out;
        db::TableDefList& defs = source_.TableDefs();
        for (int t = 0; t < defs.Count(); ++t) {
            db::TableDef& def = defs.Item(t);
            SourceTable table;
            table.name = def.Name();
            for (int f = 0; f < def.Fields().Count(); ++f) {
                const db::FieldDef& field = def.Fields().Item(f);
                SourceColumn c;
                c.name = field.Name();
                c.type = field.Type();
                c.size = field.Size();
                if (c.type == db::FieldType::Text || c.type == db::FieldType::Memo)
                    c.allowZeroLength = field.AllowZeroLength();
                table.columns.push_back(std::move(c));
            }
            readKeys(table);
            out.push_back(std::move(table));
        }
        return out;
    }

    // The required columns, the primary key and the indexes, from the engine's catalogue.
    void readKeys(SourceTable& table) {
        // table_info lists columns in table order, not key order. For columns A, B and the key (B,
        // A) it yields (2, 0) and (1, 1); sorted, they give the primaryKey {1, 0}.
        std::vector<std::pair<int, int>> key;  // (position in the key, column)
        {
            db::Recordset rs = source_.OpenRecordset(pragma("table_info", table.name));
            for (; !rs.Eof(); rs.MoveNext()) {
                const int p = positionOf(table, rs.Fields("name").GetValue().text());
                if (p < 0) continue;
                table.columns[p].required = rs.Fields("notnull").GetValue().integer() != 0;
                if (const std::int64_t k = rs.Fields("pk").GetValue().integer(); k > 0)
                    key.emplace_back(static_cast<int>(k), p);
            }
        }
        std::sort(key.begin(), key.end());
        for (const auto& [k, p] : key) table.primaryKey.push_back(p);

        struct Listed {
            std::string name;
            bool unique;
            std::string origin;
            bool partial;
        };
        std::vector<Listed> listed;
        {
            db::Recordset rs = source_.OpenRecordset(pragma("index_list", table.name));
            for (; !rs.Eof(); rs.MoveNext())
                listed.push_back({rs.Fields("name").GetValue().text(),
                                  rs.Fields("unique").GetValue().integer() != 0,
                                  rs.Fields("origin").GetValue().text(),
                                  rs.Fields("partial").GetValue().integer() != 0});
        }
        // The engine lists the newest first.
        std::reverse(listed.begin(), listed.end());
        for (const Listed& l : listed) {
            // The primary key's index is already covered by primaryKey. Indexes behind UNIQUE
            // constraints have another origin and are carried over like the rest.
            if (l.origin == "pk") continue;
            SourceIndex index{l.name, l.unique, {}, {}};
            bool onExpression = false;
            db::Recordset rs = source_.OpenRecordset(pragma("index_xinfo", l.name));
            for (; !rs.Eof(); rs.MoveNext()) {
                // index_xinfo also lists the columns that the engine appends to find the row,
                // marked with key 0. For the rowid the name is null, so without this test a plain
                // index would be taken for one on an expression.
                if (rs.Fields("key").GetValue().integer() == 0) continue;
                const db::Value name = rs.Fields("name").GetValue();
                const int p = name.isNull() ? -1 : positionOf(table, name.text());
                if (p < 0) {
                    onExpression = true;
                    break;
                }
                index.columns.push_back(p);
                index.descending.push_back(rs.Fields("desc").GetValue().integer() != 0);
            }
            // The whole conversion stops here: a partial unique index made over the full table
            // could reject rows that the source accepts. ConvertToServer calls tables() before its
            // transaction, so nothing has been written by then.
            if (onExpression || l.partial || index.columns.empty())
                throw std::runtime_error(
                    "Index '" + l.name + "' of table '" + table.name + "' is " +
                    (l.partial ? "partial" : "on an expression") +
                    ", which kelvane-convert cannot give the server; drop it first.");
            table.indexes.push_back(std::move(index));
        }
    }

    db::Database& source_;
};

}  // namespace

// The read transaction starts here and lasts until the result is destroyed; the database must
// outlive it.
std::unique_ptr<SourceTables> KelvaneSourceTables(db::Database& source) {
    return std::make_unique<KelvaneSource>(source);
}

}  // namespace kelvane::convert
