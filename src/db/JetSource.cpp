/*
 * Opens an Access file by converting it to a temporary copy and opening that copy in its place.
 * The header is checked with the password before any conversion, and the connection takes over the
 * copy at the end. An expected identity is compared on both sides of the conversion, since each
 * step finds the file by path.
 */
#include "JetSource.h"

#include <string.h>

#include <filesystem>

#include "AccessHeader.h"
#include "ConverterProcess.h"
#include "Error.h"
#include "files/TemporaryCopy.h"
#include "jet/JetHeader.h"
#include "sqlite/OpenConnection.h"

namespace kelvane::db::detail {

namespace {

std::string named(const std::string& path) { return "'" + path + "'"; }

// Overwrites the referenced string on every way out of the scope, exceptions included; the string
// must outlive it.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

}  // namespace

void ConvertInChildProcess(const std::string& jetPath, const std::string& newPath,
                           const std::string& password) {
    std::error_code ec;
    // A size that cannot be read sets ec instead of throwing, and the limits are then those for 0
    // bytes.
    const auto size = std::filesystem::file_size(jetPath, ec);
    RunConverter(jetPath, newPath, password, ConverterLimitsFor(ec ? 0 : size));
}

std::shared_ptr<Connection> OpenJetSource(const std::string& path, bool exclusive, bool readOnly,
                                          std::string password, const JetConverter& convert,
                                          const std::optional<FileId>& expected) {
    Wiped wipe{password};
    if (expected) RequireSameFile(IdOf(path), *expected, path);
    OpenedAccessHeader(path, password);

    auto copy = std::make_unique<TemporaryCopy>(std::filesystem::path(path).filename().string() +
                                                ".kelvane");
    convert(path, copy->file(), password);
    // The converter read the file by its name: still the one that was chosen.
    if (expected) RequireSameFile(IdOf(path), *expected, path);
    std::shared_ptr<Connection> conn;
    try {
        conn = OpenConnection(copy->file(), exclusive, readOnly, password);
    } catch (const Error& e) {
        // The message names the Access file the caller asked for; the engine's code passes through
        // unchanged.
        throw Error("The converted copy of " + named(path) + " cannot be opened: " + e.what(),
                    e.code());
    }
    conn->ownCopy(std::move(copy), path);
    return conn;
}

}  // namespace kelvane::db::detail
