#include "IndexWriter.h"

#include <algorithm>

#include "PageAllocator.h"
#include "ReadError.h"
#include "StoredValue.h"
#include "UsageMapWriter.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

// Deeper than any index of a file of at most 2 GiB can be.
constexpr std::size_t kMaxDepth = 16;
// Decoded pages kept per index. Past it the ones used longest ago are let go, so that the
// root and the pages below it, used by every entry, stay; a leaf let go is decoded again from
// the store when it is next needed. Each page kept costs its decoded entries and the image it
// was checked against, so that the bound keeps the memory of a run flat however large the
// table grows.
constexpr std::size_t kCachePages = 64;
constexpr std::size_t kRowPointerSize = 4;
// Copies of pages' old states kept for use again: a row's save changes a few pages per index.
constexpr std::size_t kSpareCopies = 8;

std::string faultText(KeyFault fault) {
    switch (fault) {
        case KeyFault::UnsupportedType:
            return "one of its columns has a type that cannot be indexed, or was deleted";
        case KeyFault::UnsupportedOrder:
            return "a text column uses a sort order whose keys cannot be made";
        case KeyFault::UnsupportedText:
            return "a text holds a character its sort order does not cover";
        case KeyFault::BadSize:
        case KeyFault::None:
            break;
    }
    return "a value has the wrong size for its type";
}

std::string indexName(const TableDef& table, const RealIndexDef& index) {
    for (const LogicalIndexDef& l : table.indexes)
        if (l.realIndex == index.position)
            return "index '" + l.name + "' of table '" + table.name + "'";
    return "index " + std::to_string(index.position + 1) + " of table '" + table.name + "'";
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return CompareIndexBytes(a, b) == 0;
}

// An intermediate page with two children or more names its last one by the tail alone.
void GiveTail(IndexPageBuffer& page) {
    if (page.leaf() || page.tail != 0 || page.size() < 2) return;
    page.tail = page.child(page.size() - 1);
    page.erase(page.size() - 1);
}

}  // namespace

IndexWriter::IndexWriter(PageStore& store, const TableDef& table, const RealIndexDef& index)
    : store_(store),
      table_(table),
      index_(index),
      format_(store.layout().jet3 ? JetFormat::Jet3 : JetFormat::Jet4),
      name_(indexName(table, index)),
      keys_(table, index, store.layout().jet3) {
    for (const IndexColumn& ic : index.columns) {
        int position = -1;
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].number == ic.number) position = static_cast<int>(i);
        positions_.push_back(position);
    }
    stored_.resize(positions_.size());
}

IndexWriter::~IndexWriter() = default;

void IndexWriter::check(std::span<const JetField> fields) {
    if (index_.required() && keys_.anyNull(fields))
        throw WriteError(name_ + " allows no null, but the row has one (" +
                         keys_.valuesText(fields) + ")");
    if (index_.ignoreNulls() && keys_.allNull(fields)) return;
    makeEntry(fields, {});
}

bool IndexWriter::makeEntry(std::span<const JetField> fields, RowPointer row) {
    if (fields.size() != table_.columns.size())
        throw WriteError("a row for " + name_ + " has " + std::to_string(fields.size()) +
                         " fields, its table " + std::to_string(table_.columns.size()) +
                         " columns");
    if (index_.ignoreNulls() && keys_.allNull(fields)) return false;
    fields_.assign(fields.begin(), fields.end());
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        if (positions_[i] < 0) continue;
        const ColumnDef& column = table_.columns[static_cast<std::size_t>(positions_[i])];
        JetField& f = fields_[static_cast<std::size_t>(positions_[i])];
        const auto size = static_cast<std::size_t>(FixedTypeSize(column.type));
        if (f.kind == JetField::Kind::Null || size == 0 || f.stored.size() == size) continue;
        if (!StoredFixedValue(column, f, stored_[i]))
            throw WriteError("the value of column '" + column.name + "' for " + name_ +
                             " does not fit its type (" + keys_.valuesText(fields) + ")");
        f.stored = stored_[i];
    }
    const KeyFault fault = keys_.make(fields_, entry_);
    if (fault != KeyFault::None)
        throw WriteError("no entry of " + name_ + " can be made for the row: " + faultText(fault));
    // An entry must leave room for two more beside it on an intermediate page, so that a
    // split always yields pages that fit.
    const std::size_t most = IndexPageLayout::For(format_).capacity() / 3 - 8;
    if (entry_.size() + kRowPointerSize > most)
        throw WriteError("the key of " + name_ + " for the row is too long (" +
                         std::to_string(entry_.size()) + " bytes; at most " +
                         std::to_string(most - kRowPointerSize) + ")");
    key_.assign(entry_.begin(), entry_.end());
    AppendRowPointer(row.page, row.row, entry_);
    return true;
}

