#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "PgSession.h"
#include "db/RowSource.h"
#include "db/TableSelect.h"

namespace kelvane::db::postgres {

// This engine's twin of the SQLite engine's KeyedRows: the rows of a one-table query, kept as
// the keys found when it opens (so rows added later are not visited) and read as the recordset
// moves. The key is the table's primary key, or the hidden key column of tables made without one
// (kHiddenKey); never ctid, which changes when a row is updated.
// Updatable: rows are added with INSERT and changed with UPDATE by key.
//
// A statement per row would cost a round trip to the server per row, so the rows are read a
// window at a time: the row at the current place and the next ones of the walk, by their keys
// bound as arrays, in one statement. The window grows while the walk goes on in order (up to
// kMostAhead rows) and starts small again after a jump to a place outside it, so that seeking
// here and there reads little more than it uses. A row of the window shows the table as it was
// when the window was read: a row this recordset changes, and any row whose key a save of it
// may have taken, is read again by key instead; a change made by another connection shows from
// the next window on.
class PgKeyedRows : public detail::RowSource {
public:
    // Opens `query`; `names` gets the column names ("*" leaves the hidden key out). Null when
    // the table is not in the catalogue or has no key, so that the caller runs the query as a
    // snapshot instead.
    // The most rows one read ahead fetches, and the fewest it starts with after a jump.
    static constexpr std::size_t kMostAhead = 512, kFirstAhead = 32;

    static std::unique_ptr<PgKeyedRows> open(std::shared_ptr<PgSession> session,
                                             const detail::TableSelect& query,
                                             const std::vector<Value>& params,
                                             std::vector<std::string>& names);

    long count() const override { return static_cast<long>(keys_.size()); }
    void first() override { cursor_ = keys_.empty() ? kEnd : 0; }
    void next() override;
    bool atEnd() const override { return cursor_ == kEnd; }
    std::int64_t position() const override { return static_cast<std::int64_t>(cursor_); }
    void seek(std::int64_t position) override;
    bool read(std::vector<Value>& row) override;

    bool updatable() const override { return true; }
    std::int64_t insert(const std::vector<Value>& values, const std::vector<bool>& set) override;
    bool update(const std::vector<Value>& values, const std::vector<bool>& set) override;

private:
    PgKeyedRows(std::shared_ptr<PgSession> session, std::string table,
                std::vector<std::string> keyNames, std::vector<std::string> columnNames);
    std::string keyCondition(int firstParameter) const;
    bool readOne(const std::vector<Value>& key, std::vector<Value>& row);

    std::shared_ptr<PgSession> session_;
    std::string table_;                     // quoted
    std::vector<std::string> keyNames_;     // as the catalogue spells them
    std::vector<std::string> keyColumns_;   // quoted
    std::vector<std::string> columnNames_;  // one per recordset column, as the server names it
    std::vector<std::string> columns_;      // the same quoted
    std::vector<int> keyInColumns_;         // per key column: its recordset column, or -1
    std::string rowSql_;
    // The key of the current place: a row found on opening, or one added since.
    std::vector<Value> currentKey();
    void setCurrentKey(std::vector<Value> key);

    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    // Keys, one per place: while every key is one integer (the hidden key, an integer primary
    // key) as plain numbers, a ninth of the memory of Values, so that a recordset of many rows
    // costs little more than one of a few. A key may be empty: not known yet.
    class KeyList {
    public:
        std::size_t size() const { return numbers_ ? ints_.size() : values_.size(); }
        bool empty() const { return size() == 0; }
        void reserve(std::size_t n);
        void push_back(std::vector<Value> key);
        void pop_back();
        std::vector<Value> at(std::size_t place) const;
        // One column of a known key.
        Value part(std::size_t place, std::size_t column) const;
        void set(std::size_t place, std::vector<Value> key);

    private:
        static bool OneInteger(const std::vector<Value>& key) {
            return key.size() == 1 && key[0].isInteger();
        }
        void toValues();
        bool numbers_ = true;
        std::vector<std::int64_t> ints_;
        std::vector<bool> known_;  // beside ints_
        std::vector<std::vector<Value>> values_;
    };
    KeyList keys_;  // in the query's order
    // The keys of the rows added through it since, places keys_.size() on; shared with the
    // saves whose answers fill them in.
    std::shared_ptr<KeyList> added_ = std::make_shared<KeyList>();
    std::size_t cursor_ = kEnd;
    // The statements of the last save of each kind, and the columns they set.
    std::shared_ptr<const PgSession::RowStatement> insertSql_, updateSql_;
    std::vector<bool> insertSet_, updateSet_;
    // The values of the columns a save sets, a binary value in a text column as the text it
    // holds (ForTextColumn). Throws Error for one that a text column cannot hold.
    std::vector<Value> savedValues(const std::vector<Value>& values, const std::vector<bool>& set);
    std::shared_ptr<const PgSession::RowStatement> insertStatement(const std::vector<bool>& set);
    std::shared_ptr<const PgSession::RowStatement> updateStatement(const std::vector<bool>& set);
    // The type of each column of the table by name (format_type), read when first needed.
    const std::unordered_map<std::string, std::string>& columnTypes();
    // "$k::type[]" for the recordset column `column`; empty when it cannot go as an array.
    std::string arrayParameter(int k, const std::string& column);
    std::optional<std::unordered_map<std::string, std::string>> columnTypes_;

    // The rows read ahead: those of the places [aheadFirst_, aheadFirst_ + ahead_.size()) of
    // keys_, each as found then, gone then, or to be read again by key.
    struct AheadRow {
        enum class State { Found, Gone, ReadAgain } state;
        std::vector<Value> values;
    };
    bool inAhead(std::size_t place) const {
        return place >= aheadFirst_ && place - aheadFirst_ < ahead_.size();
    }
    // Reads the window that starts at the current place.
    void readAhead();
    // The statement of a window, made when first needed; empty when the key's types cannot
    // travel as arrays (the rows are then read one at a time).
    const std::string& aheadSql();
    // A save may have put a row under a key the window found no row for.
    void forgetGone();
    std::vector<AheadRow> ahead_;
    std::size_t aheadFirst_ = 0;
    std::optional<std::string> aheadSql_;
};

}  // namespace kelvane::db::postgres
