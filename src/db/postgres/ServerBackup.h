#pragma once

#include <string>
#include <string_view>

namespace kelvane::db::postgres {

// The folder for backups of server databases: $XDG_DATA_HOME/kelvane/backups, with
// $HOME/.local/share when XDG_DATA_HOME is unset or not an absolute path. Made (mode 0700)
// when absent.
std::string ServerBackupFolder();

// Dumps the database `name` names (see ServerName) with `pg_dump --format=custom` into the
// next free of NAME.001 ... NAME.999 in `folder`, NAME being ServerName::fileStem(), and
// returns that path. The dump is written under a temporary name, synced, and only then linked
// to its number, so a number never names a half dump, and two desks backing up at once never
// take the same number. Partial dumps that a stopped backup left in `folder` (NAME.tmp-XXXXXX,
// no longer locked by their writer) are removed first. `password` (the database password
// setting; empty for libpq's own sources) reaches pg_dump as RunServerTool hands it over:
// never through its arguments, its environment or a file on disk. Throws Error with pg_dump's
// message when the dump fails, when a table stays locked by another session for longer than
// LockTimeout() ("in use by another program"), and when all 999 numbers are taken.
std::string BackupServerDatabase(std::string_view name, const std::string& password,
                                 const std::string& folder);

// Restores `backup` (a dump made as above) into the database `name` names, after dumping its
// current state into the next free number first (whose path is returned, so that the restore
// itself can be undone). Runs `pg_restore --single-transaction --clean --if-exists`: the
// restore is whole or nothing. Objects made after the backup that the backup does not hold
// stay as they are. Refused (Error, nothing dumped or changed) while a Kelvane program holds an
// advisory lock on the database, as a run does on its account. Throws Error with pg_restore's
// message on failure, after which the database is as it was.
std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder);

}  // namespace kelvane::db::postgres
