/*
 * Converts text between its stored bytes and UTF-8. Decoding branches on the format: later formats
 * are expanded from the compressed form when the 0xFF 0xFE mark is there and then pass through
 * AppendUtf16, while Jet 3 bytes go through a built-in Windows-1252 table or an iconv descriptor
 * opened in the constructor. Decoding appends to the caller's string and puts U+FFFD for bad input
 * instead of failing; encoding replaces its output and can refuse a Jet 3 character. Both classes
 * reuse scratch state between calls, so one object must not serve two threads at once.
 */
#include "JetText.h"

#include <iconv.h>

#include <cerrno>

#include "IndexKey.h"
#include "text/Utf8.h"

namespace kelvane::jet {

namespace {

// Each continuation byte carries six bits: U+20AC becomes E2 82 AC. Surrogates are not checked
// here; AppendUtf16 replaces them before calling.
void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep their C1 code, as
// Windows itself maps them. The rest is ISO 8859-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void AppendUtf16(std::span<const std::uint8_t> b, std::string& out) {
    const std::size_t units = b.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const char16_t low = static_cast<char16_t>(b[2 * i + 2] | (b[2 * i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                appendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner also ends here. Only that unit is replaced; the one
        // after it is read on its own in the next round.
        appendUtf8(u >= 0xD800 && u < 0xE000 ? kReplacement : u, out);
    }
    if (b.size() % 2) appendUtf8(kReplacement, out);
}

struct TextDecoder::Iconv {
    // iconv_open reports failure with this value, so it also stands for "nothing to close".
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~Iconv() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

TextDecoder::TextDecoder(JetFormat format, int codePage)
    : unicode_(format != JetFormat::Jet3), codePage_(codePage) {
    // In the other cases iconv_ stays null, which decodeCodePage takes as the sign to use the
    // built-in table.
    if (!unicode_ && codePage_ != 1252 && codePage_ != 0) {
        iconv_ = std::make_unique<Iconv>();
        const std::string name = "CP" + std::to_string(codePage_);
        iconv_->cd = iconv_open("UTF-8", name.c_str());
        // A code page the system does not know is read as Windows-1252, the most common one.
        if (iconv_->cd == reinterpret_cast<iconv_t>(-1)) iconv_.reset();
    }
}

// Defined here because unique_ptr needs the complete Iconv type to delete it.
TextDecoder::~TextDecoder() = default;

void TextDecoder::decode(std::span<const std::uint8_t> stored, std::string& out) {
    if (!unicode_) {
        decodeCodePage(stored, out);
        return;
    }
    if (stored.size() >= 2 && stored[0] == 0xFF && stored[1] == 0xFE) {
        scratch_.clear();
        bool compressed = true;
        std::size_t i = 2;
        while (i < stored.size()) {
            // The switch is looked for only where a character starts, so the zero high byte of a
            // two-byte unit does not count. FF FE 41 00 AC 20 00 42 reads as "A", switch, U+20AC,
            // switch, "B".
            if (stored[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                scratch_.push_back(static_cast<char>(stored[i++]));
                scratch_.push_back('\0');
            } else if (i + 1 < stored.size()) {
                scratch_.push_back(static_cast<char>(stored[i]));
                scratch_.push_back(static_cast<char>(stored[i + 1]));
                i += 2;
            } else {
                break;
            }
        }
        AppendUtf16(
            std::span(reinterpret_cast<const std::uint8_t*>(scratch_.data()), scratch_.size()),
            out);
        return;
    }
    AppendUtf16(stored, out);
}

void TextDecoder::decodeCodePage(std::span<const std::uint8_t> stored, std::string& out) {
    if (!iconv_) {
        for (std::uint8_t c : stored) {
            // From 0xA0 up the byte is its own code point; 0x80 to 0x9F need the table, so 0x80
            // becomes U+20AC.
            if (c < 0x80)
                out.push_back(static_cast<char>(c));
            else
                appendUtf8(c < 0xA0 ? kCp1252High[c - 0x80] : c, out);
        }
        return;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(stored.data()));
    std::size_t inLeft = stored.size();
    // Returns the descriptor to its initial state, so that nothing left from an earlier text
    // affects this one.
    iconv(iconv_->cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char buf[1024];
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t rc = iconv(iconv_->cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        // E2BIG only means that buf is full: iconv has moved in and inLeft forward, and the next
        // round goes on from there.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the code page does not define.
            appendUtf8(kReplacement, out);
            // Stepping over one byte guarantees progress, also for a multibyte sequence cut off at
            // the end.
            ++in;
            --inLeft;
            iconv(iconv_->cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

long TextEncoder::encode(std::string_view utf8, bool compress, std::vector<std::uint8_t>& out) {
    out.clear();
    units_.clear();
    bool narrow = true;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        std::size_t n = DecodeUtf8(utf8, i, c);
        if (n == 0) {
            c = kReplacement;
            n = 1;
        }
        i += n;
        if (!unicode_) {
            const int b = Windows1252Byte(c);
            // out may already hold the characters before this one, so on -1 its content is not a
            // usable text.
            if (b < 0) return -1;
            out.push_back(static_cast<std::uint8_t>(b));
            continue;
        }
        if (c >= 0x10000) {
            // The reverse of the joining in AppendUtf16: U+1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            units_.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units_.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            narrow = false;
        } else {
            units_.push_back(static_cast<char16_t>(c));
            // A zero would read back as the mode switch of the compressed form, and above 0xFF one
            // byte is not enough.
            if (c == 0 || c > 0xFF) narrow = false;
        }
    }
    if (!unicode_) return static_cast<long>(out.size());
    // The mark costs two bytes, so two characters take four bytes either way; three take five
    // instead of six.
    if (compress && narrow && units_.size() > 2) {
        out.reserve(2 + units_.size());
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (const char16_t u : units_) out.push_back(static_cast<std::uint8_t>(u));
    } else {
        out.reserve(2 * units_.size());
        for (const char16_t u : units_) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    return static_cast<long>(units_.size());
}

}  // namespace kelvane::jet