void IndexWriter::damaged(const std::string& what, std::uint32_t page) const {
    throw WriteError(name_ + " is damaged: " + what + " (page " + std::to_string(page) + ")");
}

IndexPageBuffer& IndexWriter::load(std::uint32_t number) {
    if (number == 0 || number >= store_.pageCount())
        damaged("it refers to a page the file does not have", number);
    auto found = cache_.find(number);
    if (found != cache_.end() && found->second->dirty) {
        // Changed here and not written yet: the store has an older image of it.
        found->second->used = ++uses_;
        return found->second->page;
    }
    Page page;
    try {
        page = store_.page(number);
    } catch (const ReadError& e) {
        damaged(std::string("a page cannot be read: ") + e.what(), number);
    }
    const auto bytes = page.bytes();
    if (found != cache_.end()) {
        Cached& c = *found->second;
        c.used = ++uses_;
        const auto held = c.image.bytes();
        if (held.data() == bytes.data()) return c.page;
        if (std::equal(bytes.begin(), bytes.end(), held.begin(), held.end())) {
            c.image = std::move(page);
            return c.page;
        }
    }
    auto cached = std::make_unique<Cached>();
    std::string why;
    if (!cached->page.decode(bytes, format_, why))
        damaged("a page is no index page: " + why, number);
    if (cached->page.tdefPage != table_.page)
        damaged("a page belongs to the table at page " + std::to_string(cached->page.tdefPage),
                number);
    cached->image = std::move(page);
    cached->used = ++uses_;
    IndexPageBuffer& result = cached->page;
    cache_[number] = std::move(cached);
    return result;
}

IndexPageBuffer& IndexWriter::change(std::uint32_t number) {
    IndexPageBuffer& page = load(number);
    Cached& c = *cache_.find(number)->second;
    keep(number, c);
    if (!c.dirty) {
        c.dirty = true;
        dirty_.push_back(number);
    }
    return page;
}

IndexPageBuffer& IndexWriter::changeToInsert(std::uint32_t number, std::size_t at) {
    IndexPageBuffer& page = load(number);
    Cached& c = *cache_.find(number)->second;
    if (holding_ && c.saved != savepoints_ && c.dirty) {
        c.saved = savepoints_;
        c.undoAt = undo_.size();
        undo_.push_back(Undo{number, nullptr, at});
    } else {
        keep(number, c);
    }
    if (!c.dirty) {
        c.dirty = true;
        dirty_.push_back(number);
    }
    return page;
}

std::unique_ptr<IndexWriter::Cached> IndexWriter::copyOf(const Cached& c) {
    std::unique_ptr<Cached> copy;
    if (spare_.empty()) {
        copy = std::make_unique<Cached>();
    } else {
        copy = std::move(spare_.back());
        spare_.pop_back();
    }
    copy->page = c.page;
    copy->used = c.used;
    copy->dirty = true;
    copy->saved = 0;
    return copy;
}

