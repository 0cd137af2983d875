#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DataPageWriter.h"
#include "IndexWriter.h"
#include "LongValueWriter.h"
#include "PageStore.h"
#include "RowEncoder.h"
#include "TableDef.h"
#include "TableRows.h"
#include "UsageMap.h"

namespace kelvane::jet {

// Adds rows to one table of an Access file and writes over them, keeping everything Access
// keeps for it: the data pages (new ones taken at the end of the file and added to the
// table's owned and free-space maps), the rows' long values, and the counters of its
// definition (the row count and the last AutoNumber value), and every real index of the table
// (each row's entries, and the index's count of distinct keys).
//
// Everything that can refuse a row is checked before any page changes; a refusal throws
// WriteError with the reason, and the file is then as it was.
class TableWriter {
public:
    // `table` read from `store`; both outlive the writer.
    TableWriter(PageStore& store, const TableDef& table);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // Adds a row whose fields come in the order of TableDef::columns (JetField: Null,
    // Integer, Real, Text as UTF-8, Blob; `stored` ignored). Everything that can refuse it
    // (a value too long, a required column null, a unique index's duplicate) is checked
    // before any page changes; then throws WriteError with the reason. Returns the row.
    RowPointer insert(std::span<const JetField> fields);
    // Writes over the live row `id`; the row keeps its identity (a grown row moves behind
    // an overflow pointer). Same checks first. An AutoNumber column given null keeps its value.
    void update(RowPointer id, std::span<const JetField> fields);

    // The table's definition with its counters as written so far.
    const TableDef& definition() const noexcept { return def_; }

    // The indexes' changed pages kept decoded from now on, each written once at flush() (or
    // when its index lets it go at a savepoint()) rather than at every row: see IndexWriter.
    // The owner then calls savepoint() before each row, undo() when a row fails half-way,
    // and flush() before the store is committed or its index pages read by anyone else.
    void holdIndexPages();
    void savepoint();
    void undo();
    void flush();

private:
    void locate();
    // Adds a row's bytes to the table's last page with room, or to a new page; returns where.
    RowPointer addRowBytes(std::span<const std::uint8_t> bytes, std::uint16_t flags);
    // Writes the prepared long values that are not kept; `kept[i]` marks those kept.
    void writeLongValues(std::size_t length);
    void checkLength(std::size_t length) const;
    void writeCounters(std::uint32_t rowCount, std::uint32_t lastAutoNumber);
    // Refuses the row when an index cannot take its entry or a unique one has its key.
    void checkIndexes(std::span<const JetField> values, std::optional<RowPointer> self);
    // Adds the row's entry to index `i`, counting a key no entry had before.
    void addEntry(std::size_t i, std::span<const JetField> values, RowPointer row);

    PageStore& store_;
    TableDef def_;
    std::uint32_t rowCount_ = 0;
    std::uint32_t lastAutoNumber_ = 0;
    MapReference owned_;
    MapReference freeSpace_;
    bool located_ = false;
    std::uint32_t current_ = 0;  // the data page new rows go to, 0 for none yet
    RowEncoder encoder_;
    LongValueWriter longValues_;
    TableRows rows_;
    DataPageWriter page_;
    DataPageWriter other_;
    std::vector<std::uint8_t> tdef_;
    std::vector<std::uint8_t> reference_;
    std::vector<char> kept_;
    std::vector<std::vector<std::uint8_t>> oldReferences_;
    std::vector<JetField> merged_;
    // One writer per real index, in the definition's order, and the indexes a write-over
    // changes.
    std::vector<std::unique_ptr<IndexWriter>> indexes_;
    std::vector<char> changed_;
    bool countsChanged_ = false;
    // The old row's values of the indexed columns, kept while the row is written over.
    std::vector<JetField> old_;
    std::vector<std::string> oldTexts_;
    std::vector<std::vector<std::uint8_t>> oldStored_;
    std::vector<char> indexed_;  // per column: whether an index has it
};

}  // namespace kelvane::jet
