#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PgSession.h"
#include "db/RowSource.h"

namespace kelvane::db::postgres {

// The rows of any query, read in full when it opens; not updatable. Columns named kHiddenKey
// are left out, as the table definitions leave them out.
class PgSnapshotRows : public detail::RowSource {
public:
    PgSnapshotRows(PgSession& session, std::string_view sql, const std::vector<Value>& params,
                   std::vector<std::string>& names);

    long count() const override { return static_cast<long>(rows_.size()); }
    void first() override { pos_ = 0; }
    void next() override { ++pos_; }
    bool atEnd() const override { return pos_ >= rows_.size(); }
    std::int64_t position() const override { return static_cast<std::int64_t>(pos_); }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return false; }
    std::int64_t insert(const std::vector<Value>&, const std::vector<bool>&) override;
    bool update(const std::vector<Value>&, const std::vector<bool>&) override;

private:
    std::vector<std::vector<Value>> rows_;
    std::size_t pos_ = 0;
};

// What a recordset of this engine reads: a one-table query as PgKeyedRows (updatable, keyed),
// any other, and a one-table query on a table without a key, as PgSnapshotRows; the keys and
// the first rows read in one read transaction. The twin of the choice RecordsetImpl::open
// makes for the SQLite engine; `names` gets the column names.
std::unique_ptr<detail::RowSource> OpenPgRows(const std::shared_ptr<PgSession>& session,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              std::vector<std::string>& names);

}  // namespace kelvane::db::postgres
