#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AuditFile.h"
#include "Clock.h"
#include "db/DBEngine.h"
#include "db/Database.h"
#include "db/Recordset.h"
#include "db/files/FileLock.h"

namespace kelvane {

// Everything the import window owns while the program runs. Every procedure works on it;
// the window (or another front end) holds the one instance.
struct KelvaneState {
    // Created when the databases are first opened, then kept.
    std::optional<db::DBEngine> engine;
    // This run's locks on the real files of the target and the source (one when they are one
    // file), taken before the backup and given back after the databases are closed; declared
    // before the databases so that they outlive them.
    std::vector<db::FileLock> fileLocks;
    // The same for a target on a server: the lock on the whole database that every run holds
    // shared, taken before the backup and given back after the databases are closed, so that
    // no restore of the database can meet the run.
    std::optional<db::NameLock> targetDatabaseLock;
    // The target as its name was taken apart when it was last chosen, kept with its backup
    // after a failed opening; none before.
    std::optional<db::DatabaseName> targetName;
    std::optional<db::Database> dbSource;
    std::optional<db::Database> dbTarget;
    std::optional<db::Recordset> rsSource;
    std::optional<db::Recordset> rsTarget;

    std::string CretDate;
    std::string LUseDate;
    std::string LastUser;
    std::string sqlSource;
    std::string sqlTarget;

    // The open audit log.
    AuditFile nextFile;
    // The source database's folder with its closing separator.
    std::string impFilePath;
    // Both databases are open.
    bool gDBOpen = false;
    // The backup copy made of the target file when it was last chosen; empty before.
    std::string targetBackup;
    // Why the last step that failed did (the engine's or the system's text), for the operator;
    // set where the failure is caught.
    std::string failureCause;

    // How many saves of a table copy share one commit: a batch is committed after this many
    // records or once it has been open this long, whichever comes first (1: every record on
    // its own).
    long saveBatchRecords = 2000;
    std::chrono::milliseconds saveBatchTime{100};
    // A copy inside the engine commits every this many records: each costs a fraction of a
    // save record by record, while a commit (its audit lines synced first) costs the same, and
    // 10,000 records still take only some tens of milliseconds.
    long engineBatchRecords = 10000;
    // A plain copy between two files of the engine that can copy rows itself is made inside
    // it, a batch of records to a statement; false: record by record, as on every other path.
    bool copyInsideEngine = true;
    // Inside the engine also when the table is too small to pay for setting the copy up (an
    // encrypted source's key derived anew), for tests of that copy on small tables.
    bool copyInsideEngineAlways = false;

    // Where the run reads the time.
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
};

// The open source and target databases; throw db::Error when the database is not open.
db::Database& SourceDatabase(KelvaneState& state);
db::Database& TargetDatabase(KelvaneState& state);

}  // namespace kelvane
