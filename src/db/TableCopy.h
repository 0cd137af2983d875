#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Value.h"

namespace kelvane::db {

// What a copy of rows inside the engine takes (Database::OpenTableCopy): the rows of `table`
// in the source database that meet `where` (a condition in the layer's dialect on the
// source's columns, its `?` bound to `params` in order), in the order they were added, into
// the table of the same name of the target. Every column of the target table takes the value
// of the source column of the same name, except the `fixed` ones, which take the value given.
// For each row copied the caller is handed the value of the source column at position
// `reportColumn`.
struct TableCopyRequest {
    std::string table;
    std::string where;
    std::vector<Value> params;
    std::vector<std::pair<std::string, Value>> fixed;
    int reportColumn = 0;
    // When set, a row whose reported value matches (by `key`) that of a target row meeting
    // `where` (its `?` bound to `params`), or that of a row the copy has added, writes over the
    // first such row instead of being added; the target column of the reported column's name
    // holds the target rows' values. Two values match when `key` gives equal texts for them;
    // a value it gives none for is refused.
    struct WriteOver {
        std::string where;
        std::vector<Value> params;
        std::function<std::optional<std::string>(const Value&)> key;
    };
    std::optional<WriteOver> writeOver;
    // How many rows the caller expects: an engine may leave a copy too small to pay for its
    // setting up to the caller.
    long expectedRows = 0;
};

// A copy of rows from one database into another, made inside the engine a run of rows at a
// time, without the rows crossing the layer. Its rows are those of the source when it was
// opened. Each run is one statement of the target's transaction (Database::BeginTrans).
class TableCopy {
public:
    virtual ~TableCopy() = default;

    // Copies the next rows, at most `rows` of them, and appends the reported value of each, in
    // order, to `reported`, and to `wroteOver` whether it wrote over a row. Returns how many
    // were copied: 0 when no row is left. Throws Error when the engine refuses any of them or
    // saves fewer rows than it read (a rule of the target that drops a row); the caller then
    // rolls the transaction back, and the next call starts again at the same row.
    virtual long copyNext(long rows, std::vector<Value>& reported,
                          std::vector<bool>& wroteOver) = 0;
    // How many rows have been copied by the calls that succeeded, counted from the first.
    virtual long copied() const = 0;
    // How many rows a call should copy where the caller would commit every `rows`: more
    // where each commit of the target costs much more than its rows (a file on a network
    // share, whose commits pay a journal and its syncs).
    virtual long rowsPerCommit(long rows) const { return rows; }
};

}  // namespace kelvane::db
