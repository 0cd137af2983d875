#pragma once

#include <string>
#include <vector>

#include "KelvaneState.h"
#include "WindowControls.h"

namespace kelvane {

// What a run is asked to do: the two accounts, the mode and the ticked category boxes.
struct ImportChoices {
    std::string sourceAccount;
    std::string targetAccount;
    bool update = false;  // "Check For Updates"
    std::vector<Control> ticked;
};

// How the run would find the target account.
enum class TargetAccountCase { Live, Revived, SetUpNew };

struct TableCount {
    std::string table;
    long added = 0;
    long writtenOver = 0;
    // Of the records added, those whose key the target account holds already (plain mode
    // only: update mode writes over them): they would be there twice, or be refused by a
    // unique key.
    long keysHeld = 0;
};

struct ImportCount {
    TargetAccountCase account = TargetAccountCase::Live;
    std::vector<TableCount> tables;  // the ticked categories' tables, in the run's order

    long added() const;
    long writtenOver() const;
    long keysHeld() const;
};

// Counts what a run with these choices would do to the open databases, reading them only:
// the target account's case, and per table the records the run would add and write over (and
// of those added, the ones whose key the target account holds).
// The counts follow the run's own queries, so they are what the run then does. Throws
// std::runtime_error saying what would make the run fail (a table or column the run needs
// is missing, a key with no value, a query that cannot be run).
ImportCount CountImport(KelvaneState& state, const ImportChoices& choices);

}  // namespace kelvane
