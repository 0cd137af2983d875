#include "PageReader.h"

#include <array>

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

void CodePage(std::uint32_t encodingKey, std::uint32_t n, std::span<std::uint8_t> bytes) {
    if (encodingKey == 0 || n == 0) return;
    // An encoded page is RC4 under the file's key XOR-ed with the page's number; RC4 undoes
    // itself, so the same stream encodes and decodes.
    const std::uint32_t key = encodingKey ^ n;
    const std::array<std::uint8_t, 4> k = {
        static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
        static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
    Rc4(k, bytes);
}

FileShape ReadFileShape(const std::function<bool(std::uint64_t, std::uint8_t*, std::size_t)>& read,
                        std::uint64_t size) {
    // The header fits the smaller page; the version byte says which size the file has.
    std::vector<std::uint8_t> first(2048);
    if (!read(0, first.data(), first.size()) && size >= 0x100) {
        first.resize(static_cast<std::size_t>(size));
        read(0, first.data(), first.size());
    }
    const auto header = ParseJetHeader(first);
    if (!header) throw ReadError("it does not start like an Access database");
    if (IsOfficeEncrypted(*header))
        throw ReadError("it is encrypted with Office encryption, which Kelvane cannot read");
    FileShape shape;
    shape.header = *header;
    shape.layout = JetLayout::For(shape.header.format);
    // Access sizes its files in whole pages; a file cut inside a page keeps the whole ones.
    const std::uint64_t pages = size / shape.layout.pageSize;
    // Twice the format's largest file is damage, not a file Access made.
    if (pages > (std::uint64_t{kMaxFilePages} << 1))
        throw ReadError("it is larger than an Access database can be");
    shape.pageCount = static_cast<std::uint32_t>(pages);
    if (shape.pageCount < 3)
        throw ReadError("it ends before its catalog, page " + std::to_string(shape.pageCount));
    return shape;
}

}  // namespace kelvane::jet
