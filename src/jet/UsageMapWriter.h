#pragma once

#include <cstdint>

#include "PageStore.h"
#include "UsageMap.h"

namespace kelvane::jet {

// Adds `page` to the usage map whose row `map` names (nothing when the map holds it). An
// inline map whose range does not reach the page is re-based when its pages and the new one
// fit one range of its length; otherwise it is promoted in place to a map by reference, its
// bitmap pages taken from the end of the file as they are needed. Throws WriteError when the
// map cannot hold the page, ReadError when it is damaged.
void AddToUsageMap(PageStore& store, MapReference map, std::uint32_t page);

// Takes `page` out of the map (nothing when the map does not hold it).
void RemoveFromUsageMap(PageStore& store, MapReference map, std::uint32_t page);

// The same for one map, named once.
class UsageMapWriter {
public:
    // `store` must outlive the object.
    UsageMapWriter(PageStore& store, MapReference map) : store_(store), map_(map) {}

    MapReference reference() const noexcept { return map_; }
    bool contains(std::uint32_t page) const {
        return UsageMapContains(store_, map_.stored(), page);
    }
    void add(std::uint32_t page) { AddToUsageMap(store_, map_, page); }
    void remove(std::uint32_t page) { RemoveFromUsageMap(store_, map_, page); }

private:
    PageStore& store_;
    MapReference map_;
};

}  // namespace kelvane::jet