void IndexWriter::keep(std::uint32_t number, Cached& c) {
    if (!holding_) return;
    if (c.saved == savepoints_) {
        // Changed again since one entry was inserted: the old state is the page without it.
        Undo& u = undo_[c.undoAt];
        if (u.inserted) {
            u.before = copyOf(c);
            u.before->page.erase(*u.inserted);
            u.inserted.reset();
        }
        return;
    }
    c.saved = savepoints_;
    c.undoAt = undo_.size();
    // A page changed here since it was last written has those changes only here.
    undo_.push_back(Undo{number, c.dirty ? copyOf(c) : nullptr, std::nullopt});
}

void IndexWriter::adopt(std::uint32_t number, IndexPageBuffer page) {
    // The image is what the store holds now, so that the page is taken as it is kept here
    // until it is written.
    auto cached = std::make_unique<Cached>();
    cached->page = std::move(page);
    cached->image = store_.page(number);
    cached->used = ++uses_;
    cached->dirty = true;
    if (holding_) {
        // A page new since the savepoint: undone, it is forgotten with its allocation.
        cached->saved = savepoints_;
        cached->undoAt = undo_.size();
        undo_.push_back(Undo{number, nullptr, std::nullopt});
    }
    cache_[number] = std::move(cached);
    dirty_.push_back(number);
}

void IndexWriter::writeOut(std::uint32_t number, Cached& c) {
    c.page.encode(encoded_);
    store_.write(number, encoded_);
    c.image = store_.page(number);
    c.dirty = false;
}

void IndexWriter::flush() {
    for (std::uint32_t number : dirty_) {
        auto found = cache_.find(number);
        if (found == cache_.end() || !found->second->dirty) continue;
        writeOut(number, *found->second);
    }
    dirty_.clear();
}

void IndexWriter::changed() {
    if (holding_) return;
    flush();
    trim();
}

void IndexWriter::savepoint() {
    if (!holding_) return;
    trim();
    // A few copies are kept for the next savepoints, not all those of a save that changed many
    // pages.
    for (Undo& u : undo_)
        if (u.before && spare_.size() < kSpareCopies) spare_.push_back(std::move(u.before));
    undo_.clear();
    ++savepoints_;
}

void IndexWriter::undo() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        if (it->inserted) {
            // Still held: a page leaves the cache only at a savepoint, or taken out of the
            // tree, which keeps a copy first.
            if (auto found = cache_.find(it->page); found != cache_.end())
                found->second->page.erase(*it->inserted);
        } else if (it->before) {
            cache_[it->page] = std::move(it->before);
        } else {
            cache_.erase(it->page);
        }
    }
    undo_.clear();
    ++savepoints_;
    dirty_.clear();
    for (const auto& [number, c] : cache_)
        if (c->dirty) dirty_.push_back(number);
}

void IndexWriter::trim() {
    // Down to half the bound at once, so that the cost of finding the oldest is shared by
    // many entries. A changed page let go is written first.
    if (cache_.size() <= kCachePages) return;
    std::vector<std::uint64_t> uses;
    uses.reserve(cache_.size());
    for (const auto& [number, c] : cache_) uses.push_back(c->used);
    const auto keep = uses.end() - kCachePages / 2;
    std::nth_element(uses.begin(), keep, uses.end());
    const std::uint64_t oldestKept = *keep;
    for (auto& [number, c] : cache_)
        if (c->used < oldestKept && c->dirty) writeOut(number, *c);
    std::erase_if(cache_, [&](const auto& item) { return item.second->used < oldestKept; });
    std::erase_if(dirty_, [&](std::uint32_t number) {
        const auto found = cache_.find(number);
        return found == cache_.end() || !found->second->dirty;
    });
}

