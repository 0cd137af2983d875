/*
 * Reads an Access file's header and tests whether the file can be opened, turning failures into
 * the layer's Error so that callers have one type to catch.
 */
#include "AccessHeader.h"

#include "Error.h"

namespace kelvane::db::detail {

jet::JetHeader ReadAccessHeader(const std::string& path) {
    try {
        return jet::ReadJetHeader(path);
    } catch (const std::exception& e) {
        // Keeps the reader's text but not its exception type.
        throw Error(e.what());
    }
}

void CheckAccessOpens(const std::string& path, const jet::JetHeader& header,
                      const std::string& password) {
    const std::string named = "'" + path + "'";
    // Comes before the password test, so that an Office-encrypted file gets its own message and
    // not that of a wrong password.
    if (jet::IsOfficeEncrypted(header))
        throw Error(named +
                    " is encrypted with Office encryption, which Kelvane cannot read; decrypt it "
                    "in Access first");
    if (!jet::PasswordOpens(header, password))
        throw Error(named + ": wrong database password, or the file is not a database");
}

jet::JetHeader OpenedAccessHeader(const std::string& path, const std::string& password) {
    jet::JetHeader header = ReadAccessHeader(path);
    CheckAccessOpens(path, header, password);
    return header;
}

}  // namespace kelvane::db::detail
