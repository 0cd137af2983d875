#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "PageStore.h"

namespace kelvane::jet {

// The pages of an Access file opened for reading and writing. Pages are read whole, decoded
// when the file encodes them, and kept in a cache; a page written replaces its cached image at
// once and reaches the file (encoded again) when the cache makes room, at flush() or sync(),
// or when the object ends. Pages added by extend() exist from then on, zero-filled.
//
// Throws ReadError when the file cannot be opened or is no Access file Kelvane writes, and
// WriteError when a page cannot be written.
class FilePages : public PageStore {
public:
    explicit FilePages(const std::string& path);
    // Writes what is still cached (a failure then cannot be reported: call sync() first).
    ~FilePages() override;
    FilePages(const FilePages&) = delete;
    FilePages& operator=(const FilePages&) = delete;

    const JetHeader& header() const noexcept override { return header_; }
    const JetLayout& layout() const noexcept override { return layout_; }
    std::uint32_t pageCount() const noexcept override { return pageCount_; }
    Page page(std::uint32_t n) const override;
    void write(std::uint32_t n, std::span<const std::uint8_t> bytes) override;
    std::uint32_t extend() override;

    // Writes every changed page to the file.
    void flush();
    // Writes every changed page and waits until the disk holds them (fdatasync).
    void sync();
    // Cuts the file back to its first `pages` pages, forgetting the changes of the pages cut
    // (a transaction's added pages taken back).
    void truncate(std::uint32_t pages);

private:
    struct Entry {
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        bool dirty = false;
    };
    struct Descriptor;

    std::shared_ptr<std::vector<std::uint8_t>> load(std::uint32_t n) const;
    void makeRoom() const;
    // Writes the pages `run` (cached entries) as pages `first`, `first` + 1, ...
    void writeRun(std::uint32_t first, std::span<const Entry* const> run) const;
    void flushDirty() const;

    std::unique_ptr<Descriptor> fd_;
    JetHeader header_;
    JetLayout layout_;
    std::uint32_t pageCount_ = 0;
    // The pages the file itself holds (pages added and not yet written lie beyond).
    mutable std::uint64_t fileBytes_ = 0;
    mutable std::unordered_map<std::uint32_t, Entry> cache_;
    mutable std::size_t dirty_ = 0;
    // The cache's size at which it next makes room.
    mutable std::size_t limit_ = 0;
    // Scratch for encoding pages on their way out.
    mutable std::vector<std::uint8_t> encoded_;
};

}  // namespace kelvane::jet
