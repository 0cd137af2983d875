/*
 * Takes Jet index pages apart and checks the tree they form. The parser rebuilds a page's entries
 * from an end-marking bitmap and a shared prefix, copying them into its own buffer. The walk
 * starts at the root, goes depth first through each node's entries and then its tail child, and
 * carries the last leaf and last entry along, so that neighbouring leaves can be checked against
 * each other. Each subtree hands its last entry up to be compared with the parent's copy. Damage
 * is collected as text while the walk goes on with whatever can still be read.
 */
#include "IndexPage.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelvane::jet {

namespace {

constexpr std::uint8_t kNodePage = 0x03;
constexpr std::uint8_t kLeafPage = 0x04;

// Data page (3 bytes) and slot (1) after the key; a node entry adds its child (4).
constexpr std::size_t kRowPointerSize = 4;
constexpr std::size_t kChildSize = 4;

// Deeper than any index of a file of at most 2 GiB can be.
constexpr int kMaxDepth = 16;
// Faults listed per index before the rest are only counted.
constexpr std::size_t kMaxFaults = 20;

using Layout = IndexPageLayout;

// In both layouts the bitmap ends exactly where the entries start (Jet 3: 22 + 226 = 248 = 0xF8).
// It has a few more bits than there are entry bytes: 1808 bits against 2048 - 248 = 1800 bytes in
// Jet 3, so a set bit can still lie past the page and has to be range-checked.
constexpr Layout kJet3{2048, 8, 12, 16, 20, 1, 21, 22, 226, 0xF8};
constexpr Layout kJet4{4096, 12, 16, 20, 24, 2, 26, 27, 453, 0x1E0};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
// The top byte is widened before the shift because a value of 0x80 or more moved up 24 places does
// not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Row pointers and child numbers are stored high byte first, unlike the page header. That is what
// lets a plain byte comparison of key and row order equal keys by data page and then by slot.
std::uint32_t be24(const std::uint8_t* p) { return p[0] << 16 | p[1] << 8 | p[2]; }
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::string onPage(const std::string& what, std::uint32_t page) {
    return what + " (page " + std::to_string(page) + ")";
}

}  // namespace

// Every format other than Jet 3 gets the Jet 4 layout, the same choice parse makes. The reference
// is to a constant that lives as long as the program.
const IndexPageLayout& IndexPageLayout::For(JetFormat format) noexcept {
    return format == JetFormat::Jet3 ? kJet3 : kJet4;
}

