/*
 * Turns a key into a string that can be compared for equality.
 */
#include "UpdateMatchKey.h"

#include "db/CaseFold.h"

namespace kelvane {

std::optional<std::string> UpdateMatchKey(const db::Value& key) {
    if (key.isNull()) return std::nullopt;
    // The leading letter keeps a binary value from equalling a text with the same characters.
    std::string match(1, key.isBlob() ? 'b' : 't');
    match += key.isText() ? db::CaseFold(key.text()) : key.toText();
    return match;
}

}  // namespace kelvane
