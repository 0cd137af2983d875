#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "JetHeader.h"

namespace kelvane::jet {

// Appends UTF-16LE text as UTF-8, pairs of surrogates joined; what is not valid UTF-16 (a lone
// surrogate, an odd last byte) becomes U+FFFD.
void AppendUtf16(std::span<const std::uint8_t> utf16le, std::string& out);

// Turns the stored bytes of Text and Memo values into UTF-8: Jet 3 texts from the file's code
// page, later formats from UTF-16LE, also in Access's compressed form (0xFF 0xFE, then runs of
// one byte per character and of two, switched by a zero byte).
class TextDecoder {
public:
    TextDecoder(JetFormat format, int codePage);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the text of `stored` to `out`.
    void decode(std::span<const std::uint8_t> stored, std::string& out);

private:
    struct Iconv;
    void decodeCodePage(std::span<const std::uint8_t> stored, std::string& out);

    bool unicode_;
    int codePage_;
    std::unique_ptr<Iconv> iconv_;
    std::string scratch_;
};

// Turns UTF-8 texts into the bytes a Text or Memo value is stored as: Jet 4 UTF-16LE, in
// Access's compressed form (0xFF 0xFE and one byte a character) when asked and every
// character has a byte; Jet 3 Windows-1252 bytes. Invalid UTF-8 becomes U+FFFD.
class TextEncoder {
public:
    explicit TextEncoder(JetFormat format) : unicode_(format != JetFormat::Jet3) {}

    // The stored bytes of `utf8` into `out` (replaced). `compress` lets a Jet 4 text of more
    // than two characters, each of U+0001..U+00FF, be stored compressed. Returns the length
    // in characters as the format counts them (UTF-16 units for Jet 4), or -1 when a Jet 3
    // text has a character the code page cannot hold.
    long encode(std::string_view utf8, bool compress, std::vector<std::uint8_t>& out);

private:
    bool unicode_;
    std::vector<char16_t> units_;
};

}  // namespace kelvane::jet
