/*
 * Converts UTF-8 text to the locale's or a named character set through iconv, with one descriptor
 * opened in the constructor and reused by each call. With no descriptor, as for UTF-8, ASCII or an
 * empty set name, the text is copied unchanged. Since calls share the descriptor's state, two
 * threads must not use one encoder at once.
 */
#include "LocaleEncoder.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "AsciiCase.h"

namespace kelvane {

namespace {

bool TakesUtf8AsItIs(std::string_view codeset) {
    for (std::string_view name : {"UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
        if (SameNameIgnoringCase(codeset, name)) return true;
    }
    return false;
}

// The length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

struct LocaleEncoder::Converter {
    iconv_t cd;
    explicit Converter(iconv_t c) : cd(c) {}
    ~Converter() { iconv_close(cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

LocaleEncoder::LocaleEncoder() : LocaleEncoder(nl_langinfo(CODESET)) {}

LocaleEncoder::LocaleEncoder(const std::string& codeset) {
    if (codeset.empty() || TakesUtf8AsItIs(codeset)) return;
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("cannot write text in the character set " + codeset + ": " +
                                 std::strerror(errno));
    }
    converter_ = std::make_unique<Converter>(cd);
}

LocaleEncoder::~LocaleEncoder() = default;
LocaleEncoder::LocaleEncoder(LocaleEncoder&&) noexcept = default;
LocaleEncoder& LocaleEncoder::operator=(LocaleEncoder&&) noexcept = default;

std::string LocaleEncoder::operator()(std::string_view utf8) const {
    if (!converter_) return std::string(utf8);
    // Puts the descriptor back in its initial shift state, so that nothing left by an earlier call
    // affects this text.
    iconv(converter_->cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(utf8.size());
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(converter_->cd, &in, &inLeft, &o, &outLeft);
        // iconv moves in and inLeft past what it converted even when it then returns an error, so
        // that output is kept before the result is looked at.
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A character the set cannot hold, or bytes that are not UTF-8: one '?' for it.
        const std::size_t length = SequenceLength(static_cast<unsigned char>(*in));
        // The euro sign, E2 82 AC, has length 3 and skip reaches 3, giving one '?'; a cut-off E2
        // 82 before 'A' stops at 2, and 'A' is converted next.
        std::size_t skip = 1;
        while (skip < length && skip < inLeft &&
               (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) {
            ++skip;
        }
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    // Flushes the closing shift sequence that a stateful set may need; other sets add nothing
    // here.
    iconv(converter_->cd, nullptr, nullptr, &o, &outLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    return out;
}

std::size_t CharacterCount(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) {
        // Bytes of the form 10xxxxxx continue a character, so C3 A9 counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace kelvane
