#pragma once

#include <array>
#include <cstdint>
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

// An Access (Jet 3 or Jet 4) file opened for reading: its first page decoded, every other
// page read on demand, decoded when the file encodes its pages, and bounds checked. The file
// is never written. Throws ReadError.
class JetFile {
public:
    // `path` must name a regular file.
    explicit JetFile(const std::string& path);
    // The bytes of a whole file (for the fuzz target); they must outlive the object.
    explicit JetFile(std::span<const std::uint8_t> bytes);
    ~JetFile();
    JetFile(JetFile&&) noexcept;
    JetFile& operator=(JetFile&&) noexcept;
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    const JetHeader& header() const noexcept { return header_; }
    const JetLayout& layout() const noexcept { return layout_; }
    std::uint32_t pageSize() const noexcept { return layout_.pageSize; }
    // Whole pages in the file; a last partial page does not count.
    std::uint32_t pageCount() const noexcept { return pageCount_; }

    // Page `n`, decoded. Page 0 comes as stored (its masked region masked); header() holds
    // what it says. Throws ReadError for a page beyond the end of the file or one that
    // cannot be read.
    Page page(std::uint32_t n) const;

private:
    struct Source;
    void open();
    std::shared_ptr<const std::vector<std::uint8_t>> load(std::uint32_t n) const;

    std::unique_ptr<Source> source_;
    JetHeader header_;
    JetLayout layout_;
    std::uint32_t pageCount_ = 0;
    // A small direct-mapped cache: a walk reads its data pages once each, while the catalog,
    // the usage maps and long-value pages come back often.
    static constexpr std::size_t kCacheSlots = 64;
    mutable std::array<std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint8_t>>>,
                       kCacheSlots>
        cache_{};
};

}  // namespace kelvane::jet
