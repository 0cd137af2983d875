#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "JetQuery.h"
#include "JetSession.h"
#include "db/RowSource.h"

namespace kelvane::db::detail {

// The rows of a one-table query on an Access file: the pointers of the rows that met its
// conditions when it opened (in page order, or sorted as the query asks), each row read from
// the file as the recordset reaches it.
class JetRowSource : public RowSource {
public:
    // Runs `query`; `names` gets the column names. Throws Error for an unknown table or column.
    JetRowSource(std::shared_ptr<JetSession> session, const JetQuery& query,
                 const std::vector<Value>& params, std::vector<std::string>& names);
    ~JetRowSource() override;

    long count() const override { return static_cast<long>(rows_.size()); }
    void first() override { pos_ = rows_.empty() ? kEnd : 0; }
    void next() override;
    bool atEnd() const override { return pos_ == kEnd; }
    std::int64_t position() const override { return pos_; }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return true; }
    std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) override;
    bool update(const std::vector<Value>& values, const std::vector<bool>& set) override;

private:
    static constexpr std::int64_t kEnd = -1;
    std::shared_ptr<JetSession> session_;
    std::shared_ptr<const jet::TableDef> table_;
    // For each recordset column, its place in the definition's columns.
    std::vector<int> columns_;
    std::vector<jet::RowPointer> rows_;   // the rows found when it opened
    std::vector<jet::RowPointer> added_;  // rows added through it since
    std::int64_t pos_ = kEnd;
};

// A field as the layer's value, as kelvane-convert writes it into a Kelvane file.
Value ValueOfField(const jet::JetField& field);

// A value to be saved into `column` as the row writer takes it: of the column's kind where the
// value reads as one, as a column of that type in a Kelvane file turns it (a number into a text
// column as its text, a text of digits into a number column as the number); anything else as
// it is, for the writer to refuse. Texts and blobs point into `storage`, which must outlive
// the field.
jet::JetField FieldOfValue(const jet::ColumnDef& column, const Value& value, std::string& storage);

}  // namespace kelvane::db::detail
