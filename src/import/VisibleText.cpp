/*
 * Makes control characters and invalid bytes readable as escapes. VisibleText handles a whole
 * text, first looking for a plain one it can copy unchanged; VisibleLines applies it line by line
 * and puts the breaks back.
 */
#include "VisibleText.h"

#include <cstdio>

#include "text/Utf8.h"

namespace kelvane {

namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string VisibleText(std::string_view text) {
    // Printable ASCII, as most keys and messages are, shows as it is.
    bool plain = true;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8(text, i, cp);
        // A length of 0 means that no valid sequence starts at i. Only this one byte is escaped,
        // and decoding resumes at the next.
        if (len == 0) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendEscape(out, "\\x%02x", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            AppendEscape(out, "\\u%04x", static_cast<unsigned>(cp));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string VisibleLines(std::string_view text) {
    std::string out;
    while (true) {
        // Without a further break, substr takes the rest, even if empty: "a\n" gives "a", the
        // break, then an empty last line.
        const std::size_t end = text.find('\n');
        out += VisibleText(text.substr(0, end));
        if (end == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

}  // namespace kelvane
