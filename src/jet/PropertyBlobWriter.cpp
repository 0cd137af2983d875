/*
 * Edits a table's property list as one string of bytes: a magic, then length-prefixed blocks
 * holding the property names, the table's own properties and those of its columns. Parsing checks
 * the blob and records the byte offset of each block and property, and the setter uses these
 * offsets to change a value in place or to splice in a new one. Property records refer to names by
 * their position in the name list, so names are only appended to it. An insertion makes the
 * recorded offsets stale, which is why each one ends in a new parse.
 */
#include "PropertyBlobWriter.h"

#include <iconv.h>

#include <span>

#include "JetHeader.h"
#include "JetText.h"
#include "TableDef.h"
#include "WriteError.h"

namespace kelvane::jet {

namespace {

// The explicit length keeps the closing zero byte, which a plain C string would drop.
const std::string kJet3Magic("KKD\0", 4);
const std::string kJet4Magic("MR2\0", 4);

constexpr std::uint16_t kObjectBlock = 0x0000;  // the table's own properties
constexpr std::uint16_t kColumnBlock = 0x0001;  // one column's (or other sub-object's)
constexpr std::uint16_t kNameListBlock = 0x0080;

constexpr std::size_t kBlockHeader = 6;   // 4-byte length, 2-byte type
constexpr std::size_t kRecordHeader = 8;  // length, flag, type, name number, value length

// The flag Access gives the records of the built-in column properties it writes itself
// (AllowZeroLength, Required, ...): set through its design interface.
constexpr std::uint8_t kDesignFlag = 0x01;

// The bytes go through an unsigned type because char may be signed, and a byte such as 0xE9 would
// otherwise spread its sign over the high half. Nothing is checked here: callers make sure that
// the bytes exist.
std::uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t u32(const std::string& b, std::size_t at) {
    return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
// Overwrites bytes that are already there, low byte first, and drops whatever lies above 16 bits.
void putU16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void putU32(std::string& b, std::size_t at, std::uint32_t v) {
    putU16(b, at, v & 0xFFFF);
    putU16(b, at + 2, v >> 16);
}
void appendU16(std::string& b, std::uint32_t v) {
    b.append(2, '\0');
    putU16(b, b.size() - 2, v);
}
void appendU32(std::string& b, std::uint32_t v) {
    b.append(4, '\0');
    putU32(b, b.size() - 4, v);
}

[[noreturn]] void damaged(const std::string& what, std::size_t at) {
    throw WriteError("the table's properties are damaged: " + what + " at byte " +
                     std::to_string(at));
}

// UTF-8 to UTF-16LE; nullopt-like failure as an empty result for a non-empty input.
bool utf16(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        char32_t cp = 0;
        std::size_t n = 0;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<std::uint8_t>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms and surrogates are not text.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // The sequence length picks the least code point allowed: C0 80 decodes to 0, below the
        // 0x80 that two bytes must reach, and is refused.
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendU16(out, 0xD800 + (cp >> 10));
            appendU16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendU16(out, cp);
        }
        i += n;
    }
    return true;
}

// UTF-8 to the file's code page, refusing what it cannot hold.
bool codePage(std::string_view s, int page, std::string& out) {
    // A code page of 0 falls back to Windows-1252.
    const std::string name = "CP" + std::to_string(page == 0 ? 1252 : page);
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Closes the converter on the failure return as well as on success.
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer{cd};
    // iconv takes a non-const pointer but does not change the input text.
    char* in = const_cast<char*>(s.data());
    std::size_t inLeft = s.size();
    std::string buf(s.size() * 4 + 4, '\0');
    char* o = buf.data();
    std::size_t oLeft = buf.size();
    if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) return false;
    // The buffer is larger than the result, so only the bytes up to where iconv stopped writing
    // are taken.
    out.append(buf.data(), static_cast<std::size_t>(o - buf.data()));
    return true;
}

}  // namespace

// The blob is parsed at once, so a damaged one throws WriteError here, before any change can be
// asked for.
PropertyBlobWriter::PropertyBlobWriter(std::string blob, bool jet3, int codePage)
    : blob_(std::move(blob)), jet3_(jet3), codePage_(codePage) {
    if (blob_.empty()) {
        // A table without properties gets a blob of its own: the magic and an empty name
        // list, which the first change fills.
        blob_ = jet3_ ? kJet3Magic : kJet4Magic;
        // A block's length counts its own six-byte header, so an empty name list has length 6, not
        // 0.
        appendU32(blob_, kBlockHeader);
        appendU16(blob_, kNameListBlock);
    }
    parse();
}