std::vector<IndexWriter::Step> IndexWriter::descend(std::span<const std::uint8_t> keyAndRow) {
    std::vector<Step> path;
    std::uint32_t number = index_.rootPage;
    while (true) {
        if (path.size() >= kMaxDepth) damaged("its tree is deeper than any real index", number);
        for (const Step& s : path)
            if (s.page == number) damaged("its tree reaches one page twice", number);
        const IndexPageBuffer& page = load(number);
        if (page.leaf()) {
            path.push_back({number, 0});
            return path;
        }
        std::size_t at = page.lowerBound(keyAndRow);
        std::uint32_t child;
        if (at < page.size()) {
            child = page.child(at);
        } else if (page.tail != 0) {
            child = page.tail;
        } else if (!page.empty()) {
            // No tail: the entry goes to the end of the last child.
            at = page.size() - 1;
            child = page.child(at);
        } else {
            damaged("an intermediate page has no children", number);
        }
        path.push_back({number, at});
        number = child;
    }
}

bool IndexWriter::neighbourKey(std::uint32_t leaf, bool after, std::vector<std::uint8_t>& key) {
    std::uint32_t number = leaf;
    for (std::size_t hops = 0; hops < kMaxDepth * 64; ++hops) {
        const IndexPageBuffer& page = load(number);
        const std::uint32_t next = after ? page.next : page.previous;
        if (next == 0) return false;
        const IndexPageBuffer& other = load(next);
        if (!other.leaf()) damaged("a leaf links to an intermediate page", number);
        if (!other.empty()) {
            const auto k = other.key(after ? 0 : other.size() - 1);
            key.assign(k.begin(), k.end());
            return true;
        }
        number = next;
    }
    return false;
}

bool IndexWriter::duplicates(std::span<const JetField> fields, std::optional<RowPointer> self) {
    if (!index_.unique() || keys_.allNull(fields)) return false;
    if (!makeEntry(fields, {})) return false;
    // key_ with the smallest row pointer comes before every entry of the key.
    const std::vector<std::uint8_t> key = key_;
    std::vector<std::uint8_t> lowest = key;
    AppendRowPointer(0, 0, lowest);
    std::uint32_t number = descend(lowest).back().page;
    std::size_t at = load(number).lowerBound(lowest);
    for (std::size_t hops = 0;; ++hops) {
        const IndexPageBuffer& page = load(number);
        for (; at < page.size(); ++at) {
            if (!sameBytes(page.key(at), key)) return false;
            const auto e = page.keyAndRow(at);
            const std::uint8_t* p = e.data() + e.size() - kRowPointerSize;
            const RowPointer row{static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), p[3]};
            if (!self || !(row == *self)) return true;
        }
        if (page.next == 0 || hops > store_.pageCount()) return false;
        number = page.next;
        at = 0;
    }
}

bool IndexWriter::add(std::span<const JetField> fields, RowPointer row) {
    if (!makeEntry(fields, row)) return false;
    std::vector<Step> path = descend(entry_);
    const std::uint32_t leafNumber = path.back().page;
    IndexPageBuffer& leaf = load(leafNumber);
    const std::size_t at = leaf.lowerBound(entry_);
    if (at < leaf.size() && sameBytes(leaf.keyAndRow(at), entry_))
        damaged("it holds an entry for the row already", leafNumber);

    // Equal keys sit side by side: the key is new when neither neighbour holds it.
    std::vector<std::uint8_t> neighbour;
    bool fresh = true;
    if (at > 0 ? sameBytes(leaf.key(at - 1), key_)
               : neighbourKey(leafNumber, false, neighbour) && sameBytes(neighbour, key_))
        fresh = false;
    IndexPageBuffer& again = load(leafNumber);
    if (fresh && (at < again.size()
                      ? sameBytes(again.key(at), key_)
                      : neighbourKey(leafNumber, true, neighbour) && sameBytes(neighbour, key_)))
        fresh = false;

    IndexPageBuffer& target = changeToInsert(leafNumber, at);
    target.insert(at, entry_);
    if (at + 1 == target.size())
        lastChanged(path, path.size() - 1, std::vector<std::uint8_t>(entry_.begin(), entry_.end()));
    fixOverflow(path, at);
    changed();
    return fresh;
}

