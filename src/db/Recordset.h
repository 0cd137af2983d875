#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Value.h"

namespace kelvane::db {

namespace detail {
class RecordsetImpl;
}

class Recordset;

// How a recordset is opened. AppendOnly: only to add rows. It shows none of the query's rows
// (RecordCount 0, Eof at once), only a row it added, made current by its bookmark, and the
// engine need not read them: the query is checked as for any recordset, but costs nothing
// more.
enum class RecordsetOption { Default, AppendOnly };

// A row's place in the recordset that gave it, to come back to it with SetBookmark. Valid for
// that recordset while it is open; a default one marks no row.
class Bookmark {
public:
    Bookmark() = default;
    friend bool operator==(const Bookmark&, const Bookmark&) = default;

private:
    friend class Recordset;
    explicit Bookmark(std::int64_t position) : position_(position) {}
    std::int64_t position_ = -1;
};

// One column of a recordset's current row (or of the row being edited or added).
// A light handle: valid while its recordset is open.
class Field {
public:
    std::string Name() const;
    // No value (null) for an empty column.
    Value GetValue() const;
    // Sets the value in the row being edited or added; throws Error when no edit is under way.
    void SetValue(const Value& v);
    // Copies the value of another recordset's field in that recordset's current row.
    void SetValue(const Field& other);

private:
    friend class Recordset;
    friend class FieldList;
    Field(std::shared_ptr<detail::RecordsetImpl> rs, int index)
        : rs_(std::move(rs)), index_(index) {}
    std::shared_ptr<detail::RecordsetImpl> rs_;
    int index_;
};

// The columns of a recordset, in the table's column order.
class FieldList {
public:
    int Count() const;
    // By zero-based position; throws Error when out of range.
    Field Item(int position) const;
    // By name, without regard to letter case; throws Error when the recordset lacks it.
    Field Item(std::string_view name) const;

private:
    friend class Recordset;
    explicit FieldList(std::shared_ptr<detail::RecordsetImpl> rs) : rs_(std::move(rs)) {}
    std::shared_ptr<detail::RecordsetImpl> rs_;
};

// The rows of a query. Movable, not copyable; closed by Close() or when destroyed, dropping
// a row that was being edited or added and not saved. Rows are read as the recordset moves,
// not all at once.
class Recordset {
public:
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;
    ~Recordset();

    // Right after opening: the number of rows (greater than zero exactly when there is one).
    long RecordCount() const;

    void MoveFirst();
    void MoveNext();
    // Moves `rows` rows on (at most to the end), reading only the row it comes to.
    void Move(long rows);
    // True when there is no current row (past the last row, or no rows at all).
    bool Eof() const;

    // The current row's bookmark; throws Error when there is no current row.
    db::Bookmark GetBookmark() const;
    // Makes the row of `bookmark` current (a row added through this recordset too); a walk
    // goes on from there. Throws Error for a bookmark this recordset did not give.
    void SetBookmark(const db::Bookmark& bookmark);
    // The bookmark of the row last added or changed through this recordset; throws Error when
    // none has been saved.
    db::Bookmark LastModified() const;

    FieldList Fields() const;
    Field Fields(int position) const { return Fields().Item(position); }
    Field Fields(std::string_view name) const { return Fields().Item(name); }

    // Starts a new row (columns hold no value until set; unset columns get the table's
    // default when saved).
    void AddNew();
    // Starts editing the current row; throws Error when there is none.
    void Edit();
    // Saves the new or edited row, committed at once (or with its transaction, between
    // Database::BeginTrans and CommitTrans). The current row stays as it was before AddNew.
    // Throws Error when no AddNew or Edit is under way, when the engine refuses the row, or
    // when the save changes no row of the table (a trigger dropped it); the row then stays
    // unsaved and a transaction under way goes on.
    void Update();

    void Close();
    bool isOpen() const noexcept;

private:
    friend class Database;
    explicit Recordset(std::shared_ptr<detail::RecordsetImpl> impl);
    std::shared_ptr<detail::RecordsetImpl> impl_;
};

}  // namespace kelvane::db
