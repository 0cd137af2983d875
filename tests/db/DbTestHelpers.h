#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "db/Error.h"
#include "support/ErrorOf.h"
#include "support/TestFiles.h"

namespace kelvane::test {

// Opens `path` through the layer as the program does: shared, writable, ";PWD=" + password.
inline db::Database OpenDb(const std::string& path, const std::string& password = "",
                           bool readOnly = false) {
    return db::DBEngine().OpenDatabase(path, false, readOnly, ";PWD=" + password);
}

// The values of column `name` in every row, walking the recordset from its first row.
inline std::vector<db::Value> ColumnValues(db::Recordset& rs, const std::string& name) {
    std::vector<db::Value> out;
    if (rs.RecordCount() > 0) rs.MoveFirst();
    for (; !rs.Eof(); rs.MoveNext()) out.push_back(rs.Fields(name).GetValue());
    return out;
}

inline std::vector<db::Value> Texts(std::initializer_list<const char*> texts) {
    std::vector<db::Value> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

// One column of every row of a query, straight through the engine.
inline std::vector<db::Value> RawColumn(const std::string& path, const std::string& sql,
                                        const std::string& key = "") {
    std::vector<db::Value> out;
    for (auto& row : QueryRows(path, sql, key)) out.push_back(row.at(0));
    return out;
}

}  // namespace kelvane::test
