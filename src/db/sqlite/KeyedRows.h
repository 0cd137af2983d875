#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "RowIdRuns.h"
#include "db/RowSource.h"
#include "db/TableSelect.h"

namespace kelvane::db::detail {

// The rows of a one-table query, kept as the row ids found when it opens (so rows added
// later are not visited) and read from the table one at a time as the recordset moves.
// Updatable: rows are added with INSERT and changed with UPDATE by row id. The rows it adds
// are kept after the walked ones, reached only by their place (a bookmark), so that a row
// saved a moment ago can be edited again.
class KeyedRows : public RowSource {
public:
    // Opens `query`; `names` gets the column names. Null when the table cannot be read by row
    // id (a view, a table without row ids) or the query does not compile that way, so that the
    // caller runs it as a snapshot instead.
    // With `read` false the query's statements are prepared (so that its faults show as
    // they would) and no row is read: the recordset only adds rows.
    static std::unique_ptr<KeyedRows> open(std::shared_ptr<Connection> conn,
                                           const TableSelect& query,
                                           const std::vector<Value>& params,
                                           std::vector<std::string>& names, bool read = true);

    KeyedRows(const KeyedRows&) = delete;
    KeyedRows& operator=(const KeyedRows&) = delete;

    long count() const override { return static_cast<long>(ids_.size()); }
    void first() override { pos_ = ids_.size() > 0 ? 0 : kEnd; }
    void next() override;
    bool atEnd() const override { return pos_ == kEnd; }
    std::int64_t position() const override { return pos_; }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return true; }
    std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) override;
    bool update(const std::vector<Value>& values, const std::vector<bool>& set) override;

private:
    KeyedRows(std::shared_ptr<Connection> conn, std::string table, std::string rowId,
              std::string rowSql, std::vector<std::string> columns);

    std::shared_ptr<Connection> conn_;
    std::string table_;  // quoted
    std::string rowId_;  // the name that reads the row id
    std::string rowSql_;
    std::string aheadSql_;              // the rows of a range of ids, with their ids
    std::vector<std::string> columns_;  // quoted table column of each recordset column
    void expectOneChange() const;
    // A save through this recordset changed the row `id` (or added one): rows read ahead
    // stay good when that was the only change the save made.
    void savedOwn(std::int64_t id);
    // Whether the rows read ahead still show the file, and reading them.
    bool aheadValid() const;
    void readAhead(std::int64_t id);
    // The row id at the current place.
    std::int64_t currentId() const noexcept;

    static constexpr std::int64_t kEnd = -1;
    RowIdRuns ids_;    // the rows found when it opened, walked in order
    RowIdRuns added_;  // the rows added through it since, places ids_.size() on
    std::int64_t pos_ = kEnd;
    // The statement texts of the last save of each kind, and the columns they set.
    std::string insertSql_, updateSql_;
    std::vector<bool> insertSet_, updateSet_;

    // Inside a transaction of BeginTrans the rows of a run of consecutive ids are read with one
    // statement, ahead of the walk, instead of one statement per row. They stay good until the
    // transaction ends or the handle changes a row other than through this recordset's saves.
    struct AheadRow {
        std::int64_t id;
        bool fresh;  // false once this recordset has changed the row
        std::vector<Value> values;
    };
    std::vector<AheadRow> ahead_;
    std::int64_t aheadFirst_ = 0, aheadLast_ = -1;  // the ids the read covered
    std::uint64_t aheadSerial_ = 0;
    std::int64_t aheadChanges_ = -1;  // the handle's count of changes they are good for
};

}  // namespace kelvane::db::detail
