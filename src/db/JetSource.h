#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sqlite/Connection.h"

namespace kelvane::db::detail {

// Writes the Kelvane copy `newPath` of the Access file `jetPath`, encrypted with `password`
// when it is not empty. Throws Error.
using JetConverter = std::function<void(const std::string& jetPath, const std::string& newPath,
                                        const std::string& password)>;

// The converter Kelvane uses: kelvane-convert in a child process, with the limits for the
// file's size.
void ConvertInChildProcess(const std::string& jetPath, const std::string& newPath,
                           const std::string& password);

// Opens an Access file the way the rest of the program opens a Kelvane file: its password is
// checked against `password` (the same "wrong database password" text as for a Kelvane file),
// an Office-encrypted file is refused, and `convert` writes a Kelvane copy into a private
// temporary folder, which is opened instead. The connection reports the Access file's path as
// its name; the copy is removed when the connection closes. The Access file is only read.
// With `expected`, the file its name was found to be: another file in its place, before or
// while it is converted, is refused.
std::shared_ptr<Connection> OpenJetSource(const std::string& path, bool exclusive, bool readOnly,
                                          std::string password, const JetConverter& convert,
                                          const std::optional<FileId>& expected = std::nullopt);

}  // namespace kelvane::db::detail
