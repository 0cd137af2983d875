#pragma once

// libmdb's header needs glib's declared first.
// clang-format off
#include <glib.h>
#include <mdbtools.h>
// clang-format on

#include <memory>

#include "JetDatabase.h"

namespace kelvane::jet {

struct JetDatabase::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        if (mdb) mdb_close(mdb);
    }
};

struct TableDefFree {
    void operator()(MdbTableDef* t) const noexcept { mdb_free_tabledef(t); }
};
using TableDefPtr = std::unique_ptr<MdbTableDef, TableDefFree>;

// The table definition of the user table `name` with its columns and indexes read and
// checked. Throws ReadError.
TableDefPtr ReadTableDef(MdbHandle* mdb, const std::string& name);
// The same for a catalog entry.
TableDefPtr ReadTableDef(MdbCatalogEntry* entry, const std::string& name);
// The columns, indexes and recorded row count of a table definition.
JetTable DescribeTable(MdbTableDef* t, const std::string& name);
// Reads every row of the table as JetRows does, for its checks alone. Throws ReadError.
void WalkRows(MdbHandle* mdb, TableDefPtr t, const JetTable& info, const JetHeader& header);

}  // namespace kelvane::jet
