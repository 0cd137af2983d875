/*
 * Inserts and updates rows of one table and keeps its indexes, long values, usage maps and
 * counters in step. insert and update prepare the values in the encoder and check length and
 * indexes before anything goes to the store. Then come the long values, whose references the row
 * holds, the row itself, the index entries, which need its identity, and last the counters on the
 * definition page. page_ and other_ are shared page buffers, so a method that loads one loses what
 * it held. def_ is the writer's own copy, and its counts move with those on the page.
 */
#include "TableWriter.h"

#include <algorithm>
#include <cstring>

#include "PageAllocator.h"
#include "ReadError.h"
#include "UsageMapWriter.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

constexpr std::size_t kLongHeader = 12;

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether two values of a column are the same value, as an index key sees it.
bool sameValue(const JetField& a, const JetField& b, int type) {
    const bool aNull = a.kind == JetField::Kind::Null, bNull = b.kind == JetField::Kind::Null;
    if (aNull || bNull) return aNull == bNull;
    switch (type) {
        case JetType::Boolean:
            // A Boolean has no stored bytes, so the default case would find two different ones
            // equal.
            return (a.integer != 0) == (b.integer != 0);
        case JetType::Text:
        case JetType::Memo:
            // The decoded text is compared, since one text can have more than one stored form. A
            // change of case alone counts as a change.
            return a.bytes == b.bytes;
        case JetType::Binary:
        case JetType::Ole:
            return a.bytes == b.bytes;
        default:
            return sameBytes(a.stored, b.stored);
    }
}

}  // namespace

// rows_ refers to def_ and not to `table`, so the row count it sees is the one this writer keeps
// up to date.
TableWriter::TableWriter(PageStore& store, const TableDef& table)
    : store_(store),
      def_(table),
      owned_(MapReference::From(table.ownedMap)),
      freeSpace_(MapReference::From(table.freeSpaceMap)),
      encoder_(def_, store.header().format),
      longValues_(store, def_),
      rows_(store, def_),
      page_(store.layout()),
      other_(store.layout()),
      kept_(table.columns.size()),
      oldReferences_(table.columns.size()),
      merged_(table.columns.size()),
      changed_(table.realIndexes.size()),
      old_(table.columns.size()),
      oldTexts_(table.columns.size()),
      oldStored_(table.columns.size()),
      indexed_(table.columns.size()) {
    // Jet 3 texts are written as Windows-1252 bytes.
    const int codePage = store.header().codePage;
    if (store.layout().jet3 && codePage != 1252 && codePage != 0)
        throw WriteError("the file's texts are in code page " + std::to_string(codePage) +
                         "; Kelvane writes Access 97 files of code page 1252 only");
    // The counters as the definition now holds them, written or not since it was read.
    const Page first = store_.page(def_.page);
    if (first.type() != PageType::TableDefinition)
        first.damaged("table '" + def_.name + "' has no definition there");
    rowCount_ = first.u32(store_.layout().tdefRowCountAt);
    lastAutoNumber_ = first.u32(store_.layout().tdefAutonumberAt);
    def_.rowCount = rowCount_;
    def_.lastAutoNumber = lastAutoNumber_;
    const JetLayout& l = store_.layout();
    for (std::size_t i = 0; i < def_.realIndexes.size(); ++i) {
        // The count lies 4 bytes into the index's block; writeCounters puts it back at the same
        // place.
        def_.realIndexes[i].uniqueEntryCount =
            first.u32(l.tdefBlocksAt + i * l.realIndexCountBlock + 4);
        indexes_.push_back(std::make_unique<IndexWriter>(store_, def_, def_.realIndexes[i]));
        for (const IndexColumn& ic : def_.realIndexes[i].columns)
            for (std::size_t c = 0; c < def_.columns.size(); ++c)
                if (def_.columns[c].number == ic.number) indexed_[c] = 1;
    }
}

TableWriter::~TableWriter() = default;

// This call and the three after it reach the index writers alone. Row pages and the definition
// page go to the store while insert and update run.
void TableWriter::holdIndexPages() {
    for (auto& index : indexes_) index->holdChanges();
}

void TableWriter::savepoint() {
    for (auto& index : indexes_) index->savepoint();
}

void TableWriter::undo() {
    for (auto& index : indexes_) index->undo();
}

void TableWriter::flush() {
    for (auto& index : indexes_) index->flush();
}

