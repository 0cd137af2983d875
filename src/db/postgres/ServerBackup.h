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

// The database that the dump `backup` was made of, as its table of contents names it
// (`pg_restore --list`, run as a tool of the server `name` names; it connects to nothing).
// Throws Error when the file is no dump that pg_restore can read.
std::string DumpedDatabase(std::string_view name, const std::string& backup);

// Restores `backup` (a dump made as above) into the database `name` names, so that the
// database holds exactly what the dump holds. The whole backup is read first (into its
// statements, in a file with no name that goes with the program): a dump that is cut short or
// damaged is refused before anything is dumped or changed. Then the database's current state
// is dumped into the next free number (whose path is returned, so that the restore itself can
// be undone), and in one transaction everything the database holds outside the system's
// schemas is dropped (what was made since the dump included) and the dump's statements run
// (psql): the restore is whole or nothing. Refused (Error, Fault::Busy, nothing dumped or
// changed) while a run holds the database's lock (DBEngine::TryLockDatabase), or a Kelvane
// program an advisory lock on it; the restore holds the database's lock alone until it ends.
// Throws Error with the tool's message on failure, after which the database is as it was.
std::string RestoreServerDatabase(std::string_view name, const std::string& password,
                                  const std::string& backup, const std::string& folder);

}  // namespace kelvane::db::postgres