bool IndexWriter::holds(std::span<const JetField> fields, RowPointer row) {
    if (!makeEntry(fields, row)) return true;
    const std::uint32_t leafNumber = descend(entry_).back().page;
    const IndexPageBuffer& leaf = load(leafNumber);
    const std::size_t at = leaf.lowerBound(entry_);
    return at < leaf.size() && sameBytes(leaf.keyAndRow(at), entry_);
}

void IndexWriter::remove(std::span<const JetField> fields, RowPointer row) {
    if (!makeEntry(fields, row)) return;
    const std::vector<Step> path = descend(entry_);
    const std::size_t level = path.size() - 1;
    const std::uint32_t leafNumber = path.back().page;
    const IndexPageBuffer& found = load(leafNumber);
    const std::size_t at = found.lowerBound(entry_);
    if (at >= found.size() || !sameBytes(found.keyAndRow(at), entry_))
        throw WriteError(name_ + " has no entry for row " + std::to_string(row.row) +
                         " of data page " + std::to_string(row.page) + " (" +
                         keys_.valuesText(fields) + ")");
    IndexPageBuffer& leaf = change(leafNumber);
    leaf.erase(at);
    if (leaf.empty()) {
        if (level > 0) removePage(path, level);
    } else if (at == leaf.size()) {
        const auto last = leaf.keyAndRow(leaf.size() - 1);
        lastChanged(path, level, std::vector<std::uint8_t>(last.begin(), last.end()));
    }
    changed();
}

// The subtree under path[level] has a new last entry: the parents that list it copy it, up to
// the first parent for which the subtree is not the last child.
void IndexWriter::lastChanged(const std::vector<Step>& path, std::size_t level,
                              std::vector<std::uint8_t> last) {
    while (level > 0) {
        --level;
        const std::size_t at = path[level].child;
        if (at < load(path[level].page).size()) {
            IndexPageBuffer& parent = change(path[level].page);
            parent.setKeyAndRow(at, last);
            if (at + 1 != parent.size() || parent.tail != 0) return;
        }
    }
}

void IndexWriter::fixOverflow(std::vector<Step>& path, std::optional<std::size_t> inserted) {
    for (std::size_t level = path.size(); level-- > 0;) {
        if (load(path[level].page).fits()) {
            inserted.reset();
            continue;
        }
        if (level == 0)
            growRoot(path, inserted);
        else
            split(path, level, inserted);
        inserted.reset();
    }
}

// Moves the front part of path[level]'s page to a new page linked before it, and lists the
// new page in the parent.
void IndexWriter::split(std::vector<Step>& path, std::size_t level,
                        std::optional<std::size_t> inserted) {
    const std::uint32_t number = path[level].page;
    const auto cut = load(number).splitPoint(inserted);
    if (!cut) damaged("a page's entries cannot be split into two that fit", number);
    const std::uint32_t fresh = allocate();
    IndexPageBuffer& page = change(number);
    IndexPageBuffer front = page.takeFront(*cut);
    front.previous = page.previous;
    front.next = number;
    const std::uint32_t before = page.previous;
    page.previous = fresh;
    // The front's last entry, which its parent lists: on an intermediate page the last
    // listed child's, which is the last entry under it.
    const auto lastSpan = front.keyAndRow(front.size() - 1);
    const std::vector<std::uint8_t> last(lastSpan.begin(), lastSpan.end());
    GiveTail(front);
    GiveTail(page);

    adopt(fresh, std::move(front));
    if (before != 0) {
        IndexPageBuffer& previous = change(before);
        previous.next = fresh;
    }

    IndexPageBuffer& parent = change(path[level - 1].page);
    const std::size_t at = path[level - 1].child;
    parent.insert(at, IndexPageBuffer::NodeEntry(last, fresh));
    path[level - 1].child = at + 1;
}

