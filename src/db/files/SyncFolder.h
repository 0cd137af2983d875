#pragma once

#include <string>

namespace kelvane::db {

// Makes the names in `folder` (a file made, renamed or removed there) last across a power cut.
// Best effort: the files themselves are synced by their writers, and a folder that cannot be
// opened or synced is passed over.
void SyncFolder(const std::string& folder) noexcept;

// The same for the folder holding `path` (the current folder for a bare name).
void SyncFolderOf(const std::string& path) noexcept;

}  // namespace kelvane::db
