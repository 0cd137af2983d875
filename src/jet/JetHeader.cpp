/*
 * Recognises Access files and decodes what their first page says: format, code page, encoding key,
 * sort order and password. The signature and version can be read from the raw bytes, so
 * HasJetSignature() and JetFormatOf() work on a short prefix. ParseJetHeader() uses their answer
 * to unmask a copy of the page and pick the field positions of that format. IsJetFile() and
 * ReadJetHeader() do the same from a path, reading just the bytes they need, and the last two
 * functions answer questions about a parsed header.
 */
#include "JetHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "JetText.h"
#include "Rc4.h"

namespace kelvane::jet {

namespace {

constexpr std::size_t kSignatureAt = 4;
constexpr std::size_t kVersionAt = 0x14;
// From here the first page is masked with RC4 under a fixed key: 126 bytes on Jet 3, 128 on
// later formats.
constexpr std::size_t kMaskedAt = 0x18;
constexpr std::array<std::uint8_t, 4> kMaskKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr std::size_t kCodePageAt = 0x3C;
constexpr std::size_t kEncodingKeyAt = 0x3E;
constexpr std::size_t kPasswordAt = 0x42;
constexpr std::size_t kJet3PasswordBytes = 20;
constexpr std::size_t kJet4PasswordBytes = 40;
constexpr std::size_t kCreationDateAt = 0x72;
constexpr std::size_t kJet3SortOrderAt = 0x3A;
constexpr std::size_t kJet4SortOrderAt = 0x6E;
constexpr std::size_t kJet4SortVersionAt = 0x71;
// Covers every field above, as the masked region ends at byte 152 at the latest. A shorter file is
// not accepted as a database by ParseJetHeader().
constexpr std::size_t kHeaderBytes = 0x100;

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool HasJetSignature(std::span<const std::uint8_t> firstBytes) {
    static const char jet[] = "Standard Jet DB";
    static const char ace[] = "Standard ACE DB";
    // sizeof counts the terminating zero, so 4 + 16 = 20 bytes are needed and the zero is compared
    // too. Both texts have the same length, so one check serves for both.
    if (firstBytes.size() < kSignatureAt + sizeof jet) return false;
    const auto* at = reinterpret_cast<const char*>(firstBytes.data()) + kSignatureAt;
    return std::memcmp(at, jet, sizeof jet) == 0 || std::memcmp(at, ace, sizeof ace) == 0;
}

namespace {

// Up to `n` first bytes of a regular file; nothing for anything else. Opened without
// blocking, so that a FIFO or a device given as a file never hangs the caller.
std::optional<std::vector<std::uint8_t>> firstBytes(const std::string& path, std::size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::vector<std::uint8_t>> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<std::uint8_t> bytes(n);
        std::size_t got = 0;
        // A read may return fewer bytes than asked for or be interrupted by a signal, so it is
        // repeated until `n` bytes, the end of the file or an error.
        while (got < n) {
            const ssize_t r = ::read(fd, bytes.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        // An empty regular file gives an empty vector, not nullopt, so ReadJetHeader() reports it
        // as no Access database rather than as unreadable.
        bytes.resize(got);
        out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

bool IsJetFile(const std::string& path) {
    // 20 bytes are exactly what HasJetSignature() needs.
    const auto head = firstBytes(path, 20);
    return head && HasJetSignature(*head);
}

std::optional<JetFormat> JetFormatOf(std::span<const std::uint8_t> firstBytes) {
    if (!HasJetSignature(firstBytes)) return std::nullopt;
    // A prefix that holds the signature but stops before the end of the version field, under 24
    // bytes, is taken as Jet 3.
    if (firstBytes.size() < kVersionAt + 4) return JetFormat::Jet3;
    const std::uint32_t version = le32(&firstBytes[kVersionAt]);
    return version == 0 ? JetFormat::Jet3 : version == 1 ? JetFormat::Jet4 : JetFormat::Ace;
}

std::optional<JetHeader> ParseJetHeader(std::span<const std::uint8_t> firstPage) {
    if (firstPage.size() < kHeaderBytes || !HasJetSignature(firstPage)) return std::nullopt;
    JetHeader header;
    // The version lies at byte 20, before the masked region starts at 24, so the format is known
    // before unmasking, whose length depends on it.
    header.format = *JetFormatOf(firstPage);
    const bool jet3 = header.format == JetFormat::Jet3;

    // The caller's bytes are read-only, so the unmasking works on a copy.
    std::vector<std::uint8_t> page(firstPage.begin(), firstPage.begin() + kHeaderBytes);
    Rc4(kMaskKey, std::span(page).subspan(kMaskedAt, jet3 ? 126 : 128));

    header.codePage = page[kCodePageAt] | (page[kCodePageAt + 1] << 8);
    header.encodingKey = le32(&page[kEncodingKeyAt]);
    if (jet3) {
        header.sortOrder = page[kJet3SortOrderAt] | (page[kJet3SortOrderAt + 1] << 8);
    } else {
        header.sortOrder = page[kJet4SortOrderAt] | (page[kJet4SortOrderAt + 1] << 8);
        header.sortOrderVersion = page[kJet4SortVersionAt];
    }
    if (jet3) {
        const auto* start = &page[kPasswordAt];
        // The Jet 3 password is single-byte text that ends at the first zero or fills all 20
        // bytes; the header's code page, read above, decodes it.
        const auto* end = std::find(start, start + kJet3PasswordBytes, 0);
        TextDecoder(JetFormat::Jet3, header.codePage)
            .decode(std::span(start, static_cast<std::size_t>(end - start)), header.password);
    } else {
        // Jet 4 and later also mask the password with the whole days of the creation date.
        double created;
        std::memcpy(&created, &page[kCreationDateAt], sizeof created);
        std::uint32_t mask = 0;
        // Converting a double outside the range of int32 is undefined. Such a date, or a NaN,
        // which fails both comparisons, leaves the mask at 0 and the password bytes as they are.
        if (created > -2147483648.0 && created < 2147483648.0)
            mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        std::vector<std::uint8_t> units(kJet4PasswordBytes);
        // The four mask bytes repeat, lowest first. A date of 36000.5 gives 36000, or 0x8CA0, so
        // bytes 0 and 1 are XORed with A0 and 8C, bytes 2 and 3 with 0, and byte 4 with A0 again.
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = page[kPasswordAt + i] ^ static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
        // Counts bytes, two per UTF-16 unit, up to the first zero unit; without one it reaches 40,
        // a password of 20 units.
        std::size_t n = 0;
        while (n + 1 < units.size() && (units[n] | units[n + 1]) != 0) n += 2;
        AppendUtf16(std::span(units.data(), n), header.password);
    }
    return header;
}

JetHeader ReadJetHeader(const std::string& path) {
    const auto head = firstBytes(path, kHeaderBytes);
    if (!head) throw std::runtime_error("'" + path + "' cannot be read");
    auto header = ParseJetHeader(*head);
    if (!header) throw std::runtime_error("'" + path + "' is not an Access database");
    return *header;
}

// A nonzero key in a Jet 3 or Jet 4 file does not count here; JetFile passes that key to
// CodePage() for each page it loads.
bool IsOfficeEncrypted(const JetHeader& header) {
    return header.format == JetFormat::Ace && header.encodingKey != 0;
}

// A file without a password accepts any setting; otherwise the two must match byte for byte, case
// included.
bool PasswordOpens(const JetHeader& header, std::string_view setting) {
    return header.password.empty() || header.password == setting;
}

}  // namespace kelvane::jet