// The root keeps its page number: its entries move to a new page below it, which is split.
void IndexWriter::growRoot(std::vector<Step>& path, std::optional<std::size_t> inserted) {
    const std::uint32_t root = path[0].page;
    const std::uint32_t fresh = allocate();
    IndexPageBuffer& page = change(root);
    IndexPageBuffer moved = page.takeFront(page.size());
    moved.tail = page.tail;
    moved.previous = 0;
    moved.next = 0;
    adopt(fresh, std::move(moved));
    IndexPageBuffer& emptied = change(root);
    emptied.reset(false);
    emptied.previous = 0;
    emptied.next = 0;
    emptied.tail = fresh;
    const std::size_t rootChild = path[0].child;
    path[0] = {root, 0};
    path.insert(path.begin() + 1, Step{fresh, rootChild});
    split(path, 1, inserted);
}

// The page at path[level] is empty: it leaves the tree, its level's links and the index.
void IndexWriter::removePage(const std::vector<Step>& path, std::size_t level) {
    const std::uint32_t number = path[level].page;
    {
        const IndexPageBuffer& page = load(number);
        const std::uint32_t before = page.previous;
        const std::uint32_t after = page.next;
        if (before != 0) change(before).next = after;
        if (after != 0) change(after).previous = before;
    }
    // Its state kept for undo() before it leaves the cache.
    if (auto found = cache_.find(number); found != cache_.end()) keep(number, *found->second);
    dirty_.erase(std::remove(dirty_.begin(), dirty_.end(), number), dirty_.end());
    cache_.erase(number);
    release(number);

    const std::uint32_t parentNumber = path[level - 1].page;
    IndexPageBuffer& parent = change(parentNumber);
    const std::size_t at = path[level - 1].child;
    bool wasLast;
    if (at < parent.size()) {
        wasLast = at + 1 == parent.size() && parent.tail == 0;
        parent.erase(at);
    } else {
        parent.tail = 0;
        wasLast = true;
    }
    if (parent.empty() && parent.tail == 0) {
        if (level - 1 == 0) {
            parent.reset(true);  // an index with no entries left has an empty leaf root
            return;
        }
        removePage(path, level - 1);
        return;
    }
    std::vector<std::uint8_t> last;
    if (wasLast) {
        const auto l = parent.keyAndRow(parent.size() - 1);
        last.assign(l.begin(), l.end());
    }
    if (parent.tail != 0 && parent.empty()) {
        // One child left: it is listed, not the tail.
        const std::uint32_t only = parent.tail;
        const std::vector<std::uint8_t> onlyLast = subtreeLast(only);
        IndexPageBuffer& p = change(parentNumber);
        p.tail = 0;
        p.insert(0, IndexPageBuffer::NodeEntry(onlyLast, only));
    } else {
        GiveTail(change(parentNumber));
    }
    if (wasLast) lastChanged(path, level - 1, std::move(last));
}

std::vector<std::uint8_t> IndexWriter::subtreeLast(std::uint32_t number) {
    for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
        const IndexPageBuffer& page = load(number);
        if (page.leaf() || page.tail == 0) {
            if (page.empty()) damaged("a page under an intermediate page is empty", number);
            const auto last = page.keyAndRow(page.size() - 1);
            return {last.begin(), last.end()};
        }
        number = page.tail;
    }
    damaged("its tree is deeper than any real index", number);
}

std::uint32_t IndexWriter::allocate() {
    const std::uint32_t number = AllocatePage(store_);
    AddToUsageMap(store_, MapReference::From(index_.ownedMap), number);
    return number;
}

void IndexWriter::release(std::uint32_t number) {
    RemoveFromUsageMap(store_, MapReference::From(index_.ownedMap), number);
    FreePage(store_, number);
}

}  // namespace kelvane::jet
