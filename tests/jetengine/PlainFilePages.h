/*
 * Gives the journal tests a page store over an ordinary file, with a write failure that can be set
 * to come at a chosen point. The constructor opens the file, reads the page size from its header
 * and counts its pages; page, write and extend then go straight to the file at the offset off
 * works out. Nothing is cached and nothing is flushed until sync is called. The page count is kept
 * in memory, and only extend moves it.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet/JetHeader.h"
#include "jet/PageStore.h"
#include "jet/ReadError.h"
#include "jet/WriteError.h"

namespace kelvane::test {

// The pages of a real Access file whose pages are stored as they are, read and written with
// pread and pwrite: the store a journal test puts under JournaledPages. `failAfter` makes the
// write after that many writes fail, as a full disk would.
class PlainFilePages : public jet::PageStore {
public:
    explicit PlainFilePages(const std::string& path, int failAfter = -1)
        : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)), failAfter_(failAfter) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        std::vector<std::uint8_t> first(4096);
        if (::pread(fd_, first.data(), first.size(), 0) < 0x100)
            throw std::runtime_error("cannot read " + path);
        header_ = *jet::ParseJetHeader(first);
        layout_ = jet::JetLayout::For(header_.format);
        // A trailing part of a page is not counted: with pages of 4096 bytes, a file of 10000
        // bytes has 2.
        pages_ = static_cast<std::uint32_t>(::lseek(fd_, 0, SEEK_END) / layout_.pageSize);
    }
    ~PlainFilePages() override { ::close(fd_); }

    const jet::JetHeader& header() const noexcept override { return header_; }
    const jet::JetLayout& layout() const noexcept override { return layout_; }
    std::uint32_t pageCount() const noexcept override { return pages_; }
    jet::Page page(std::uint32_t n) const override {
        if (n >= pages_) throw jet::ReadError("no page " + std::to_string(n));
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(pageSize());
        if (::pread(fd_, bytes->data(), bytes->size(), off(n)) != static_cast<ssize_t>(pageSize()))
            throw jet::ReadError("cannot read page " + std::to_string(n));
        return jet::Page(n, std::move(bytes));
    }
    void write(std::uint32_t n, std::span<const std::uint8_t> bytes) override {
        // With failAfter 2 the writes numbered 0 and 1 pass and the third throws, as does every
        // later one. Pages added by extend are not counted.
        if (failAfter_ >= 0 && writes_++ >= failAfter_)
            throw jet::WriteError("no space left on device");
        if (::pwrite(fd_, bytes.data(), bytes.size(), off(n)) != static_cast<ssize_t>(bytes.size()))
            throw jet::WriteError("cannot write page " + std::to_string(n));
    }
    std::uint32_t extend() override {
        const std::vector<std::uint8_t> zero(pageSize(), 0);
        if (::pwrite(fd_, zero.data(), zero.size(), off(pages_)) !=
            static_cast<ssize_t>(zero.size()))
            throw jet::WriteError("cannot add a page");
        return pages_++;
    }
    void sync() {
        if (::fdatasync(fd_) != 0) throw jet::WriteError("cannot sync");
    }

private:
    // Widened before multiplying, so the product is worked out in off_t.
    off_t off(std::uint32_t n) const { return static_cast<off_t>(n) * pageSize(); }
    int fd_;
    int failAfter_;
    int writes_ = 0;
    jet::JetHeader header_;
    jet::JetLayout layout_;
    std::uint32_t pages_ = 0;
};

}  // namespace kelvane::test