// `self` is empty for a new row, which concerns every index. For an update it is the row's
// identity, and only indexes marked in changed_ are looked at, so update must fill changed_ and
// old_ first.
void TableWriter::checkIndexes(std::span<const JetField> values, std::optional<RowPointer> self) {
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
        if (self && !changed_[i]) continue;
        // update will remove this entry later, so a missing one has to stop it before the row is
        // written.
        if (self && !indexes_[i]->holds(old_, *self))
            throw WriteError(indexes_[i]->name() + " is damaged: it has no entry for the row");
        indexes_[i]->check(values);
        if (def_.realIndexes[i].unique() && indexes_[i]->duplicates(values, self))
            throw WriteError(
                "The changes you requested to the table were not successful because they "
                "would create duplicate values in the index, primary key, or relationship. "
                "Change the data in the field or fields that contain duplicate data, remove "
                "the index, or redefine the index to permit duplicate entries and try again. "
                "(" +
                indexes_[i]->name() + ")");
    }
}

void TableWriter::addEntry(std::size_t i, std::span<const JetField> values, RowPointer row) {
    // When add returns true, the index's count of distinct keys goes up. countsChanged_ then makes
    // writeCounters write the definition page even if the row count stays the same, as in an
    // update.
    if (!indexes_[i]->add(values, row)) return;
    ++def_.realIndexes[i].uniqueEntryCount;
    countsChanged_ = true;
}

void TableWriter::locate() {
    if (located_) return;
    // Set even when no page is found: current_ then stays 0, and addRowBytes allocates a page.
    located_ = true;
    // New rows go to the last page of the free-space map that is a data page of the table.
    const UsageMap free = ReadUsageMap(store_, freeSpace_.stored());
    for (auto it = free.pages.rbegin(); it != free.pages.rend(); ++it) {
        const Page p = store_.page(*it);
        // Being in the free-space map is not enough. TableRows finds rows only on data pages of
        // this table that its owned map names, so a row put elsewhere would be lost to it.
        if (p.type() == PageType::Data && p.u32(4) == def_.page &&
            UsageMapContains(store_, owned_.stored(), *it)) {
            current_ = *it;
            return;
        }
    }
}

// Puts a row on the current page or, when it does not fit, on a new one. It loads page_, so a
// caller must load its own page there again afterwards. `flags` is NotHeader for the data of a
// moved row.
RowPointer TableWriter::addRowBytes(std::span<const std::uint8_t> bytes, std::uint16_t flags) {
    locate();
    if (current_ != 0) {
        page_.load(store_.page(current_));
        if (page_.fits(bytes.size())) {
            const unsigned row = page_.add(bytes, flags);
            store_.write(current_, page_.bytes());
            return {current_, static_cast<std::uint8_t>(row)};
        }
        // Too full for this row: the page leaves the map of pages with room.
        RemoveFromUsageMap(store_, freeSpace_, current_);
    }
    const std::uint32_t n = AllocatePage(store_);
    page_.start(n, def_.page);
    const unsigned row = page_.add(bytes, flags);
    // Written before the maps name the page, so that they do not lead to one without content.
    store_.write(n, page_.bytes());
    AddToUsageMap(store_, owned_, n);
    AddToUsageMap(store_, freeSpace_, n);
    current_ = n;
    return {n, static_cast<std::uint8_t>(row)};
}

// Has to run before writeLongValues, which subtracts the length from maxRow and would wrap on a
// longer row.
void TableWriter::checkLength(std::size_t length) const {
    if (length > encoder_.maxRow())
        throw WriteError("a row of table '" + def_.name +
                         "' is too long: " + std::to_string(length) + " bytes, at most " +
                         std::to_string(encoder_.maxRow()));
}

void TableWriter::writeLongValues(std::size_t length) {
    std::size_t room = encoder_.maxRow() - length;
    for (std::size_t i = 0; i < def_.columns.size(); ++i) {
        if (!encoder_.hasLongValue(i) || kept_[i]) continue;
        longValues_.write(def_.columns[i], encoder_.longData(i), room, reference_);
        // The length already counts the 12 header bytes, so only inline data takes room: from 500
        // bytes, a 52-byte reference takes 40 and leaves 460 for the columns after it.
        room -= reference_.size() - kLongHeader;
        encoder_.setLongReference(i, reference_);
    }
}

