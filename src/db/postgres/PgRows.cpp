#include "PgRows.h"

#include "PgKeyedRows.h"
#include "PgTableDefs.h"
#include "db/SnapshotRows.h"
#include "db/SqlText.h"
#include "db/TableSelect.h"

namespace kelvane::db::postgres {

std::unique_ptr<detail::RowSource> ReadPgSnapshot(PgSession& session, std::string_view sql,
                                                  const std::vector<Value>& params,
                                                  std::vector<std::string>& names) {
    const PgResult r = session.query(sql, params);
    std::vector<int> shown;
    names.clear();
    for (int c = 0; c < r.columns(); ++c) {
        const std::string name = r.columnName(c);
        if (name == kHiddenKey) continue;
        shown.push_back(c);
        names.push_back(name);
    }
    std::vector<std::vector<Value>> rows;
    rows.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        std::vector<Value> row;
        row.reserve(shown.size());
        for (int c : shown) row.push_back(r.value(i, c));
        rows.push_back(std::move(row));
    }
    return std::make_unique<detail::SnapshotRows>(std::move(rows));
}

std::unique_ptr<detail::RowSource> OpenPgRows(const std::shared_ptr<PgSession>& session,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              std::vector<std::string>& names) {
    const auto query = detail::ParseTableSelect(sql);
    if (query) {
        // A table made by another program since the catalogue was read: inside the read
        // transaction a failed look-up could not be retried.
        bool known = false;
        for (const auto& t : session->catalogue().tables)
            known = known || detail::SameName(t.name, query->table);
        if (!known) session->refreshCatalogue();
    }
    std::unique_ptr<detail::RowSource> rows;
    session->transaction(
        [&] {
            if (query) {
                // A query that does not go row by key (a column the table lacks, say) is run as
                // a snapshot, which reports the server's error if it fails there too; the
                // savepoint keeps the transaction usable for that.
                session->attempt([&] { rows = PgKeyedRows::open(session, *query, params, names); });
            }
            if (!rows) rows = ReadPgSnapshot(*session, sql, params, names);
        },
        false);
    return rows;
}

}  // namespace kelvane::db::postgres
