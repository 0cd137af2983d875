/*
 * Keeps the state of one recordset over a RowSource that does the reading and writing. Moving the
 * cursor drops a pending edit and loads one row into a cache. Edits go into a separate buffer with
 * a flag per column, and update() hands both to the source. Cursor, field and edit calls first
 * check that the recordset and its session are open. A changed row is only marked stale, and is
 * read again when its values are next needed.
 */
#include "RecordsetImpl.h"

#include "AddedRows.h"
#include "Error.h"
#include "SnapshotRows.h"
#include "SqlText.h"

namespace kelvane::db::detail {

namespace {

[[noreturn]] void noCurrentRecord() { throw Error("No current record."); }
[[noreturn]] void recordDeleted() { throw Error("Record is deleted."); }

}  // namespace

std::shared_ptr<RecordsetImpl> RecordsetImpl::open(std::shared_ptr<Session> session,
                                                   std::string_view sql,
                                                   const std::vector<Value>& params,
                                                   bool appendOnly) {
    session->checkOpen();
    std::shared_ptr<RecordsetImpl> impl;
    // The keys and the first row are read as of one moment.
    session->readTogether([&] {
        std::vector<std::string> names;
        std::unique_ptr<RowSource> rows =
            appendOnly ? std::make_unique<AddedRows>(session->openRowsToAdd(sql, params, names))
                       : session->openRows(sql, params, names);
        impl = std::make_shared<RecordsetImpl>(session, std::move(names), std::move(rows));
        // An empty result skips this, since moveFirst() would throw; the recordset then stands at
        // its end.
        if (impl->rows_->count() > 0) impl->moveFirst();
    });
    return impl;
}

RecordsetImpl::RecordsetImpl(std::shared_ptr<Session> conn, std::vector<std::string> names,
                             std::unique_ptr<RowSource> rows)
    : conn_(std::move(conn)), names_(std::move(names)), rows_(std::move(rows)) {
    rows_->first();
}

void RecordsetImpl::checkOpen() const {
    // close() drops rows_ but keeps conn_, so the session can be asked without a null check.
    if (!rows_ || !conn_->isOpen()) ThrowClosed();
}

bool RecordsetImpl::isOpen() const noexcept { return rows_ && conn_->isOpen(); }

long RecordsetImpl::recordCount() const {
    checkOpen();
    return rows_->count();
}

bool RecordsetImpl::eof() const {
    checkOpen();
    return rows_->atEnd();
}

void RecordsetImpl::readCurrent() const {
    current_.clear();
    currentDeleted_ = false;
    currentStale_ = false;
    if (rows_->atEnd()) return;
    // A row gone from the table is only noted here, so a walk can pass over it; value() and edit()
    // throw when it is used.
    currentDeleted_ = !rows_->read(current_);
}

void RecordsetImpl::moveFirst() {
    checkOpen();
    dropEdit();
    if (rows_->count() == 0) noCurrentRecord();
    rows_->first();
    readCurrent();
}

void RecordsetImpl::moveNext() {
    checkOpen();
    dropEdit();
    if (rows_->atEnd()) noCurrentRecord();
    rows_->next();
    readCurrent();
}

void RecordsetImpl::move(long rows) {
    checkOpen();
    dropEdit();
    // Zero or a negative count stays on the row, and does not throw at the end, but the pending
    // edit is already dropped.
    if (rows <= 0) return;
    if (rows_->atEnd()) noCurrentRecord();
    // With 10 rows and the cursor at position 7, move(5) steps three times and stops at the end.
    for (long i = 0; i < rows && !rows_->atEnd(); ++i) rows_->next();
    readCurrent();
}

std::int64_t RecordsetImpl::bookmark() const {
    checkOpen();
    if (rows_->atEnd()) noCurrentRecord();
    return rows_->position();
}

void RecordsetImpl::setBookmark(std::int64_t position) {
    checkOpen();
    dropEdit();
    rows_->seek(position);
    readCurrent();
}

std::int64_t RecordsetImpl::lastModified() const {
    checkOpen();
    // Places count from 0, so the initial -1 means that nothing has been saved yet.
    if (lastModified_ < 0) noCurrentRecord();
    return lastModified_;
}

int RecordsetImpl::fieldCount() const {
    checkOpen();
    return static_cast<int>(names_.size());
}

const std::string& RecordsetImpl::fieldName(int index) const {
    checkOpen();
    // The index is not range-checked here: a Field gets its index from fieldIndex(), which has
    // checked it.
    return names_[static_cast<std::size_t>(index)];
}

int RecordsetImpl::fieldIndex(int position) const {
    checkOpen();
    if (position < 0 || position >= static_cast<int>(names_.size()))
        throw Error("Item not found in this collection: position " + std::to_string(position));
    return position;
}

int RecordsetImpl::fieldIndex(std::string_view name) const {
    checkOpen();
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // When two columns share a name, the first one is found.
        if (SameName(names_[i], name)) return static_cast<int>(i);
    }
    throw Error("Item not found in this collection: '" + std::string(name) + "'");
}

Value RecordsetImpl::value(int index) const {
    checkOpen();
    const auto i = static_cast<std::size_t>(index);
    // During an edit the buffer answers, so a row being added can be read back even when there is
    // no current row.
    if (editing_ != Editing::None) return buffer_[i];
    if (rows_->atEnd()) noCurrentRecord();
    freshen();
    if (currentDeleted_) recordDeleted();
    return current_[i];
}

void RecordsetImpl::setValue(int index, Value v) {
    checkOpen();
    if (editing_ == Editing::None) throw Error("Update or CancelUpdate without AddNew or Edit.");
    const auto i = static_cast<std::size_t>(index);
    buffer_[i] = std::move(v);
    // Marked whatever the value is, so that a null set on purpose differs from a column never set.
    set_[i] = true;
}

void RecordsetImpl::addNew() {
    checkOpen();
    dropEdit();
    if (!rows_->updatable()) ThrowReadOnly();
    buffer_.assign(names_.size(), Value());
    set_.assign(names_.size(), false);
    editing_ = Editing::Adding;
}

void RecordsetImpl::edit() {
    checkOpen();
    dropEdit();
    if (!rows_->updatable()) ThrowReadOnly();
    if (rows_->atEnd()) noCurrentRecord();
    freshen();
    if (currentDeleted_) recordDeleted();
    buffer_ = current_;
    // The buffer holds the whole row, but no column is marked yet: only those assigned from here
    // on are to be written.
    set_.assign(names_.size(), false);
    editing_ = Editing::Changing;
}

void RecordsetImpl::update() {
    checkOpen();
    if (editing_ == Editing::None) throw Error("Update or CancelUpdate without AddNew or Edit.");
    // On failure the row stays pending, as it was before the call.
    if (editing_ == Editing::Adding) {
        // If insert() throws, lastModified_ keeps its earlier place and the buffer and flags stay
        // for another try.
        lastModified_ = rows_->insert(buffer_, set_);
        dropEdit();
        return;
    }
    if (!rows_->update(buffer_, set_)) recordDeleted();
    // The row as saved (the engine may have converted values, a trigger changed them) is read
    // when it is next looked at, not at once: a copy moves on without looking.
    currentStale_ = true;
    lastModified_ = rows_->position();
    dropEdit();
}

void RecordsetImpl::dropEdit() noexcept {
    editing_ = Editing::None;
    buffer_.clear();
    set_.clear();
}

void RecordsetImpl::close() noexcept {
    dropEdit();
    // The null pointer is what marks the recordset closed; a second close() finds nothing left to
    // release.
    rows_.reset();
    current_.clear();
}

}  // namespace kelvane::db::detail
