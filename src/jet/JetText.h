#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

}  // namespace kelvane::jet
