/*
 * Maps key texts to row ids by open addressing with linear probing. The key bytes lie end to end
 * in one buffer, order_ records where each key starts, in the order put, and a slot holds the
 * key's index there with its hash and row. Lookups and puts share one probe, while growing and
 * shrinking place the slots again from their stored hashes.
 */
#include "KeyPlaces.h"

#include <functional>

namespace kelvane::db::detail {

std::string_view KeyPlaces::keyAt(std::uint32_t index) const {
    const auto& [start, length] = order_[index];
    return std::string_view(bytes_).substr(start, length);
}

// The slot that holds `key`, or the empty one where it would go.
std::size_t KeyPlaces::slotOf(std::string_view key, std::uint64_t hash) const {
    // Needs at least one slot, which is why find returns early on an empty table and put grows
    // first. The table is at most half full, so the probe is sure to end.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.key == kEmpty || (slot.hash == hash && keyAt(slot.key) == key)) return i;
    }
}

std::optional<std::int64_t> KeyPlaces::find(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slotOf(key, std::hash<std::string_view>{}(key))];
    if (slot.key == kEmpty) return std::nullopt;
    return slot.row;
}

bool KeyPlaces::put(std::string_view key, std::int64_t row) {
    // With 512 keys in 1024 slots the next put doubles the table, since 513 * 2 > 1024. This must
    // come before the slot reference is taken, as growing replaces the slots.
    if ((order_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    Slot& slot = slots_[slotOf(key, hash)];
    if (slot.key != kEmpty) return false;
    order_.emplace_back(bytes_.size(), key.size());
    bytes_.append(key);
    slot = Slot{hash, row, static_cast<std::uint32_t>(order_.size() - 1)};
    return true;
}

void KeyPlaces::shrinkTo(std::size_t count) {
    if (count >= order_.size()) return;
    // Linear probing: the table is made again from the keys that stay, which is rare (a
    // batch the target refused) and costs a pass over them.
    bytes_.resize(order_[count].first);
    order_.resize(count);
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size(), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        // The kept keys' indexes stay right because order_ is cut only at its end.
        if (slot.key == kEmpty || slot.key >= count) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].key != kEmpty) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void KeyPlaces::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.key == kEmpty) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].key != kEmpty) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace kelvane::db::detail
