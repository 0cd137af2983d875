#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Statement.h"
#include "db/TableCopy.h"

namespace kelvane::db::detail {

// A table copy inside SQLite: each run of rows is one INSERT ... SELECT on the target's
// handle, reading the source file attached to it (or the target file itself when source and
// target are one file). A function of ours in the select list notes each row's place and
// reported value as the engine reads it; the notes are handed out once the statement has
// saved every row, since a target with row triggers has the engine read the whole selection
// before it saves.
class EngineTableCopy : public TableCopy {
public:
    // Null when the copy cannot be made this way (see Database::OpenTableCopy).
    static std::unique_ptr<TableCopy> open(std::shared_ptr<Connection> target,
                                           std::shared_ptr<Connection> source,
                                           const TableCopyRequest& request);
    ~EngineTableCopy() override;
    EngineTableCopy(const EngineTableCopy&) = delete;
    EngineTableCopy& operator=(const EngineTableCopy&) = delete;

    long copyNext(long rows, std::vector<Value>& reported) override;
    long copied() const override { return copied_; }
    long rowsPerCommit(long rows) const override;

private:
    EngineTableCopy(std::shared_ptr<Connection> target, bool attached);
    // Prepares the statement; false when the tables do not fit the request.
    bool prepare(const TableCopyRequest& request, const std::string& schema);
    static void noteRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);

    std::shared_ptr<Connection> target_;
    bool attached_;
    bool targetOnShare_ = false;
    std::unique_ptr<Statement> insert_;
    std::vector<int> whereParams_;              // the indexes of the where condition's parameters
    std::vector<std::pair<int, Value>> fixed_;  // values bound to every run: index, value
    int afterParam_ = 0, lastParam_ = 0, limitParam_ = 0;
    std::int64_t lastRow_ = 0;  // the last row id of the source's rows when it opened
    long copied_ = 0;
    std::int64_t after_ = 0;  // the row id of the last row copied
    // What the function noted during the statement under way.
    std::vector<std::int64_t> notedPlaces_;
    std::vector<Value> notedValues_;
};

}  // namespace kelvane::db::detail