void PropertyBlobWriter::parse() {
    // This runs again after each insertion, so everything from the previous pass is dropped first.
    // Pointers and references into the blocks do not survive the call.
    blocks_.clear();
    names_.clear();
    nameList_ = -1;
    const std::string& magic = jet3_ ? kJet3Magic : kJet4Magic;
    if (blob_.size() < magic.size() || blob_.compare(0, magic.size(), magic) != 0)
        damaged("it does not start as a property list of this format", 0);
    TextDecoder text(jet3_ ? JetFormat::Jet3 : JetFormat::Jet4, codePage_);
    auto decode = [&](std::size_t at, std::size_t n) {
        std::string s;
        text.decode(std::span(reinterpret_cast<const std::uint8_t*>(blob_.data()) + at, n), s);
        return s;
    };

    std::size_t at = magic.size();
    while (at < blob_.size()) {
        if (blob_.size() - at < kBlockHeader) damaged("a block is cut short", at);
        Block block;
        block.at = at;
        block.length = u32(blob_, at);
        block.type = u16(blob_, at + 4);
        // The lower bound guarantees that the loop moves forward, and comparing with the bytes
        // left avoids adding an untested length to an offset.
        if (block.length < kBlockHeader || block.length > blob_.size() - at)
            damaged("a block's length does not fit", at);
        const std::size_t end = at + block.length;
        std::size_t p = at + kBlockHeader;
        if (block.type == kNameListBlock) {
            if (nameList_ >= 0) damaged("a second name list", at);
            nameList_ = static_cast<int>(blocks_.size());
            while (p < end) {
                if (end - p < 2) damaged("a name is cut short", p);
                // Name lengths count encoded bytes, not characters: a two-letter name takes 4 in
                // Jet 4.
                const std::size_t n = u16(blob_, p);
                if (n > end - p - 2) damaged("a name runs past its block", p);
                names_.push_back(decode(p + 2, n));
                p += 2 + n;
            }
        } else if (block.type == kObjectBlock || block.type == kColumnBlock) {
            if (end - p < 6) damaged("an object's name is cut short", p);
            const std::uint32_t header = u32(blob_, p);
            const std::size_t nameLength = u16(blob_, p + 4);
            // The object header's length includes its own 4 bytes and the 2 of the name length,
            // hence the 6. It may exceed what the name needs; the surplus is skipped.
            if (header < 6 || header > end - p || nameLength > header - 6)
                damaged("an object's name does not fit", p);
            block.object = decode(p + 6, nameLength);
            p += header;
            while (p < end) {
                if (end - p < kRecordHeader) damaged("a property is cut short", p);
                Record r;
                // The record's offset is kept so that a value can later be overwritten where it
                // lies. Its flag byte, at p + 2, is not read.
                r.at = p;
                const std::size_t length = u16(blob_, p);
                r.dataType = static_cast<std::uint8_t>(blob_[p + 3]);
                r.nameIndex = u16(blob_, p + 4);
                r.valueLength = u16(blob_, p + 6);
                if (length < kRecordHeader || length > end - p)
                    damaged("a property's length does not fit", p);
                // A record may be longer than its value needs, but never shorter.
                if (r.valueLength > length - kRecordHeader)
                    damaged("a property's value runs past it", p);
                // The name list has to come before the first block that holds a record, since name
                // numbers are checked as they are met.
                if (nameList_ < 0 || r.nameIndex >= names_.size())
                    damaged("a property names no entry of the name list", p);
                block.records.push_back(r);
                p += length;
            }
        }
        // Blocks of other types are kept as they are: only their length is needed.
        blocks_.push_back(std::move(block));
        at = end;
    }
}

std::string PropertyBlobWriter::encodeName(std::string_view utf8) const {
    std::string out;
    if (!(jet3_ ? codePage(utf8, codePage_, out) : utf16(utf8, out)))
        throw WriteError("the name '" + std::string(utf8) +
                         "' cannot be stored in the table's properties");
    // Lengths of names are stored in 16 bits.
    if (out.size() > 0xFFFF)
        throw WriteError("the name '" + std::string(utf8) +
                         "' is too long for the table's properties");
    return out;
}

