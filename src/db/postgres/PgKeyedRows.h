#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PgSession.h"
#include "db/RowSource.h"
#include "db/TableSelect.h"

namespace kelvane::db::postgres {

// This engine's twin of the SQLite engine's KeyedRows: the rows of a one-table query, kept as
// the keys found when it opens (so rows added later are not visited) and read one at a time as
// the recordset moves. The key is the table's primary key, or the hidden key column of tables
// made without one (kHiddenKey); never ctid, which changes when a row is updated.
// Updatable: rows are added with INSERT and changed with UPDATE by key.
class PgKeyedRows : public detail::RowSource {
public:
    // Opens `query`; `names` gets the column names ("*" leaves the hidden key out). Null when
    // the table is not in the catalogue or has no key, so that the caller runs the query as a
    // snapshot instead.
    static std::unique_ptr<PgKeyedRows> open(std::shared_ptr<PgSession> session,
                                             const detail::TableSelect& query,
                                             const std::vector<Value>& params,
                                             std::vector<std::string>& names);

    long count() const override { return static_cast<long>(keys_.size()); }
    void first() override { cursor_ = keys_.empty() ? kEnd : 0; }
    void next() override;
    bool atEnd() const override { return cursor_ == kEnd; }
    std::int64_t position() const override { return static_cast<std::int64_t>(cursor_); }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return true; }
    std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) override;
    bool update(const std::vector<Value>& values, const std::vector<bool>& set) override;

private:
    PgKeyedRows(std::shared_ptr<PgSession> session, std::string table,
                std::vector<std::string> keyColumns, std::vector<std::string> columns);
    std::string keyCondition(int firstParameter) const;

    std::shared_ptr<PgSession> session_;
    std::string table_;                    // quoted
    std::vector<std::string> keyColumns_;  // quoted
    std::vector<std::string> columns_;     // quoted, one per recordset column
    std::vector<int> keyInColumns_;        // per key column: its recordset column, or -1
    std::string rowSql_;
    // The key of the current place: a row found on opening, or one added since.
    std::vector<Value>& currentKey();
    // One save must change exactly the one row it was made for.
    static void ExpectOneChange(const PgResult& r, const std::string& table);

    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    std::vector<std::vector<Value>> keys_;  // a key per row, in the query's order
    // The keys of the rows added through it since, places keys_.size() on; shared with the
    // saves whose answers fill them in.
    std::shared_ptr<std::vector<std::vector<Value>>> added_ =
        std::make_shared<std::vector<std::vector<Value>>>();
    std::size_t cursor_ = kEnd;
};

}  // namespace kelvane::db::postgres
