#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::jet {

// The generation of an Access file, from the version byte of its first page.
enum class JetFormat { Jet3, Jet4, Ace };

// What the first page of an Access (Jet) file says about it. Read without the library that
// reads the tables, so that a file can be told apart, and its password checked, before the
// library sees it.
struct JetHeader {
    JetFormat format = JetFormat::Jet3;
    // The key of the page encoding, 0 when the pages are stored as they are. On a Jet 3 or
    // Jet 4 file a key means pages encoded with RC4 (read transparently); on an ACE file it
    // means Office encryption, which needs the password to decrypt and is not read.
    std::uint32_t encodingKey = 0;
    // The database password as stored (UTF-8); empty when the file has none.
    std::string password;
    // The code page of a Jet 3 file's texts.
    int codePage = 0;
    // The database's default sort order: its locale number (1033 for "General") and, on
    // Jet 4 and later, its version (0 for Access 2000-2007's order, 1 for Access 2010's).
    int sortOrder = 0;
    int sortOrderVersion = 0;
};

// Bytes 4 to 19 of every Access file: "Standard Jet DB" or "Standard ACE DB" and a zero.
bool HasJetSignature(std::span<const std::uint8_t> firstBytes);

// Whether the file at `path` starts like an Access file. False for a file that cannot be read.
bool IsJetFile(const std::string& path);

// The generation of an Access file from its first bytes (its signature and the version after
// it); nothing when the signature is not there. A file cut short inside the version counts
// as the oldest generation: its reader then refuses it as too short.
std::optional<JetFormat> JetFormatOf(std::span<const std::uint8_t> firstBytes);

// Decodes the first page (at least its first 0x100 bytes). Nothing when the signature is not
// there or the page is too short.
std::optional<JetHeader> ParseJetHeader(std::span<const std::uint8_t> firstPage);

// Reads and decodes the first page of the file. Throws std::runtime_error naming the file when
// it cannot be read or is not an Access file.
JetHeader ReadJetHeader(const std::string& path);

// The file is protected by Office encryption (an ACE file with an encoding key).
bool IsOfficeEncrypted(const JetHeader& header);

// Whether the password setting opens the file: always for a file without a password,
// otherwise only the exact stored password.
bool PasswordOpens(const JetHeader& header, std::string_view setting);

}  // namespace kelvane::jet