std::size_t PropertyBlobWriter::nameIndexOf(std::string_view property) {
    // Existing names are compared in decoded form, and the position found is the number that
    // records store.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == property) return i;
    // Name numbers are 16 bits wide, so the list stops growing at 65535 names, the last of them
    // number 65534.
    if (names_.size() >= 0xFFFF)
        throw WriteError("the table's properties hold too many names to add one");
    const std::string encoded = encodeName(property);
    std::string entry;
    appendU16(entry, static_cast<std::uint32_t>(encoded.size()));
    entry += encoded;
    if (nameList_ < 0) {
        // A name list comes first, right after the magic, where Access puts it.
        std::string block;
        appendU32(block, static_cast<std::uint32_t>(kBlockHeader + entry.size()));
        appendU16(block, kNameListBlock);
        // No record can be left with a wrong number by this: without a name list, parse accepts no
        // records at all.
        blob_.insert((jet3_ ? kJet3Magic : kJet4Magic).size(), block + entry);
    } else {
        Block& list = blocks_[static_cast<std::size_t>(nameList_)];
        // The new name goes behind the last one, so the numbers already used by records keep their
        // meaning.
        blob_.insert(list.at + list.length, entry);
        // The insertion shifts only bytes behind the list, so its recorded offset and old length
        // still hold here.
        putU32(blob_, list.at, list.length + static_cast<std::uint32_t>(entry.size()));
    }
    // Brings the block offsets up to date and adds the new name as the last entry, whose position
    // is returned.
    parse();
    return names_.size() - 1;
}

void PropertyBlobWriter::setBoolean(std::string_view column, std::string_view property,
                                    bool value) {
    // An empty column name stands for the table itself.
    const std::uint16_t type = column.empty() ? kObjectBlock : kColumnBlock;
    // Looks the block up afresh on each call, because a parse in between replaces the blocks.
    auto findBlock = [&]() -> Block* {
        for (Block& b : blocks_)
            if (b.type == type && b.object == column) return &b;
        return nullptr;
    };
    const char byte = value ? '\x01' : '\x00';

    if (Block* b = findBlock()) {
        for (const Record& r : b->records) {
            if (names_[r.nameIndex] != property) continue;
            // A property stored under this name with another type or size is refused, not
            // converted.
            if (r.dataType != JetType::Boolean || r.valueLength != 1)
                throw WriteError("the property " + std::string(property) + " of column '" +
                                 std::string(column) + "' is not a yes/no value");
            // Only the value byte changes, so no length or offset moves and no new parse is
            // needed. The record's flag stays as it was.
            blob_[r.at + kRecordHeader] = byte;
            return;
        }
    }

    // The name first: adding it moves every block behind the name list.
    const std::size_t nameIndex = nameIndexOf(property);
    std::string record;
    // The record is 9 bytes long: the 8-byte header and one byte of value.
    appendU16(record, kRecordHeader + 1);
    record.push_back(static_cast<char>(kDesignFlag));
    record.push_back(static_cast<char>(JetType::Boolean));
    appendU16(record, static_cast<std::uint32_t>(nameIndex));
    appendU16(record, 1);
    record.push_back(byte);

    // The pointer from the first search may be stale by now, as adding a name parses the blob
    // again.
    if (Block* b = findBlock()) {
        if (b->length > 0xFFFFFFFFu - record.size())
            throw WriteError("the table's properties are too long to add one");
        blob_.insert(b->at + b->length, record);
        // The recorded length is still the one before the insertion, so the record's size is added
        // once.
        putU32(blob_, b->at, b->length + static_cast<std::uint32_t>(record.size()));
    } else {
        // The object has no block yet, so one is built with this single record. For a column 'Id'
        // in Jet 4 the name takes 4 bytes, the object header 10 and the whole block 6 + 10 + 9 =
        // 25.
        const std::string name = encodeName(column);
        std::string block;
        appendU32(block,
                  static_cast<std::uint32_t>(kBlockHeader + 6 + name.size() + record.size()));
        appendU16(block, type);
        appendU32(block, static_cast<std::uint32_t>(6 + name.size()));
        appendU16(block, static_cast<std::uint32_t>(name.size()));
        block += name;
        block += record;
        // At the end of the blob the block is sure to follow the name list, as parse requires.
        blob_ += block;
    }
    // Leaves the offsets right for the next call and checks the finished blob by the same rules as
    // a loaded one.
    parse();
}

}  // namespace kelvane::jet
