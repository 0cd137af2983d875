#pragma once

#include <sqlite3.h>

#include <string>

namespace kelvane::db::detail {

// Whether the file lies on a network or user-space file system (NFS, SMB/CIFS, 9p, FUSE...),
// which other machines may share.
bool OnNetworkFileSystem(const std::string& path);

// Sets the journal and sync mode of a connection that will write to the file.
void ChooseJournal(sqlite3* db, bool networkFileSystem);

}  // namespace kelvane::db::detail
