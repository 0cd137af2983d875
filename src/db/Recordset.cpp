/*
 * Forwards the public recordset calls to a shared implementation object. A Recordset, its
 * FieldLists and its Fields hold the same object, so a handle that outlives Close() still points
 * at valid memory and gets an Error from the implementation's own open check. A moved-from handle
 * holds no object, which is caught here instead.
 */
#include "Recordset.h"

#include "RecordsetImpl.h"
#include "Session.h"

namespace kelvane::db {

namespace {

// Catches only an empty pointer; whether the recordset is still open is for the called method to
// check.
detail::RecordsetImpl& use(const std::shared_ptr<detail::RecordsetImpl>& impl) {
    if (!impl) detail::ThrowClosed();
    return *impl;
}

}  // namespace

std::string Field::Name() const { return use(rs_).fieldName(index_); }

Value Field::GetValue() const { return use(rs_).value(index_); }

void Field::SetValue(const Value& v) { use(rs_).setValue(index_, v); }

void Field::SetValue(const Field& other) { use(rs_).setValue(index_, other.GetValue()); }

int FieldList::Count() const { return use(rs_).fieldCount(); }

Field FieldList::Item(int position) const { return Field(rs_, use(rs_).fieldIndex(position)); }

Field FieldList::Item(std::string_view name) const { return Field(rs_, use(rs_).fieldIndex(name)); }

Recordset::Recordset(std::shared_ptr<detail::RecordsetImpl> impl) : impl_(std::move(impl)) {}
Recordset::Recordset(Recordset&&) noexcept = default;

Recordset& Recordset::operator=(Recordset&& other) noexcept {
    if (this != &other) {
        // Closed explicitly, because Fields made from the old recordset may keep its object alive
        // after the pointer is replaced.
        Close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Recordset::~Recordset() { Close(); }

long Recordset::RecordCount() const { return use(impl_).recordCount(); }
void Recordset::MoveFirst() { use(impl_).moveFirst(); }
void Recordset::MoveNext() { use(impl_).moveNext(); }
void Recordset::Move(long rows) { use(impl_).move(rows); }
bool Recordset::Eof() const { return use(impl_).eof(); }

Bookmark Recordset::GetBookmark() const { return Bookmark(use(impl_).bookmark()); }
void Recordset::SetBookmark(const db::Bookmark& bookmark) {
    use(impl_).setBookmark(bookmark.position_);
}
Bookmark Recordset::LastModified() const { return Bookmark(use(impl_).lastModified()); }

FieldList Recordset::Fields() const {
    // A closed recordset still gives a list here; the list's own calls then throw.
    use(impl_);
    return FieldList(impl_);
}

void Recordset::AddNew() { use(impl_).addNew(); }
void Recordset::Edit() { use(impl_).edit(); }
void Recordset::Update() { use(impl_).update(); }

void Recordset::Close() {
    if (impl_) impl_->close();
}

bool Recordset::isOpen() const noexcept { return impl_ && impl_->isOpen(); }

}  // namespace kelvane::db