// Only the sign of memcmp means anything, so it is reduced to -1 or 1. Empty spans skip the call
// because their data pointer may be null. Examples: 7F 01 sorts before 80 on the first byte, and
// 7F sorts before 7F 01 because it is shorter.
int CompareIndexBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t common = std::min(a.size(), b.size());
    if (common > 0) {
        const int c = std::memcmp(a.data(), b.data(), common);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Works in two passes: first every entry is written out in full into buffer_, then the spans are
// taken. A failed parse leaves entries_ empty, but header fields read before the failure keep the
// new page's values, so they mean something only after a true return.
bool IndexPage::parse(std::span<const std::uint8_t> bytes, JetFormat format, std::string& fault) {
    const Layout& l = format == JetFormat::Jet3 ? kJet3 : kJet4;
    entries_.clear();
    buffer_.clear();
    if (bytes.size() != l.pageSize) {
        fault = "the page has the wrong size";
        return false;
    }
    const std::uint8_t* p = bytes.data();
    if (p[0] != kNodePage && p[0] != kLeafPage) {
        fault = "it is no index page";
        return false;
    }
    leaf_ = p[0] == kLeafPage;
    freeSpace_ = static_cast<std::uint16_t>(le16(p + 2));
    tdefPage_ = le32(p + 4);
    previous_ = le32(p + l.previous);
    next_ = le32(p + l.next);
    tail_ = le32(p + l.tail);
    prefix_ = l.prefixSize == 1 ? p[l.prefix] : le16(p + l.prefix);

    // Each set bit of the bitmap closes an entry that many bytes after the entries' start.
    const std::size_t capacity = l.pageSize - l.entries;
    std::vector<std::size_t> ends;
    for (std::size_t bit = 0; bit < l.bitmapSize * 8; ++bit) {
        if (!(p[l.bitmap + bit / 8] & (1u << (bit % 8)))) continue;
        // Bit 0 would close an entry of no bytes, and a bit above the capacity would make the copy
        // below read past the page. Bits are scanned upwards, so `ends` is in rising order.
        if (bit == 0 || bit > capacity) {
            fault = "its entry bitmap marks an entry end outside the page";
            return false;
        }
        ends.push_back(bit);
    }
    // Entries are packed from the start of the area, so all that follows the last end is free:
    // with a last end at 500, a Jet 3 page has 1800 - 500 = 1300 bytes left. A page without
    // entries has the whole capacity free.
    expectedFreeSpace_ = static_cast<std::uint32_t>(capacity - (ends.empty() ? 0 : ends.back()));

    const std::size_t pointer = kRowPointerSize + (leaf_ ? 0 : kChildSize);
    // The prefix is stored once, as the opening bytes of the first entry, so it cannot be longer
    // than that entry. This check also keeps the prefix copies below inside the page.
    if (!ends.empty() && prefix_ > ends.front()) {
        fault = "its shared prefix is longer than its first entry";
        return false;
    }
    const std::uint8_t* first = p + l.entries;
    buffer_.reserve(ends.size() * prefix_ + (ends.empty() ? 0 : ends.back()));
    std::vector<std::size_t> starts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        starts.push_back(buffer_.size());
        // Later entries are stored without the prefix. With ends at 10 and 18 and a prefix of 4,
        // the first entry is bytes 0 to 9, and the second is bytes 0 to 3 followed by bytes 10 to
        // 17, 12 bytes in all.
        if (i > 0) buffer_.insert(buffer_.end(), first, first + prefix_);
        buffer_.insert(buffer_.end(), first + begin, first + ends[i]);
        begin = ends[i];
        // At least one key byte must come before the pointers, so the minimum is 5 bytes on a leaf
        // and 9 on a node. Without this the key size computed below would wrap around.
        if (buffer_.size() - starts.back() < pointer + 1) {
            fault = "entry " + std::to_string(i + 1) + " is too short for a key and a row";
            buffer_.clear();
            return false;
        }
    }
    // Spans are taken only now that buffer_ has stopped growing, since a reallocation would leave
    // them dangling. A 12-byte leaf entry splits into 8 key bytes, 3 of data page and 1 of slot;
    // on a node the same length holds a 4-byte key, the 4-byte row pointer and the 4-byte child.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : buffer_.size();
        const std::uint8_t* e = buffer_.data() + starts[i];
        const std::size_t size = end - starts[i];
        const std::size_t keySize = size - pointer;
        IndexEntry entry;
        entry.key = {e, keySize};
        entry.keyAndRow = {e, keySize + kRowPointerSize};
        entry.dataPage = be24(e + keySize);
        entry.slot = e[keySize + 3];
        if (!leaf_) entry.child = be32(e + keySize + kRowPointerSize);
        entries_.push_back(entry);
    }
    return true;
}

namespace {

// The state of one walk over one index. It serves a single visit of the root followed by finish,
// and it holds references to the caller's functions, which must outlive it.
class Walk {
public:
    Walk(const PageSource& pages, std::uint32_t pageCount, std::uint32_t tdefPage, JetFormat format,
         const std::function<void(const IndexEntry&)>& entry,
         const std::function<void(std::uint32_t)>& page)
        : pages_(pages),
          pageCount_(pageCount),
          tdefPage_(tdefPage),
          format_(format),
          entry_(entry),
          page_(page),
          visited_(pageCount, false),
          levels_(kMaxDepth) {}

