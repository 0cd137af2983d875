#pragma once

#include <cstdint>
#include <span>

namespace kelvane::jet {

// RC4 over `data` in place, under `key`: how Jet masks its first page and encodes the others.
void Rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace kelvane::jet