void TableWriter::writeCounters(std::uint32_t rowCount, std::uint32_t lastAutoNumber) {
    if (rowCount == rowCount_ && lastAutoNumber == lastAutoNumber_ && !countsChanged_) return;
    {
        // Not held past the copy: the store then reuses the page's buffer for the write.
        const Page first = store_.page(def_.page);
        tdef_.assign(first.bytes().begin(), first.bytes().end());
    }
    const JetLayout& l = store_.layout();
    put32(&tdef_[l.tdefRowCountAt], rowCount);
    put32(&tdef_[l.tdefAutonumberAt], lastAutoNumber);
    for (std::size_t i = 0; i < def_.realIndexes.size(); ++i)
        put32(&tdef_[l.tdefBlocksAt + i * l.realIndexCountBlock + 4],
              def_.realIndexes[i].uniqueEntryCount);
    countsChanged_ = false;
    store_.write(def_.page, tdef_);
    // Set after the write, so both counters keep their old values if it throws.
    rowCount_ = def_.rowCount = rowCount;
    lastAutoNumber_ = def_.lastAutoNumber = lastAutoNumber;
}

RowPointer TableWriter::insert(std::span<const JetField> fields) {
    encoder_.prepare(fields, lastAutoNumber_);
    // A new row has no old references, and marks left by an earlier update would make
    // writeLongValues skip a value.
    std::fill(kept_.begin(), kept_.end(), 0);
    const std::size_t length = encoder_.length();
    checkLength(length);
    // Nothing has gone to the store up to here or in the test below, so a refused row leaves no
    // trace.
    checkIndexes(encoder_.values(), std::nullopt);
    // One more row would wrap the 32-bit count to 0.
    if (rowCount_ == 0xFFFFFFFF) throw WriteError("table '" + def_.name + "' is full");

    writeLongValues(length);
    const RowPointer id = addRowBytes(encoder_.encode(), 0);
    for (std::size_t i = 0; i < indexes_.size(); ++i) addEntry(i, encoder_.values(), id);
    // A number below the last one does not lower it: 7 stays 7 after a 3 and becomes 12 after a
    // 12.
    writeCounters(rowCount_ + 1, std::max(lastAutoNumber_, encoder_.autoNumber().value_or(0)));
    return id;
}

