#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RowSource.h"
#include "Session.h"
#include "Value.h"

namespace kelvane::db::detail {

// The state of one open recordset: its columns, its current row and the row being added or
// edited.
class RecordsetImpl {
public:
    // Opens a query: a one-table query as an updatable recordset read by key, any other as a
    // read-only snapshot. The first row, if any, is current.
    // One opened to add rows only shows none of the query's rows (RecordsetOption::AppendOnly).
    static std::shared_ptr<RecordsetImpl> open(std::shared_ptr<Session> conn, std::string_view sql,
                                               const std::vector<Value>& params,
                                               bool appendOnly = false);

    RecordsetImpl(std::shared_ptr<Session> conn, std::vector<std::string> names,
                  std::unique_ptr<RowSource> rows);

    long recordCount() const;
    void moveFirst();
    void moveNext();
    void move(long rows);
    bool eof() const;
    std::int64_t bookmark() const;
    void setBookmark(std::int64_t position);
    std::int64_t lastModified() const;

    int fieldCount() const;
    const std::string& fieldName(int index) const;
    // Throws Error when out of range or absent.
    int fieldIndex(int position) const;
    int fieldIndex(std::string_view name) const;
    Value value(int index) const;
    void setValue(int index, Value v);

    void addNew();
    void edit();
    void update();
    void close() noexcept;
    bool isOpen() const noexcept;

private:
    enum class Editing { None, Adding, Changing };
    void checkOpen() const;
    void readCurrent() const;
    // Reads the current row again when a save through this recordset may have changed it.
    void freshen() const {
        if (currentStale_) readCurrent();
    }
    void dropEdit() noexcept;

    std::shared_ptr<Session> conn_;
    std::vector<std::string> names_;
    std::unique_ptr<RowSource> rows_;
    mutable std::vector<Value> current_;
    mutable bool currentDeleted_ = false;
    mutable bool currentStale_ = false;
    Editing editing_ = Editing::None;
    std::vector<Value> buffer_;
    std::vector<bool> set_;
    std::int64_t lastModified_ = -1;
};

}  // namespace kelvane::db::detail
