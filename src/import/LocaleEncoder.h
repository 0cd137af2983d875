#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

// Turns UTF-8 text into the bytes of an 8-bit character set, as the audit log is written.
// UTF-8 and plain ASCII sets take the bytes as they are; any other set is converted, each
// character it cannot hold becoming '?'.
class LocaleEncoder {
public:
    // For the character set of the C library's current locale (LC_CTYPE).
    LocaleEncoder();
    // For a named character set ("ISO-8859-1", "CP1252", ...). Throws std::runtime_error when
    // the system cannot convert to it.
    explicit LocaleEncoder(const std::string& codeset);
    ~LocaleEncoder();
    LocaleEncoder(LocaleEncoder&&) noexcept;
    LocaleEncoder& operator=(LocaleEncoder&&) noexcept;

    std::string operator()(std::string_view utf8) const;

private:
    struct Converter;
    std::unique_ptr<Converter> converter_;  // null: bytes as they are
};

// The number of characters of a UTF-8 text.
std::size_t CharacterCount(std::string_view utf8);

}  // namespace kelvane