// Replaces the row's values under the same identity: a row that moves leaves a pointer in its
// slot, so `id` stays good and indexes whose columns do not change need no new entry.
void TableWriter::update(RowPointer id, std::span<const JetField> fields) {
    if (fields.size() != def_.columns.size())
        throw WriteError("a row of table '" + def_.name + "' came with " +
                         std::to_string(fields.size()) + " values for its " +
                         std::to_string(def_.columns.size()) + " columns");
    const std::span<const JetField> old = rows_.read(id);
    // An AutoNumber column keeps its value unless it is given one.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ColumnDef& c = def_.columns[i];
        merged_[i] = fields[i].kind == JetField::Kind::Null && c.autoNumber() ? old[i] : fields[i];
    }
    encoder_.prepare(merged_, lastAutoNumber_);
    const std::span<const JetField> values = encoder_.values();
    // The indexes whose key changes lose the old entry and take the new one; the old values
    // of their columns are kept for that while the row is written.
    for (std::size_t k = 0; k < def_.realIndexes.size(); ++k) {
        changed_[k] = 0;
        for (const IndexColumn& ic : def_.realIndexes[k].columns)
            for (std::size_t i = 0; i < def_.columns.size(); ++i)
                if (def_.columns[i].number == ic.number &&
                    !sameValue(old[i], values[i], def_.columns[i].type))
                    changed_[k] = 1;
    }
    for (std::size_t i = 0; i < def_.columns.size(); ++i) {
        old_[i] = JetField{};
        if (!indexed_[i]) continue;
        oldTexts_[i].assign(old[i].bytes);
        oldStored_[i].assign(old[i].stored.begin(), old[i].stored.end());
        old_[i] = old[i];
        // The assignment above brought along views into rows_; they are turned to the copies.
        old_[i].bytes = oldTexts_[i];
        old_[i].stored = oldStored_[i];
    }
    checkIndexes(values, id);

    // A long value that does not change keeps its pages; the others are written anew and the
    // old ones freed once the row holds the new ones.
    for (std::size_t i = 0; i < def_.columns.size(); ++i) {
        const auto before = rows_.rowBytes(i);
        // Cleared for every column, as a reference left from an earlier update would be freed
        // again at the end.
        oldReferences_[i].clear();
        kept_[i] = 0;
        const int type = def_.columns[i].type;
        if (type != JetType::Memo && type != JetType::Ole) continue;
        oldReferences_[i].assign(before.begin(), before.end());
        // The stored forms are compared, so a memo with equal text in another form is written
        // anew. A value that becomes null is not kept either, and its old reference goes to `free`
        // below.
        if (encoder_.hasLongValue(i) && old[i].kind != JetField::Kind::Null &&
            sameBytes(old[i].stored, encoder_.longData(i))) {
            encoder_.setLongReference(i, oldReferences_[i]);
            kept_[i] = 1;
        }
    }
    checkLength(encoder_.length());
    writeLongValues(encoder_.length());
    // The row's length with the long values as they are now held, inline ones included.
    const std::size_t length = encoder_.length();
    // other_ is used for the page with the row's header, because addRowBytes needs page_ for
    // itself.
    other_.load(store_.page(id.page));
    const RowExtent header = other_.extent(id.row);
    if (!header.moved()) {
        // The new row fits where the old one lies: it is copied over it, and the slot keeps its
        // place and length.
        if (length <= header.length()) {
            const auto bytes = encoder_.encode(header.length());
            std::memcpy(other_.row(id.row).data(), bytes.data(), bytes.size());
            store_.write(id.page, other_.bytes());
        } else if (other_.replace(id.row, encoder_.encode())) {
            store_.write(id.page, other_.bytes());
        } else {
            // The grown row moves: its data to a page with room, a pointer in its place.
            const RowPointer to = addRowBytes(encoder_.encode(), RowFlag::NotHeader);
            // Loaded again, as addRowBytes may have written to this very page.
            other_.load(store_.page(id.page));
            // The pointer takes 4 bytes, so a shorter row is first grown to that.
            if (other_.extent(id.row).length() < 4) {
                const std::uint8_t none[4] = {};
                if (!other_.replace(id.row, none))
                    throw WriteError("a row of table '" + def_.name + "' cannot move");
            }
            auto at = other_.row(id.row);
            std::fill(at.begin(), at.end(), 0);
            // The row goes in the low byte and the page above it: row 3 on page 18 gives 3 + 18 *
            // 256 = 4611, which RowPointer::From takes apart again.
            put32(at.data(), to.row | (to.page << 8));
            other_.setFlags(id.row, RowFlag::Moved);
            store_.write(id.page, other_.bytes());
        }
    } else {
        const RowPointer target = RowPointer::From(le32(other_.row(id.row).data()));
        page_.load(store_.page(target.page));
        const RowExtent data = page_.extent(target.row);
        if (length <= data.length()) {
            const auto bytes = encoder_.encode(data.length());
            std::memcpy(page_.row(target.row).data(), bytes.data(), bytes.size());
            store_.write(target.page, page_.bytes());
        } else if (page_.replace(target.row, encoder_.encode())) {
            store_.write(target.page, page_.bytes());
        } else {
            const RowPointer to = addRowBytes(encoder_.encode(), RowFlag::NotHeader);
            // The old data row is deleted, its room given back.
            page_.load(store_.page(target.page));
            page_.replace(target.row, {});
            page_.setFlags(target.row, RowFlag::Deleted);
            store_.write(target.page, page_.bytes());
            other_.load(store_.page(id.page));
            // The slot at `id` points straight to the new place, not by way of the old one, as
            // TableRows follows one hop only.
            put32(other_.row(id.row).data(), to.row | (to.page << 8));
            store_.write(id.page, other_.bytes());
        }
    }

    for (std::size_t i = 0; i < def_.columns.size(); ++i)
        if (!kept_[i] && !oldReferences_[i].empty())
            longValues_.free(def_.columns[i], oldReferences_[i]);
    for (std::size_t k = 0; k < indexes_.size(); ++k) {
        if (!changed_[k]) continue;
        indexes_[k]->remove(old_, id);
        addEntry(k, values, id);
    }
    // The row count stays, but addEntry may have raised an index's count, or the row may have been
    // given a higher AutoNumber.
    writeCounters(rowCount_, std::max(lastAutoNumber_, encoder_.autoNumber().value_or(0)));
}

}  // namespace kelvane::jet
