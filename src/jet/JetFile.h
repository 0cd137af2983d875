#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "JetHeader.h"
#include "PageReader.h"

namespace kelvane::jet {

// An Access (Jet 3 or Jet 4) file opened for reading: its first page decoded, every other
// page read on demand, decoded when the file encodes its pages, and bounds checked. The file
// is never written. Throws ReadError.
class JetFile : public PageReader {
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

    const JetHeader& header() const noexcept override { return header_; }
    const JetLayout& layout() const noexcept override { return layout_; }
    // Whole pages in the file; a last partial page does not count.
    std::uint32_t pageCount() const noexcept override { return pageCount_; }

    // Page `n`, decoded. Page 0 comes as stored (its masked region masked); header() holds
    // what it says. Throws ReadError for a page beyond the end of the file or one that
    // cannot be read.
    Page page(std::uint32_t n) const override;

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
