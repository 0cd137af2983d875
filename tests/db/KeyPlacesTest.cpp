// The key map of a copy that writes over: a key keeps the first row it was put at, every key
// put is found again however large the map grows, and taking back the keys of a refused batch
// leaves exactly the keys before it.
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite/KeyPlaces.h"

namespace kelvane::db::detail {
namespace {

std::string KeyOf(long i) { return "t" + std::to_string(i) + (i % 3 == 0 ? "é" : ""); }

TEST(KeyPlaces, KeepsEachKeysFirstRowAndTakesBackTheLastKeys) {
    KeyPlaces places;
    EXPECT_EQ(places.find("tK1"), std::nullopt);
    // Past several growths of the table.
    const long count = 5000;
    for (long i = 0; i < count; ++i) EXPECT_TRUE(places.put(KeyOf(i), i * 10));
    EXPECT_FALSE(places.put(KeyOf(7), 1));
    EXPECT_TRUE(places.put("", -4));  // an empty text is a key like any other
    EXPECT_EQ(places.size(), static_cast<std::size_t>(count) + 1);
    for (long i = 0; i < count; ++i) EXPECT_EQ(places.find(KeyOf(i)), std::optional(i * 10)) << i;
    EXPECT_EQ(places.find(""), std::optional<std::int64_t>(-4));
    EXPECT_EQ(places.find("t1é"), std::nullopt);

    for (const long keep : {count, 3000L, 1L, 0L}) {
        SCOPED_TRACE(keep);
        places.shrinkTo(static_cast<std::size_t>(keep));
        EXPECT_EQ(places.size(), static_cast<std::size_t>(keep));
        for (long i = 0; i < count; ++i) {
            EXPECT_EQ(places.find(KeyOf(i)),
                      i < keep ? std::optional<std::int64_t>(i * 10) : std::nullopt);
        }
        EXPECT_EQ(places.find(""), std::nullopt);
    }
    // Put again after taking back: at the new row.
    EXPECT_TRUE(places.put(KeyOf(4000), 1));
    EXPECT_EQ(places.find(KeyOf(4000)), std::optional<std::int64_t>(1));
}

}  // namespace
}  // namespace kelvane::db::detail
