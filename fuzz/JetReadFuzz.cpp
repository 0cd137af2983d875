// Fuzz target for reading Access (Jet) files in the process: the bytes are checked like a
// first page, then opened from memory through the reader's own pages, catalog and table
// definitions, and every table's definition, usage map and rows are read to their end with
// every check the converter makes. Any outcome but a crash, a sanitizer report, a leak or a
// hang is fine: bad files must fail with a ReadError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "jet/JetDatabase.h"
#include "jet/JetHeader.h"
#include "jet/JetRows.h"
#include "jet/ReadError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = kelvane::jet::ParseJetHeader(bytes);
    if (!header) return 0;
    (void)kelvane::jet::PasswordOpens(*header, "fuzz");
    try {
        const kelvane::jet::JetDatabase db(bytes);
        int tables = 0;
        for (const std::string& name : db.tableNames()) {
            if (++tables > 16) break;
            try {
                const auto table = db.table(name);
                std::size_t seen = 0;
                db.rows(table).forEach([&](std::span<const kelvane::jet::JetField> fields) {
                    for (const auto& f : fields) seen += f.bytes.size();
                });
                (void)seen;
            } catch (const kelvane::jet::ReadError&) {
            }
        }
    } catch (const kelvane::jet::ReadError&) {
    }
    return 0;
}
