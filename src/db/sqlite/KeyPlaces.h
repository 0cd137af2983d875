#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::db::detail {

// Keys (texts) and the row id each stands at, for a copy that looks every record's key up:
// an open-addressed table over one buffer of key bytes, so that a key costs no allocation of
// its own. A key put a second time keeps its first row.
class KeyPlaces {
public:
    // The row of `key`, if it has one.
    std::optional<std::int64_t> find(std::string_view key) const;
    // Puts `key` at `row` unless it has a row already; true when it was put.
    bool put(std::string_view key, std::int64_t row);
    // Takes out the keys put last, back to `count` keys.
    void shrinkTo(std::size_t count);
    std::size_t size() const noexcept { return order_.size(); }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::int64_t row = 0;
        std::uint32_t key = kEmpty;  // the key's place in order_, or kEmpty
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    std::string_view keyAt(std::uint32_t index) const;
    std::size_t slotOf(std::string_view key, std::uint64_t hash) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two of them, at most half full
    std::string bytes_;        // every key's bytes, one after another
    std::vector<std::pair<std::size_t, std::size_t>> order_;  // each key's start and length, as put
};

}  // namespace kelvane::db::detail
