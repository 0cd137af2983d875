// Fuzz target for reading Access (Jet) files: the bytes are checked like a first page, then
// opened through libmdb from memory, and every table's definition and rows are read to their
// end with every check the converter makes. Any outcome but a crash, a sanitizer report or a
// hang is fine: bad files must fail with a ReadError. libmdb itself is not instrumented; what
// it does wrong shows as a crash, which in the program stays inside the converter's child
// process.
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
