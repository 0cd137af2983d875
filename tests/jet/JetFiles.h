#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::test {

// A real Access file of the test data (tests/data/jet), by name.
std::string JetDataFile(const std::string& name);

// Access file patches, made the way Access stores these things (bytes of a whole file):
// the database password in the first page (Jet 3: the code page's bytes, Jet 4: UCS-2 masked
// with the creation date's whole days), under the first page's RC4 mask.
void StoreJetPassword(std::string& file, std::string_view asciiPassword);
// An encoding key at 0x3E, and every page after the first RC4-encoded under the key XOR-ed
// with the page's number.
void EncodeJetPages(std::string& file, std::uint32_t key);
// An encoding key at 0x3E alone: on an ACE file the mark of Office encryption.
void StoreJetEncodingKey(std::string& file, std::uint32_t key);

// A table as mdb-export prints it: header row, then rows of fields as texts; a null field is
// kNullMark, binary values in hexadecimal, dates as "YYYY-MM-DD HH:MM:SS".
inline const std::string kNullMark = "<NULL>";
std::vector<std::vector<std::string>> MdbExport(const std::string& file, const std::string& table);

// The properties of a table's objects as mdb-prop prints them: per object (the column's name,
// "(none)" for the table itself) its properties' texts by name. mdb-prop shows the blob of
// another row for a table that has none, so ask it only about tables that have one.
std::map<std::string, std::map<std::string, std::string>> MdbProp(const std::string& file,
                                                                  const std::string& table);

// The user tables of a file as mdb-tables lists them, one a line.
std::vector<std::string> MdbTables(const std::string& file);

// What `program` shows when its output is a terminal (a pseudo-terminal), run with `args`,
// without KELVANE_DB_PASSWORD unless `password` gives it.
std::string OnTerminal(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<std::string>& password = std::nullopt);

// Where mdb-export is not exact, the value the file holds: the dates it cannot show (it
// prints "1900-01-00 00:00:00" for them). Keyed by file name, table, the row's first field
// and the column.
extern const std::map<std::vector<std::string>, std::string> kBeyondMdbExport;

}  // namespace kelvane::test
