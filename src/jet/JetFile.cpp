/*
 * Serves the pages of an Access file, from a descriptor or from bytes in memory, through one
 * Source that hides the difference. Both constructors fill the Source and then call open(), which
 * learns the header, layout and page count that page() relies on. page() checks the number, looks
 * in a small cache and falls back on load(), which reads and decodes.
 */
#include "JetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ReadAt.h"
#include "ReadError.h"

namespace kelvane::jet {

// A negative fd means the bytes come from `memory`; otherwise the Source owns the descriptor and
// closes it.
struct JetFile::Source {
    int fd = -1;
    std::span<const std::uint8_t> memory;
    std::uint64_t size = 0;
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
    // `n` bytes from `at` into `out`; false when the file ends first.
    bool read(std::uint64_t at, std::uint8_t* out, std::size_t n) const {
        if (fd < 0) {
            // Testing `at` first keeps the subtraction from wrapping, and subtracting avoids the
            // overflow that at + n could have.
            if (at > memory.size() || n > memory.size() - at) return false;
            std::memcpy(out, memory.data() + at, n);
            return true;
        }
        return ReadAt(fd, at, out, n);
    }
};

JetFile::JetFile(const std::string& path) : source_(std::make_unique<Source>()) {
    source_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    // Opening without blocking lets a FIFO get as far as this test and be refused. When this
    // throws, source_ is already built, so its destructor closes the descriptor.
    if (source_->fd < 0 || ::fstat(source_->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ReadError("there is no such file");
    source_->size = static_cast<std::uint64_t>(st.st_size);
    open();
}

JetFile::JetFile(std::span<const std::uint8_t> bytes) : source_(std::make_unique<Source>()) {
    source_->memory = bytes;
    source_->size = bytes.size();
    open();
}

JetFile::~JetFile() = default;
JetFile::JetFile(JetFile&&) noexcept = default;
JetFile& JetFile::operator=(JetFile&&) noexcept = default;

void JetFile::open() {
    const FileShape shape = ReadFileShape([&](std::uint64_t at, std::uint8_t* out,
                                              std::size_t n) { return source_->read(at, out, n); },
                                          source_->size);
    header_ = shape.header;
    layout_ = shape.layout;
    pageCount_ = shape.pageCount;
    // No valid page has this number: page() accepts numbers below pageCount_, which is itself at
    // most 0xFFFFFFFF.
    for (auto& slot : cache_) slot.first = 0xFFFFFFFF;
}

std::shared_ptr<const std::vector<std::uint8_t>> JetFile::load(std::uint32_t n) const {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(layout_.pageSize);
    // The offset is computed in 64 bits: with 4096-byte pages, page 1048576 already starts at 4
    // GiB.
    if (!source_->read(std::uint64_t{n} * layout_.pageSize, bytes->data(), bytes->size()))
        throw ReadError("the file cannot be read there, page " + std::to_string(n));
    CodePage(header_.encodingKey, n, *bytes);
    return bytes;
}

Page JetFile::page(std::uint32_t n) const {
    if (n >= pageCount_)
        throw ReadError("a reference points beyond the end of the file (" +
                        std::to_string(pageCount_) + " pages), page " + std::to_string(n));
    // Pages 64 apart share a slot, so page 70 replaces page 6. The method is const but changes the
    // cache, so threads sharing a JetFile must take turns.
    auto& slot = cache_[n % kCacheSlots];
    if (slot.first != n || !slot.second) {
        // The slot changes only after load() has succeeded; if it throws, the slot's old page and
        // number still belong together.
        slot.second = load(n);
        slot.first = n;
    }
    return Page(n, slot.second);
}

}  // namespace kelvane::jet