    // Visits the subtree under `number`; returns the last entry (key and row) it holds.
    std::optional<std::vector<std::uint8_t>> visit(std::uint32_t number, int depth) {
        // The root is at depth 0, so the deepest level allowed is 15. The check also keeps the
        // index into levels_ within its kMaxDepth elements.
        if (depth >= kMaxDepth) {
            fault(onPage("the index tree is deeper than any real index", number));
            return std::nullopt;
        }
        if (number == 0 || number >= pageCount_) {
            fault("the index refers to page " + std::to_string(number) +
                  ", which the file does not have");
            return std::nullopt;
        }
        // Stops cycles as well as shared children: a node that names itself or an ancestor as a
        // child ends here instead of recursing. The range check above has to come first, as
        // visited_ has one element per page of the file.
        if (visited_[number]) {
            fault(onPage("the index reaches one page twice", number));
            return std::nullopt;
        }
        // Marked, counted and reported before it is read, so a page that turns out to be
        // unreadable is still among the pages reached.
        visited_[number] = true;
        ++result_.pages;
        if (page_) page_(number);
        const auto bytes = pages_(number);
        // One page object per depth: parsing a child fills the next level's object and leaves the
        // parent's entries intact.
        IndexPage& page = levels_[depth];
        std::string why;
        if (bytes.empty() || !page.parse(bytes, format_, why)) {
            fault(onPage("an index page cannot be read: " + (bytes.empty() ? "it is missing" : why),
                         number));
            return std::nullopt;
        }
        // A wrong owner or free-space count is recorded without ending the visit, because the
        // entries were parsed and can still be walked.
        if (page.tdefPage() != tdefPage_)
            fault(onPage(
                "an index page belongs to the table at page " + std::to_string(page.tdefPage()),
                number));
        if (page.freeSpace() != page.expectedFreeSpace())
            fault(onPage("an index page's free-space count is " + std::to_string(page.freeSpace()) +
                             ", its entries leave " + std::to_string(page.expectedFreeSpace()),
                         number));
        return page.leaf() ? visitLeaf(number, page) : visitNode(number, page, depth);
    }

    // To be called once, after the walk: it moves the result out. Only now is it known which leaf
    // was the last, and that leaf must have no next link.
    IndexWalkResult finish() {
        if (lastLeaf_ != 0 && lastLeafNext_ != 0)
            fault(onPage("the last leaf reached from the root links on to page " +
                             std::to_string(lastLeafNext_) +
                             ", whose entries the root does not reach",
                         lastLeaf_));
        if (suppressed_ > 0)
            result_.faults.push_back("and " + std::to_string(suppressed_) +
                                     " more faults in this index");
        return std::move(result_);
    }

private:
    std::optional<std::vector<std::uint8_t>> visitLeaf(std::uint32_t number,
                                                       const IndexPage& page) {
        // Zero can stand for "no leaf yet" because visit turns page 0 away.
        if (lastLeaf_ == 0) {
            if (page.previous() != 0)
                fault(onPage("the first leaf links back to page " + std::to_string(page.previous()),
                             number));
        } else {
            // Both directions of the chain are checked against the order in which the tree reaches
            // the leaves. A leaf that could not be read never becomes lastLeaf_, so the leaf after
            // it is reported here too.
            if (lastLeafNext_ != number)
                fault(onPage("the leaf before it links on to page " +
                                 std::to_string(lastLeafNext_) + " instead",
                             number));
            if (page.previous() != lastLeaf_)
                fault(onPage("a leaf links back to page " + std::to_string(page.previous()) +
                                 " instead of " + std::to_string(lastLeaf_),
                             number));
        }
        lastLeaf_ = number;
        lastLeafNext_ = page.next();
        for (const IndexEntry& e : page.entries()) {
            // Equality is a fault as well: equal keys are fine in different rows, but the same key
            // and row may not occur twice. last_ carries over from the previous leaf, so order is
            // checked across pages too.
            if (haveLast_ && CompareIndexBytes(e.keyAndRow, last_) <= 0)
                fault(onPage("an index entry is out of order (entry for data page " +
                                 std::to_string(e.dataPage) + " row " + std::to_string(e.slot) +
                                 ")",
                             number));
            // Taken over even when the entry was out of order, so one misplaced entry is not
            // reported again for each that follows. In 5, 9, 7, 8 only the 7 is reported.
            last_.assign(e.keyAndRow.begin(), e.keyAndRow.end());
            haveLast_ = true;
            ++result_.entries;
            entry_(e);
        }
        // An empty leaf has no last entry of its own; last_ would still hold one from an earlier
        // leaf, and the parent would compare against that.
        if (page.entries().empty()) return std::nullopt;
        return last_;
    }

