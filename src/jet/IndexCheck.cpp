/*
 * Compares an index with its table by order-independent sums, so that rows seen in page order can
 * be matched with entries seen in key order. add() must have been given the live rows before
 * finish() walks the index and builds the same count and sums from its entries. If they differ, or
 * an exact check is asked for, entryByEntry() walks the index a second time and looks up single
 * rows to name the faults. Once a key cannot be made, encodable_ goes false and stays so, and the
 * comparison rests on counts and row pointers alone.
 */
#include "IndexCheck.h"

#include <algorithm>

#include "IndexPage.h"
#include "ReadError.h"

namespace kelvane::jet {

namespace {

// Faults listed per index before the rest are only counted.
constexpr std::size_t kMaxFaults = 20;

std::uint64_t hashBytes(std::span<const std::uint8_t> bytes) {
    // Each byte is mixed in before the multiplication, so the result depends on the order of the
    // bytes as well as on their values.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    // A final mix, so that sums of hashes of similar entries do not cancel out.
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ull;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44Dull;
    h ^= h >> 33;
    return h;
}

std::uint64_t hashPointer(std::uint32_t page, std::uint8_t slot) {
    // Three bytes of page number, high byte first, and the slot: row 2 of page 0x0123 hashes 00 01
    // 23 02.
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(page >> 16),
                               static_cast<std::uint8_t>(page >> 8),
                               static_cast<std::uint8_t>(page), slot};
    return hashBytes(b);
}

std::string rowText(std::uint32_t page, std::uint8_t slot) {
    return "row " + std::to_string(slot) + " of data page " + std::to_string(page);
}

// A key made only of the null marks of its columns: one byte each.
bool allNullKey(std::span<const std::uint8_t> key, std::size_t columns) {
    // A column with a value takes at least two bytes, its mark and something after it, so a key as
    // long as the column count can hold nothing but marks. Both marks are accepted because
    // ascending columns use 00 and descending ones FF.
    return key.size() == columns && std::all_of(key.begin(), key.end(), [](std::uint8_t b) {
               return b == 0x00 || b == 0xFF;
           });
}

PageSource pagesOf(const PageReader& file, Page& held) {
    // The span handed out stays valid while `held` keeps the page, until the next call.
    return [&file, &held](std::uint32_t n) -> std::span<const std::uint8_t> {
        try {
            held = file.page(n);
        } catch (const ReadError&) {
            // An unreadable page becomes an empty span, so the exception does not unwind through
            // the walk.
            return {};
        }
        return held.bytes();
    };
}

}  // namespace

IndexCheck::IndexCheck(const PageReader& file, const TableDef& table, const RealIndexDef& index,
                       std::string name)
    : file_(file),
      table_(table),
      index_(index),
      name_(std::move(name)),
      keys_(table, index, file.layout().jet3) {
    encodable_ = !keys_.missingColumn();
}

void IndexCheck::add(RowPointer id, std::span<const JetField> fields) {
    // Tested before the ignore-nulls return below, so a row of nulls in a required index is still
    // reported. nullRows_ goes on counting past the listed faults, for the "more rows" line in
    // finish().
    if (index_.required() && keys_.anyNull(fields) && nullRows_++ < kMaxFaults)
        nullFaults_.push_back(name_ + " allows no null, but " + rowText(id.page, id.row) +
                              " has one (" + keys_.valuesText(fields) + ")");
    if (index_.ignoreNulls() && keys_.allNull(fields)) return;
    ++expected_.count;
    expected_.pointers += hashPointer(id.page, id.row);
    if (!encodable_) return;
    // One failed row ends the key comparison for the whole index, since a sum lacking that row's
    // key could not be matched with the index's.
    if (keys_.make(fields, entry_) != KeyFault::None) {
        encodable_ = false;
        return;
    }
    // The key followed by its row pointer is what finish() hashes from the entries as keyAndRow,
    // so both sides must have the same bytes.
    AppendRowPointer(id.page, id.row, entry_);
    expected_.entries += hashBytes(entry_);
}

