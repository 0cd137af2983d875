#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "IndexPageBuffer.h"
#include "PageStore.h"
#include "RowIndexKey.h"
#include "TableDef.h"
#include "TableRows.h"

namespace kelvane::jet {

// Keeps one real index of a table exact as its rows are added and written over: each row's
// entry inserted or removed at its place in the tree, leaf and intermediate pages split when
// they overflow (the split carried up, the root grown in place), emptied pages taken out and
// freed, the page links, the parents' entries, and the index's map of owned pages kept.
//
// Fields come in the order of TableDef::columns, as TableRows gives them or as a writer has
// them: a fixed-size value's key is made from its `stored` bytes when they are given, from
// the value itself (StoredFixedValue) when they are not. Pages are
// read from the store as they now are; the ones on recent paths are kept decoded, and checked
// against the store before each use, so that a page put back under the writer is read again.
//
// A page changed is written to the store at the end of each add() or remove(), unless the
// writer holds its changes (holdChanges()): then a changed page stays decoded, and is encoded
// and written once, by flush() or when the cache lets it go at the next savepoint(), however
// many entries it took in between. The owner must then flush() before anything else reads the
// index's pages from the store (a commit, a check).
class IndexWriter {
public:
    // All three outlive the writer.
    IndexWriter(PageStore& store, const TableDef& table, const RealIndexDef& index);
    ~IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    // Throws WriteError, with the reason, when the row's entry cannot be made: a null where
    // the index allows none, a value the key cannot encode, a key too long for a page.
    void check(std::span<const JetField> fields);

    // Whether the row's key is already in a unique index (an entry of `self` not counted);
    // always false for an index that is not unique and for a key of nulls only.
    bool duplicates(std::span<const JetField> fields, std::optional<RowPointer> self);

    // Adds the row's entry at its place (none when the index ignores nulls and the key is all
    // null); true when no entry had its key before (for the unique-entry count). Throws
    // WriteError as check() does, and when the index is damaged or a page cannot be written.
    bool add(std::span<const JetField> fields, RowPointer row);

    // Whether the index holds the row's entry (true too when the index has none for such a
    // row: nulls only where they are ignored).
    bool holds(std::span<const JetField> fields, RowPointer row);

    // Removes the row's entry (the fields as the row held them when the entry was made).
    // Throws WriteError when the index has no such entry.
    void remove(std::span<const JetField> fields, RowPointer row);

    // The index's name for messages: "index 'PrimaryKey' of table 'Orders'".
    const std::string& name() const noexcept { return name_; }

    // From now on changed pages are kept here until flush() or savepoint().
    void holdChanges() noexcept { holding_ = true; }
    // Writes every changed page held to the store. Throws WriteError when one cannot be.
    void flush();
    // Where undo() goes back to. The pages the cache lets go are written to the store here,
    // so that between two savepoints the writer writes no page of its own.
    void savepoint();
    // Puts the pages held back as they were at the last savepoint(); those the writer had
    // not changed before it are forgotten, to be read from the store again (which the store's
    // own undo has put back by then).
    void undo();

private:
    struct Cached {
        IndexPageBuffer page;
        // The page as last read or written. A page held keeps its bytes, so while the store
        // hands out this very buffer the page has not changed.
        Page image;
        // When it was last used, for letting go of the pages used longest ago.
        std::uint64_t used = 0;
        // Changed since it was last written to the store.
        bool dirty = false;
        // The savepoint since which its old state is kept for undo(), and where in undo_.
        std::uint64_t saved = 0;
        std::size_t undoAt = 0;
    };
    // A page's state at the last savepoint: null when the store holds it (or it is new).
    // A page whose only change since is one entry inserted keeps no copy: undone, the entry
    // at `inserted` is taken out again.
    struct Undo {
        std::uint32_t page;
        std::unique_ptr<Cached> before;
        std::optional<std::size_t> inserted;
    };
    // One page on the way from the root down, and which child was taken: an entry's
    // position, or the entry count for the tail.
    struct Step {
        std::uint32_t page;
        std::size_t child;
    };

    // The row's entry (key and row pointer) in entry_; false when the index has none for it.
    bool makeEntry(std::span<const JetField> fields, RowPointer row);
    IndexPageBuffer& load(std::uint32_t number);
    // The page, to be changed: marked to be written, its old state kept for undo().
    IndexPageBuffer& change(std::uint32_t number);
    // Takes a new page into the cache, to be written with the others.
    void adopt(std::uint32_t number, IndexPageBuffer page);
    // The page, to take one entry at `at`: as change(), its old state kept more cheaply.
    IndexPageBuffer& changeToInsert(std::uint32_t number, std::size_t at);
    // Keeps the page's state in the undo log before it changes.
    void keep(std::uint32_t number, Cached& c);
    std::unique_ptr<Cached> copyOf(const Cached& c);
    void writeOut(std::uint32_t number, Cached& c);
    // The end of an add() or remove(): the pages written unless they are held.
    void changed();
    // Keeps the cache within its bound.
    void trim();
    std::vector<Step> descend(std::span<const std::uint8_t> keyAndRow);
    // The page after (or before) leaf `number`'s edge: its first (last) key, when there is one.
    bool neighbourKey(std::uint32_t leaf, bool after, std::vector<std::uint8_t>& key);
    void lastChanged(const std::vector<Step>& path, std::size_t level,
                     std::vector<std::uint8_t> last);
    void fixOverflow(std::vector<Step>& path, std::optional<std::size_t> inserted);
    void split(std::vector<Step>& path, std::size_t level, std::optional<std::size_t> inserted);
    void growRoot(std::vector<Step>& path, std::optional<std::size_t> inserted);
    void removePage(const std::vector<Step>& path, std::size_t level);
    std::vector<std::uint8_t> subtreeLast(std::uint32_t number);
    std::uint32_t allocate();
    void release(std::uint32_t number);
    [[noreturn]] void damaged(const std::string& what, std::uint32_t page) const;

    PageStore& store_;
    const TableDef& table_;
    const RealIndexDef& index_;
    JetFormat format_;
    std::string name_;
    RowIndexKey keys_;
    // The index's columns in TableDef::columns, and the stored bytes made for fixed ones.
    std::vector<int> positions_;
    std::vector<JetField> fields_;
    std::vector<std::vector<std::uint8_t>> stored_;
    std::vector<std::uint8_t> entry_;
    std::vector<std::uint8_t> key_;
    std::unordered_map<std::uint32_t, std::unique_ptr<Cached>> cache_;
    std::uint64_t uses_ = 0;
    std::vector<std::uint32_t> dirty_;
    std::vector<std::uint8_t> encoded_;
    bool holding_ = false;
    // Counts the savepoints; a page's `saved` equal to it has its old state in undo_.
    std::uint64_t savepoints_ = 1;
    std::vector<Undo> undo_;
    // Buffers of old states no longer needed, used again for the next ones.
    std::vector<std::unique_ptr<Cached>> spare_;
};

}  // namespace kelvane::jet