    std::optional<std::vector<std::uint8_t>> visitNode(std::uint32_t number, const IndexPage& page,
                                                       int depth) {
        // A node with no entries but with a tail is accepted: its one child is the tail.
        if (page.entries().empty() && page.tail() == 0) {
            fault(onPage("an intermediate index page has no children", number));
            return std::nullopt;
        }
        std::optional<std::vector<std::uint8_t>> last;
        // The children are visited from this page's own entries: copy what is needed, since
        // the page object is reused when the walk comes back to this depth.
        struct Child {
            std::uint32_t page;
            std::vector<std::uint8_t> keyAndRow;
        };
        std::vector<Child> children;
        for (const IndexEntry& e : page.entries())
            children.push_back({e.child, {e.keyAndRow.begin(), e.keyAndRow.end()}});
        const std::uint32_t tail = page.tail();
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0 && CompareIndexBytes(children[i].keyAndRow, children[i - 1].keyAndRow) <= 0)
                fault(onPage("the entries of an intermediate index page are out of order", number));
            const auto childLast = visit(children[i].page, depth + 1);
            // No value means the child was unreadable or had no last entry to give, so there is
            // nothing to compare.
            if (childLast && *childLast != children[i].keyAndRow)
                fault(onPage("an intermediate index page's entry for page " +
                                 std::to_string(children[i].page) +
                                 " differs from that page's last entry",
                             number));
            last = children[i].keyAndRow;
        }
        // The tail covers the keys after the last entry, so it is visited last to keep leaf order.
        // No entry describes it, hence no comparison here; its last entry becomes this node's and
        // is checked one level up.
        if (tail != 0) {
            if (auto tailLast = visit(tail, depth + 1)) last = std::move(tailLast);
        }
        return last;
    }

    // Past kMaxFaults only the count grows, and finish turns it into one closing line: 25 faults
    // give 20 texts and "and 5 more faults in this index".
    void fault(std::string text) {
        if (result_.faults.size() < kMaxFaults)
            result_.faults.push_back(std::move(text));
        else
            ++suppressed_;
    }

    const PageSource& pages_;
    std::uint32_t pageCount_;
    std::uint32_t tdefPage_;
    JetFormat format_;
    const std::function<void(const IndexEntry&)>& entry_;
    const std::function<void(std::uint32_t)>& page_;
    std::vector<bool> visited_;
    std::vector<IndexPage> levels_;
    IndexWalkResult result_;
    std::size_t suppressed_ = 0;
    std::uint32_t lastLeaf_ = 0;
    std::uint32_t lastLeafNext_ = 0;
    std::vector<std::uint8_t> last_;
    bool haveLast_ = false;
};

}  // namespace

// The root's last entry is dropped, as no parent holds a copy to compare it with. `entry` is
// called without a test and must hold a function, whereas `page` may be empty.
IndexWalkResult WalkIndex(const PageSource& pages, std::uint32_t pageCount, std::uint32_t root,
                          std::uint32_t tdefPage, JetFormat format,
                          const std::function<void(const IndexEntry&)>& entry,
                          const std::function<void(std::uint32_t)>& page) {
    Walk walk(pages, pageCount, tdefPage, format, entry, page);
    walk.visit(root, 0);
    return walk.finish();
}

}  // namespace kelvane::jet