std::vector<std::string> IndexCheck::finish(TableRows& rows, const RowSet& live,
                                            const UsageMap* owned, bool exact) {
    std::vector<std::string> faults;
    std::size_t notOwned = 0;
    auto ownedPage = [&](std::uint32_t page) {
        if (!owned || owned->contains(page)) return;
        if (notOwned++ < kMaxFaults)
            faults.push_back(name_ + ": its page " + std::to_string(page) +
                             " is not among the pages its map gives it");
    };
    // Moves the collected texts out, so finish() is meant to be called once, and must come before
    // the walk adds its own faults.
    faults = std::move(nullFaults_);
    if (nullRows_ > kMaxFaults)
        faults.push_back(name_ + ": and " + std::to_string(nullRows_ - kMaxFaults) +
                         " more rows with a null");
    Sums found;
    std::vector<std::uint8_t> previousKey;
    bool havePrevious = false;
    std::uint64_t duplicates = 0;
    Page held;
    const IndexWalkResult walk = WalkIndex(
        pagesOf(file_, held), file_.pageCount(), index_.rootPage, table_.page,
        file_.header().format,
        [&](const IndexEntry& e) {
            ++found.count;
            found.entries += hashBytes(e.keyAndRow);
            found.pointers += hashPointer(e.dataPage, e.slot);
            // Comparing with the previous entry is enough because equal keys are neighbours in key
            // order. Keys made of nulls alone may repeat even in a unique index.
            if (index_.unique() && havePrevious && CompareIndexBytes(e.key, previousKey) == 0 &&
                !allNullKey(e.key, index_.columns.size())) {
                if (duplicates++ < kMaxFaults)
                    faults.push_back(name_ +
                                     " is unique, but two entries hold the same key (the "
                                     "second for " +
                                     rowText(e.dataPage, e.slot) + ")");
            }
            previousKey.assign(e.key.begin(), e.key.end());
            havePrevious = true;
        },
        ownedPage);
    for (const std::string& f : walk.faults) faults.push_back(name_ + ": " + f);
    if (duplicates > kMaxFaults)
        faults.push_back(name_ + ": and " + std::to_string(duplicates - kMaxFaults) +
                         " more equal keys");

    // The sums wrap at 64 bits on both sides alike, so overflow does not disturb the comparison.
    const bool same = found.count == expected_.count && found.pointers == expected_.pointers &&
                      (!encodable_ || found.entries == expected_.entries);
    if (!same || exact) {
        auto detail = entryByEntry(rows, live);
        faults.insert(faults.end(), detail.begin(), detail.end());
        // The second walk can find nothing although the sums differ: an index that ignores nulls
        // may hold an entry for an all-null row, which is live and has a matching key but was not
        // counted by add().
        if (!same && detail.empty())
            faults.push_back(name_ + " has " + std::to_string(found.count) +
                             (found.count == 1 ? " entry for " : " entries for ") +
                             std::to_string(expected_.count) +
                             (expected_.count == 1 ? " row" : " rows"));
    }
    return faults;
}

std::vector<std::string> IndexCheck::entryByEntry(TableRows& rows, const RowSet& live) {
    std::vector<std::string> faults;
    std::size_t suppressed = 0;
    auto fault = [&](std::string text) {
        if (faults.size() < kMaxFaults)
            faults.push_back(name_ + ": " + std::move(text));
        else
            ++suppressed;
    };
    RowSet seen(file_.pageCount());
    std::vector<std::uint8_t> key;
    Page held;
    WalkIndex(pagesOf(file_, held), file_.pageCount(), index_.rootPage, table_.page,
              file_.header().format, [&](const IndexEntry& e) {
                  // The early returns give an entry at most one fault, and a row is read only
                  // after its pointer has proved live and new.
                  if (!live.contains(e.dataPage, e.slot)) {
                      fault("an entry points to " + rowText(e.dataPage, e.slot) +
                            ", where the table has no row");
                      return;
                  }
                  if (!seen.insert(e.dataPage, e.slot)) {
                      fault("two entries point to " + rowText(e.dataPage, e.slot));
                      return;
                  }
                  if (!encodable_) return;
                  std::span<const JetField> fields;
                  try {
                      fields = rows.read({e.dataPage, e.slot});
                  } catch (const ReadError& error) {
                      fault("the row of an entry cannot be read: " + std::string(error.what()));
                      return;
                  }
                  // A key that cannot be made gives nothing to compare with, so the entry is
                  // passed over without a fault.
                  if (keys_.make(fields, key) != KeyFault::None) return;
                  if (CompareIndexBytes(key, e.key) != 0)
                      fault("the entry for " + rowText(e.dataPage, e.slot) +
                            " holds another key than its row's values (" +
                            keys_.valuesText(fields) + ") make");
              });
    live.forEach([&](std::uint32_t page, std::uint8_t slot) {
        if (seen.contains(page, slot)) return;
        // A row without an entry is right here when its key columns are all null; if the row
        // cannot be read, that cannot be decided and no fault is given.
        if (index_.ignoreNulls()) {
            try {
                if (keys_.allNull(rows.read({page, slot}))) return;
            } catch (const ReadError&) {
                return;
            }
        }
        fault(rowText(page, slot) + " has no entry");
    });
    if (suppressed > 0)
        faults.push_back(name_ + ": and " + std::to_string(suppressed) + " more faults");
    return faults;
}

}  // namespace kelvane::jet
