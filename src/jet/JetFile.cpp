#include "JetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Rc4.h"
#include "ReadError.h"

namespace kelvane::jet {

std::uint8_t Page::u8(std::size_t at) const {
    if (at >= size()) damaged("a field lies beyond the end of its page");
    return (*bytes_)[at];
}

std::uint16_t Page::u16(std::size_t at) const {
    if (at + 2 > size()) damaged("a field lies beyond the end of its page");
    const auto& b = *bytes_;
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Page::u24(std::size_t at) const {
    if (at + 3 > size()) damaged("a field lies beyond the end of its page");
    const auto& b = *bytes_;
    return b[at] | (b[at + 1] << 8) | (static_cast<std::uint32_t>(b[at + 2]) << 16);
}

std::uint32_t Page::u32(std::size_t at) const {
    if (at + 4 > size()) damaged("a field lies beyond the end of its page");
    const auto& b = *bytes_;
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::span<const std::uint8_t> Page::slice(std::size_t at, std::size_t n) const {
    if (at > size() || n > size() - at) damaged("a field lies beyond the end of its page");
    return bytes().subspan(at, n);
}

void Page::damaged(const std::string& what) const {
    throw ReadError(what + ", page " + std::to_string(number_));
}

JetLayout JetLayout::For(JetFormat format) {
    JetLayout l;
    if (format != JetFormat::Jet3) return l;
    l.jet3 = true;
    l.pageSize = 2048;
    l.dataRowCountAt = 8;
    l.tdefRowCountAt = 12;
    l.tdefAutonumberAt = 16;
    l.tdefTableTypeAt = 20;
    l.tdefMaxColumnsAt = 21;
    l.tdefVariableColumnsAt = 23;
    l.tdefColumnsAt = 25;
    l.tdefLogicalIndexesAt = 27;
    l.tdefRealIndexesAt = 31;
    l.tdefOwnedMapAt = 35;
    l.tdefFreeMapAt = 39;
    l.tdefBlocksAt = 43;
    l.realIndexCountBlock = 8;
    l.columnBlock = 18;
    l.realIndexBlock = 39;
    l.logicalIndexBlock = 20;
    l.indexEntriesAt = 0xF8;
    return l;
}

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
            if (at > memory.size() || n > memory.size() - at) return false;
            std::memcpy(out, memory.data() + at, n);
            return true;
        }
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
};

JetFile::JetFile(const std::string& path) : source_(std::make_unique<Source>()) {
    source_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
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
    // The header fits the smaller page; the version byte says which size the file has.
    std::vector<std::uint8_t> first(2048);
    if (!source_->read(0, first.data(), first.size()) && source_->size >= 0x100) {
        first.resize(static_cast<std::size_t>(source_->size));
        source_->read(0, first.data(), first.size());
    }
    const auto header = ParseJetHeader(first);
    if (!header) throw ReadError("it does not start like an Access database");
    if (IsOfficeEncrypted(*header))
        throw ReadError("it is encrypted with Office encryption, which Kelvane cannot read");
    header_ = *header;
    layout_ = JetLayout::For(header_.format);
    // Access sizes its files in whole pages; a file cut inside a page keeps the whole ones.
    const std::uint64_t pages = source_->size / layout_.pageSize;
    // Jet 4 files end at 2 GB, Jet 3 ones at 1 GB: 2^19 pages either way.
    if (pages > (std::uint64_t{1} << 20))
        throw ReadError("it is larger than an Access database can be");
    pageCount_ = static_cast<std::uint32_t>(pages);
    if (pageCount_ < 3)
        throw ReadError("it ends before its catalog, page " + std::to_string(pageCount_));
    for (auto& slot : cache_) slot.first = 0xFFFFFFFF;
}

std::shared_ptr<const std::vector<std::uint8_t>> JetFile::load(std::uint32_t n) const {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(layout_.pageSize);
    if (!source_->read(std::uint64_t{n} * layout_.pageSize, bytes->data(), bytes->size()))
        throw ReadError("the file cannot be read there, page " + std::to_string(n));
    if (header_.encodingKey != 0 && n != 0) {
        // An encoded page is RC4 under the file's key XOR-ed with the page's number.
        const std::uint32_t key = header_.encodingKey ^ n;
        const std::array<std::uint8_t, 4> k = {
            static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
            static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
        Rc4(k, *bytes);
    }
    return bytes;
}

Page JetFile::page(std::uint32_t n) const {
    if (n >= pageCount_)
        throw ReadError("a reference points beyond the end of the file (" +
                        std::to_string(pageCount_) + " pages), page " + std::to_string(n));
    auto& slot = cache_[n % kCacheSlots];
    if (slot.first != n || !slot.second) {
        slot.second = load(n);
        slot.first = n;
    }
    return Page(n, slot.second);
}

}  // namespace kelvane::jet
