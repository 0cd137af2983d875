#pragma once

#include <cstdint>
#include <span>

#include "PageReader.h"

namespace kelvane::jet {

// The pages of an Access file open for writing, as the writer sees them: each page read as it
// now is (with every change written so far), replaced whole, and new pages added at the end.
// The bytes are decoded ones; a store over a file that encodes its pages encodes them as it
// writes. Which pages are free is the file's global usage map, kept by the writer, not here.
//
// Two kinds stand behind it: the file itself, and a transaction's store that keeps each
// page's old image before the page is first changed, so that the file can be put back.
class PageStore : public PageReader {
public:
    // pageCount(): whole pages in the file, those added since it opened included.
    // page(n): page `n` as it now is. Throws ReadError for a page beyond the end.

    // Replaces page `n` (0 < n < pageCount()) with `bytes`, exactly one page. Throws
    // WriteError when it cannot be written.
    virtual void write(std::uint32_t n, std::span<const std::uint8_t> bytes) = 0;
    // Adds a zero-filled page at the end of the file and returns its number. Throws
    // WriteError, also when the file would outgrow its format's largest size.
    virtual std::uint32_t extend() = 0;
};

}  // namespace kelvane::jet
