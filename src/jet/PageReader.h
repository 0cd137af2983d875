#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"

namespace kelvane::jet {

// The decoded bytes of one page. Shared with the file's page cache, so a page stays valid for
// as long as it is held, whatever else is read meanwhile. Every read is checked against the
// page's size: a read past it throws ReadError naming the page.
class Page {
public:
    Page() = default;
    Page(std::uint32_t number, std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : number_(number), bytes_(std::move(bytes)) {}

    std::uint32_t number() const noexcept { return number_; }
    std::size_t size() const noexcept { return bytes_ ? bytes_->size() : 0; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return bytes_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
    }
    // The page type, its first byte.
    std::uint8_t type() const { return u8(0); }

    std::uint8_t u8(std::size_t at) const;
    std::uint16_t u16(std::size_t at) const;
    std::uint32_t u24(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;
    // `n` bytes from `at`, checked.
    std::span<const std::uint8_t> slice(std::size_t at, std::size_t n) const;

    // Throws ReadError: "<what>, page N".
    [[noreturn]] void damaged(const std::string& what) const;

private:
    std::uint32_t number_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// The page types (the first byte of a page).
namespace PageType {
enum : std::uint8_t {
    Header = 0x00,
    Data = 0x01,
    TableDefinition = 0x02,
    IndexNode = 0x03,
    IndexLeaf = 0x04,
    UsageBitmap = 0x05,
};
}

// The sizes and offsets that differ between Jet 3 and Jet 4 (and ACE, laid out as Jet 4).
struct JetLayout {
    bool jet3 = false;
    std::uint32_t pageSize = 4096;
    // Data pages: the row count, then the row offset table.
    std::size_t dataRowCountAt = 12;
    // Table definitions.
    std::size_t tdefRowCountAt = 16;
    std::size_t tdefAutonumberAt = 20;
    std::size_t tdefTableTypeAt = 40;
    std::size_t tdefMaxColumnsAt = 41;
    std::size_t tdefVariableColumnsAt = 43;
    std::size_t tdefColumnsAt = 45;
    std::size_t tdefLogicalIndexesAt = 47;
    std::size_t tdefRealIndexesAt = 51;
    std::size_t tdefOwnedMapAt = 55;
    std::size_t tdefFreeMapAt = 59;
    std::size_t tdefBlocksAt = 63;
    std::size_t realIndexCountBlock = 12;
    std::size_t columnBlock = 25;
    std::size_t realIndexBlock = 52;
    std::size_t logicalIndexBlock = 28;
    // Index pages: where the entries start.
    std::size_t indexEntriesAt = 0x1E0;

    static JetLayout For(JetFormat format);
};

// Where the pages of an Access file come from for the reader's classes: the file opened for
// reading (JetFile), or a store open for writing (PageStore) whose pages are read as they now
// are, every change made so far included.
class PageReader {
public:
    virtual ~PageReader() = default;

    virtual const JetHeader& header() const noexcept = 0;
    virtual const JetLayout& layout() const noexcept = 0;
    std::uint32_t pageSize() const noexcept { return layout().pageSize; }
    // Whole pages in the file.
    virtual std::uint32_t pageCount() const noexcept = 0;
    // Page `n`, decoded. Throws ReadError for a page beyond the end or one that cannot be read.
    virtual Page page(std::uint32_t n) const = 0;
};

// The largest number of pages a file of the format may have: Jet 4 files end at 2 GB, Jet 3
// ones at 1 GB, 2^19 pages either way.
inline constexpr std::uint32_t kMaxFilePages = std::uint32_t{1} << 19;

// Encodes or decodes page `n` in place when the file encodes its pages (`encodingKey` not 0;
// the first page is never encoded).
void CodePage(std::uint32_t encodingKey, std::uint32_t n, std::span<std::uint8_t> bytes);

// What a file's first page says of it, with its size in whole pages.
struct FileShape {
    JetHeader header;
    JetLayout layout;
    std::uint32_t pageCount = 0;
};
// Reads the first page through `read(at, out, n)` (false when the file ends first) of a file
// of `size` bytes. Throws ReadError for a file that is no Access file Kelvane reads.
FileShape ReadFileShape(const std::function<bool(std::uint64_t, std::uint8_t*, std::size_t)>& read,
                        std::uint64_t size);

}  // namespace kelvane::jet
