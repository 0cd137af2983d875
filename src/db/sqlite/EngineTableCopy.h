#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Connection.h"
#include "KeyPlaces.h"
#include "Statement.h"
#include "db/TableCopy.h"

namespace kelvane::db::detail {

// A table copy inside SQLite: each run of rows is one INSERT ... SELECT on the target's
// handle, reading the source file attached to it (or the target file itself when source and
// target are one file). A function of ours in the select list notes each row's place and
// reported value as the engine reads it; the notes are handed out once the statement has
// saved every row, since a target with row triggers has the engine read the whole selection
// before it saves.
// A copy that writes over matching rows inserts its runs into a temporary view instead, whose
// INSTEAD OF triggers take each row in order: they look the row's key up in a map of the
// target's keys (a function of ours), and one updates the row found by its id, the other adds
// one; each checks that exactly one row changed, and an added row's key is put in the map, so
// that a key added earlier in the copy is found like any other.
class EngineTableCopy : public TableCopy {
public:
    // Null when the copy cannot be made this way (see Database::OpenTableCopy).
    static std::unique_ptr<TableCopy> open(std::shared_ptr<Connection> target,
                                           std::shared_ptr<Connection> source,
                                           const TableCopyRequest& request);
    ~EngineTableCopy() override;
    EngineTableCopy(const EngineTableCopy&) = delete;
    EngineTableCopy& operator=(const EngineTableCopy&) = delete;

    long copyNext(long rows, std::vector<Value>& reported, std::vector<bool>& wroteOver) override;
    long copied() const override { return copied_; }
    long rowsPerCommit(long rows) const override;

private:
    EngineTableCopy(std::shared_ptr<Connection> target, bool attached);
    // Prepares the statement; false when the tables do not fit the request.
    bool prepare(const TableCopyRequest& request, const std::string& schema);
    // For a copy that writes over: the view and its trigger, and the map of the target's keys.
    bool prepareWriteOver(const TableCopyRequest& request,
                          const std::vector<std::string>& targetColumns,
                          const std::vector<std::string>& values,
                          const std::vector<const Value*>& fixed, const std::string& keyName,
                          const std::string& from);
    void dropWriteOver() noexcept;
    static void noteRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void findRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void placeRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void foundRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void updatedRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void addedRow(sqlite3_context* ctx, int argc, sqlite3_value** argv);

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

    // A copy that writes over: the target's keys and the id of the first row of each (those
    // added by a statement that fails taken out again), the key of the record under way and
    // the row it writes over, and how many records the trigger saved.
    bool writeOver_ = false;
    std::function<std::optional<std::string>(const Value&)> matchKey_;
    KeyPlaces places_;
    std::string currentKey_;
    std::optional<std::int64_t> lookedUp_;  // the place of the record under way, once looked up
    std::optional<std::int64_t> found_;
    std::int64_t steadyChanges_ = 0;  // rows changed by the update that left the steady columns
    std::vector<bool> notedOver_;
    long saved_ = 0;
};

}  // namespace kelvane::db::detail
