#pragma once

#include <string>

namespace kelvane::db::detail {

// Deals with a rollback journal (-journal) or write-ahead log (-wal) that a program which
// stopped while writing left beside the database file `path`, before the file is opened to
// be written:
// - another process holds the file: Error "in use by another program";
// - a log that holds nothing (empty, or a journal whose header was never written or was
//   zeroed) is stale: removed, and the open goes on;
// - a log with content is first folded into a copy of the file in a temporary folder; only
//   when that copy passes the engine's integrity check is the log folded into the file
//   itself. Otherwise the file and the log are left as they were, and Error (code
//   kLeftoverLogDoesNotFit) names the log;
// - a log that cannot be folded in for want of space: Error saying that the disk is full.
// `keyed`: the file is encrypted with `password`.
void SettleLeftoverLog(const std::string& path, bool keyed, const std::string& password);

}  // namespace kelvane::db::detail
