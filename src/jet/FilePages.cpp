#include "FilePages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ReadAt.h"
#include "ReadError.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

// Pages kept in memory: the hot ones of a long run of inserts (the table's last data page,
// its definition, the maps, each index's path from root to leaf) stay, and the memory a run
// takes stays flat however many rows it writes.
constexpr std::size_t kCachePages = 256;

[[noreturn]] void cannotWrite(int error) {
    throw WriteError(std::string("the file cannot be written: ") + std::strerror(error));
}

}  // namespace

struct FilePages::Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    bool read(std::uint64_t at, std::uint8_t* out, std::size_t n) const {
        return ReadAt(fd, at, out, n);
    }
};

FilePages::FilePages(const std::string& path) : fd_(std::make_unique<Descriptor>()) {
    fd_->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_->fd < 0) {
        if (errno == ENOENT) throw ReadError("there is no such file");
        throw ReadError(std::string("it cannot be opened for writing: ") + std::strerror(errno));
    }
    struct stat st;
    if (::fstat(fd_->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ReadError("there is no such file");
    const FileShape shape = ReadFileShape(
        [&](std::uint64_t at, std::uint8_t* out, std::size_t n) { return fd_->read(at, out, n); },
        static_cast<std::uint64_t>(st.st_size));
    if (shape.header.format == JetFormat::Ace)
        throw ReadError("it is an ACE file (Access 2007 or later), which Kelvane does not write");
    header_ = shape.header;
    layout_ = shape.layout;
    pageCount_ = shape.pageCount;
    fileBytes_ = std::uint64_t{pageCount_} * layout_.pageSize;
    limit_ = kCachePages;
}

FilePages::~FilePages() {
    try {
        flushDirty();
    } catch (...) {
        // Nowhere to report it: the owner that cares has called sync().
    }
}

std::shared_ptr<std::vector<std::uint8_t>> FilePages::load(std::uint32_t n) const {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(layout_.pageSize);
    if (!fd_->read(std::uint64_t{n} * layout_.pageSize, bytes->data(), bytes->size()))
        throw ReadError("the file cannot be read there, page " + std::to_string(n));
    CodePage(header_.encodingKey, n, *bytes);
    return bytes;
}

void FilePages::makeRoom() const {
    if (cache_.size() < limit_) return;
    flushDirty();
    // A page someone still holds stays: its bytes are kept in memory all the same, and the
    // holder (an index writer's cache) reads it again soon, finding the same bytes.
    std::erase_if(cache_, [](const auto& item) { return item.second.bytes.use_count() == 1; });
    limit_ = cache_.size() + kCachePages;
}

Page FilePages::page(std::uint32_t n) const {
    if (n >= pageCount_)
        throw ReadError("a reference points beyond the end of the file (" +
                        std::to_string(pageCount_) + " pages), page " + std::to_string(n));
    auto it = cache_.find(n);
    if (it == cache_.end()) {
        makeRoom();
        it = cache_.emplace(n, Entry{load(n), false}).first;
    }
    return Page(n, it->second.bytes);
}

void FilePages::write(std::uint32_t n, std::span<const std::uint8_t> bytes) {
    if (n == 0 || n >= pageCount_)
        throw WriteError("a page beyond the end of the file was to be written, page " +
                         std::to_string(n));
    if (bytes.size() != layout_.pageSize)
        throw WriteError("a page of the wrong size was to be written, page " + std::to_string(n));
    auto it = cache_.find(n);
    if (it == cache_.end()) {
        makeRoom();
        it = cache_.emplace(n, Entry{}).first;
    }
    Entry& e = it->second;
    // A page someone still holds keeps the bytes it had; otherwise its buffer is reused.
    if (e.bytes && e.bytes.use_count() == 1)
        std::copy(bytes.begin(), bytes.end(), e.bytes->begin());
    else
        e.bytes = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    if (!e.dirty) ++dirty_;
    e.dirty = true;
}

std::uint32_t FilePages::extend() {
    if (pageCount_ >= kMaxFilePages)
        throw WriteError("the file would outgrow the largest size of an Access database");
    makeRoom();
    const std::uint32_t n = pageCount_;
    cache_[n] = Entry{std::make_shared<std::vector<std::uint8_t>>(layout_.pageSize), true};
    ++dirty_;
    ++pageCount_;
    return n;
}

void FilePages::writeRun(std::uint32_t first, std::span<const Entry* const> run) const {
    // One call for a run of neighbouring pages; pages of a file that encodes them are
    // encoded into a scratch buffer of the run first.
    const std::size_t size = layout_.pageSize;
    std::vector<iovec> parts(run.size());
    if (header_.encodingKey != 0) {
        encoded_.resize(run.size() * size);
        for (std::size_t i = 0; i < run.size(); ++i) {
            const std::span<std::uint8_t> page(encoded_.data() + i * size, size);
            std::copy(run[i]->bytes->begin(), run[i]->bytes->end(), page.begin());
            CodePage(header_.encodingKey, first + static_cast<std::uint32_t>(i), page);
            parts[i] = {page.data(), size};
        }
    } else {
        for (std::size_t i = 0; i < run.size(); ++i) parts[i] = {run[i]->bytes->data(), size};
    }
    const std::uint64_t at = std::uint64_t{first} * size;
    std::size_t part = 0;
    std::uint64_t done = 0;
    while (part < parts.size()) {
        const ssize_t w =
            ::pwritev(fd_->fd, parts.data() + part, static_cast<int>(parts.size() - part),
                      static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) cannotWrite(errno);
        if (w == 0) cannotWrite(EIO);
        done += static_cast<std::uint64_t>(w);
        // A short write ends inside some part: the rest of it is written next.
        std::size_t left = static_cast<std::size_t>(w);
        while (part < parts.size() && left >= parts[part].iov_len) {
            left -= parts[part].iov_len;
            ++part;
        }
        if (part < parts.size() && left > 0) {
            parts[part].iov_base = static_cast<std::uint8_t*>(parts[part].iov_base) + left;
            parts[part].iov_len -= left;
        }
    }
    fileBytes_ = std::max(fileBytes_, at + done);
}

void FilePages::flushDirty() const {
    if (dirty_ == 0) return;
    // In page order, so that pages added at the end extend the file without holes, and
    // neighbouring pages written by one call.
    std::vector<std::uint32_t> pages;
    pages.reserve(dirty_);
    for (const auto& [n, e] : cache_)
        if (e.dirty) pages.push_back(n);
    std::sort(pages.begin(), pages.end());
    constexpr std::size_t kRunPages = 64;
    std::vector<const Entry*> run;
    std::uint32_t first = 0;
    auto writeOut = [&] {
        if (run.empty()) return;
        writeRun(first, run);
        for (std::size_t i = 0; i < run.size(); ++i) {
            cache_.at(first + static_cast<std::uint32_t>(i)).dirty = false;
            --dirty_;
        }
        run.clear();
    };
    for (const std::uint32_t n : pages) {
        if (!run.empty() && (n != first + run.size() || run.size() == kRunPages)) writeOut();
        if (run.empty()) first = n;
        run.push_back(&cache_.at(n));
    }
    writeOut();
}

void FilePages::flush() { flushDirty(); }

void FilePages::sync() {
    flushDirty();
    while (::fdatasync(fd_->fd) != 0) {
        if (errno != EINTR) cannotWrite(errno);
    }
}

void FilePages::truncate(std::uint32_t pages) {
    if (pages >= pageCount_) return;
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->first >= pages) {
            if (it->second.dirty) --dirty_;
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
    const std::uint64_t bytes = std::uint64_t{pages} * layout_.pageSize;
    if (bytes < fileBytes_) {
        while (::ftruncate(fd_->fd, static_cast<off_t>(bytes)) != 0) {
            if (errno != EINTR) cannotWrite(errno);
        }
        fileBytes_ = bytes;
    }
    pageCount_ = pages;
}

}  // namespace kelvane::jet
