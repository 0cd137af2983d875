/*
 * Checks that an Access file can be read through: it opens the header with the password, then
 * walks the rows of each user table, discarding them, so that damage surfaces as an Error.
 */
#include "VerifyJetFile.h"

#include <string.h>

#include "db/AccessHeader.h"
#include "db/Error.h"
#include "jet/Catalog.h"
#include "jet/JetFile.h"
#include "jet/ReadError.h"
#include "jet/TableRows.h"

namespace kelvane::db::detail {

void VerifyJetFile(const std::string& path, std::string password) {
    struct Wiped {
        std::string& text;
        // Runs on every way out, exceptions included; explicit_bzero is not optimized away as a
        // plain memset may be.
        ~Wiped() { explicit_bzero(text.data(), text.size()); }
    } wipe{password};
    const std::string named = "'" + path + "'";
    OpenedAccessHeader(path, password);
    try {
        const jet::JetFile file(path);
        const jet::Catalog catalog(file);
        for (const jet::CatalogEntry* entry : catalog.userTables()) {
            const jet::TableDef def = catalog.tableDef(*entry);
            jet::TableRows(file, def).forEach([](jet::RowPointer, auto) {});
        }
    } catch (const jet::ReadError& e) {
        throw Error(named + " is damaged (" + e.what() + ")");
    }
}

}  // namespace kelvane::db::detail
