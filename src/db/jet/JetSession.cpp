/*
 * Holds one Jet 4 Access file open for reading and writing, with every page going through a
 * journaled store. Opening checks the file, takes the lock, settles any journal and reads each
 * table once. Table definitions and writers are cached under case-folded names, and a save runs
 * its body on the table's writer behind a savepoint, in the transaction under way or in one of its
 * own. Writers hold index pages back, so they must be flushed before a commit or before anything
 * else reads those pages. After a failure or rollback the caches are dropped, so that they do not
 * describe undone pages.
 */
#include "JetSession.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "JetQuery.h"
#include "JetRowSource.h"
#include "PageJournal.h"
#include "db/AccessHeader.h"
#include "db/CaseFold.h"
#include "db/Error.h"
#include "db/SqlText.h"
#include "db/TableDefs.h"
#include "jet/CheckTableIndexes.h"
#include "jet/FilePages.h"
#include "jet/JetHeader.h"
#include "jet/ReadError.h"
#include "jet/SetColumnProperty.h"
#include "jet/WriteError.h"

namespace kelvane::db::detail {

namespace {

namespace T = jet::JetType;

std::string named(const std::string& path) { return "'" + path + "'"; }

// Overwrites the string when the scope ends, by return or by exception. explicit_bzero is used
// because the compiler may drop an ordinary clearing of memory that is not read again. It refers
// to the string rather than owning it, so the string must outlive it.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

// The layer's field type of a column: the type it has in the Kelvane copy kelvane-convert
// makes of the file, so that a run sees the same shapes on both.
FieldShape ShapeOf(const jet::ColumnDef& c, bool jet3) {
    // Types without a case below keep these defaults: long binary, no size, zero length allowed.
    FieldShape f{c.name, FieldType::LongBinary, std::nullopt, true};
    switch (c.type) {
        case T::Boolean:
            f.type = FieldType::Boolean;
            break;
        case T::Byte:
        case T::Integer:
            f.type = FieldType::Integer;
            break;
        case T::Long:
        case T::Complex:
            f.type = FieldType::Long;
            break;
        case T::Single:
        case T::Double:
            f.type = FieldType::Double;
            break;
        case T::DateTime:
            f.type = FieldType::Date;
            break;
        case T::Currency:
        case T::Guid:
            f.type = FieldType::Text;
            break;
        case T::Numeric:
            f.type = FieldType::Text;
            f.size = c.precision;
            break;
        case T::Text:
            f.type = FieldType::Text;
            // The stored size is in bytes, and a Jet 4 text column counts two for a character, so
            // 100 bytes are shown as 50 characters; Jet 3 uses one byte each.
            f.size = jet3 ? c.size : c.size / 2;
            f.allowZeroLength = c.properties.allowZeroLength.value_or(true);
            break;
        case T::Memo:
            f.type = FieldType::Memo;
            f.allowZeroLength = c.properties.allowZeroLength.value_or(true);
            break;
        default:
            break;
    }
    return f;
}

// The columns of a definition in the table's column order.
std::vector<const jet::ColumnDef*> InColumnOrder(const jet::TableDef& table) {
    // The pointers lead into table.columns, so the result is good only while that definition lives
    // unchanged.
    std::vector<const jet::ColumnDef*> out;
    for (const jet::ColumnDef& c : table.columns) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto* a, const auto* b) { return a->columnIndex < b->columnIndex; });
    return out;
}

void CheckWritable(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0)
        throw Error(named(path) + " cannot be written (" + strerror(errno) + ")");
    // The lock file and the journal are written beside the file.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) != 0)
        throw Error(named(path) + " cannot be written (its folder: " + strerror(errno) + ")");
}

}  // namespace

JetSession::JetSession(std::string path) : path_(std::move(path)) {}

JetSession::~JetSession() { close(); }

// The order matters: identity, format, password and write access are checked before anything is
// created beside the file, and the lock is taken before the journal is settled and the pages are
// read. If a later step throws, the session's destructor closes what was opened and gives up the
// lock.
std::shared_ptr<JetSession> JetSession::Open(const std::string& path, std::string password,
                                             const std::optional<FileId>& expected) {
    Wiped wipe{password};
    if (expected) RequireSameFile(IdOf(path), *expected, path);
    const jet::JetHeader header = ReadAccessHeader(path);
    if (header.format == jet::JetFormat::Jet3)
        throw Error(named(path) +
                    " is an Access 97 (Jet 3) file. Kelvane writes Access 2000-2003 (Jet 4) "
                    "files only; convert it to that format in Access first");
    if (header.format == jet::JetFormat::Ace)
        throw Error(named(path) +
                    " is an Access 2007 or later (ACE, .accdb) file. Kelvane writes Access "
                    "2000-2003 (Jet 4) files only; save it in that format in Access first");
    CheckAccessOpens(path, header, password);
    CheckWritable(path);

    std::shared_ptr<JetSession> session(new JetSession(path));
    session->lockFile_.emplace(path);
    SettleJetJournal(path);
    try {
        // The store gets a way to open the file's pages and a way to sync them. The cast in the
        // second holds because the first makes nothing but FilePages.
        session->pages_ = std::make_unique<JournaledPages>(
            path, [path] { return std::make_unique<jet::FilePages>(path); },
            [](jet::PageStore& store) { static_cast<jet::FilePages&>(store).sync(); });
        session->catalog_ = std::make_unique<jet::Catalog>(*session->pages_);
        // Every table read once, so that a damaged file is refused here, before anything is
        // written to it or, by a run, to the other file.
        for (const jet::CatalogEntry* entry : session->catalog_->userTables()) {
            const jet::TableDef def = session->catalog_->tableDef(*entry);
            jet::TableRows(*session->pages_, def).forEach([](jet::RowPointer, auto) {});
        }
    } catch (const jet::ReadError& e) {
        session->damaged(e);
    }
    return session;
}

// Always throws, so the catch blocks that call it need no return of their own.
void JetSession::damaged(const std::exception& e) const {
    throw Error(named(path_) + " is damaged (" + e.what() + ")");
}

// Doubles as the check that the session is open: methods call it first, even where they ignore the
// result, so that a closed session gives the same error everywhere.
JournaledPages& JetSession::pages() const {
    if (!pages_) ThrowClosed();
    return *pages_;
}

// Writers are dropped without being flushed. A caller must have flushed them, or have undone their
// work, or the index pages they hold are lost. Definitions already handed out live on through
// their shared pointers.
void JetSession::forgetDefinitions() {
    writers_.clear();
    tables_.clear();
    try {
        catalog_ = std::make_unique<jet::Catalog>(pages());
    } catch (const jet::ReadError& e) {
        damaged(e);
    }
}

const jet::Catalog& JetSession::catalog() {
    pages();
    if (!catalog_) forgetDefinitions();
    return *catalog_;
}

// Undoes whatever is not committed, then lets go in order of dependence: writers work on the
// store, so they go before it, and the lock goes last. A second call finds nothing left to do.
void JetSession::close() noexcept {
    if (pages_) pages_->rollback();
    begun_ = false;
    writers_.clear();
    tables_.clear();
    catalog_.reset();
    pages_.reset();
    lockFile_.reset();
}

void JetSession::readTogether(const std::function<void()>& body) {
    pages();
    // One program writes the file, this one: what it reads is of one moment already.
    body();
}

std::unique_ptr<RowSource> JetSession::openRows(std::string_view sql,
                                                const std::vector<Value>& params,
                                                std::vector<std::string>& names) {
    pages();
    const JetQuery query = ParseJetQuery(sql);
    // The row source shares ownership of the session, so an open recordset keeps the object alive.
    return std::make_unique<JetRowSource>(shared_from_this(), query, params, names);
}

std::shared_ptr<const jet::TableDef> JetSession::table(std::string_view name) {
    pages();
    const std::string key = CaseFold(name);
    // Each save raises `saves`, and `shown` is the value at the last copy. With saves at 3 and
    // shown at 2 the writer's definition is copied again; the next call finds them equal and uses
    // the cache. A new object replaces the old one, so earlier holders keep the counts they had.
    if (auto w = writers_.find(key); w != writers_.end() && w->second.shown != w->second.saves) {
        // The counts as the writer has written them since.
        tables_[key] = std::make_shared<const jet::TableDef>(w->second.writer->definition());
        w->second.shown = w->second.saves;
    }
    if (auto at = tables_.find(key); at != tables_.end()) return at->second;
    for (const jet::CatalogEntry* entry : catalog().userTables()) {
        if (!SameName(entry->name, name)) continue;
        try {
            auto def = std::make_shared<const jet::TableDef>(catalog().tableDef(*entry));
            tables_.emplace(key, def);
            return def;
        } catch (const jet::ReadError& e) {
            damaged(e);
        }
    }
    throw Error("no such table: " + std::string(name));
}

void JetSession::flushWriters() {
    for (auto& [key, w] : writers_) w.writer->flush();
}

// For failures that leave the store's pages in doubt: the whole transaction goes, not just the
// last save. Always throws; if reading the catalog again fails, that error is the one thrown.
void JetSession::abandon(const std::exception& e) {
    const std::string why = e.what();
    if (pages_) pages_->rollback();
    // Inside BeginTrans the caller does not yet know that earlier saves are gone, so further saves
    // and the commit have to refuse. A save in its own transaction has nothing more to lose.
    lost_ = begun_;
    forgetDefinitions();
    throw Error(named(path_) + " cannot be written (" + why +
                "); the transaction's saves were undone and the file is as it was");
}

void JetSession::save(std::string_view name, const std::function<void(jet::TableWriter&)>& body) {
    JournaledPages& store = pages();
    if (lost_)
        throw Error(named(path_) +
                    ": the transaction under way was undone, as its pages could not be written");
    // Without a transaction under way, the save begins one and commits it at the end. Otherwise it
    // only adds a savepoint, and the outer commit or rollback decides.
    const bool own = !store.inTransaction();
    if (own) store.begin();
    const std::string key = CaseFold(name);
    jet::TableWriter* writer = nullptr;
    if (auto at = writers_.find(key); at != writers_.end()) {
        writer = at->second.writer.get();
        // Where a failed save goes back to; the index pages the writer lets go are written
        // here, before the store's savepoint, so that undoing the save keeps them.
        try {
            writer->savepoint();
        } catch (const std::exception& e) {
            abandon(e);
        }
    }
    // In its own transaction a failed save rolls everything back. In an outer one only this save
    // is undone, and the entries of earlier saves are kept. The table's writer and cached
    // definition are dropped either way, as they may carry counts from the undone save.
    auto undo = [&] {
        if (own) {
            store.rollback();
        } else {
            // The index pages the writer holds go back to where they were before the save,
            // as the store's pages do; then into the store, so that the writer made afresh
            // for the next save finds every earlier save's entries there.
            if (writer) writer->undo();
            store.undoSavepoint();
            try {
                if (writer) writer->flush();
            } catch (const std::exception& e) {
                abandon(e);
            }
        }
        writers_.erase(key);
        tables_.erase(key);
    };
    try {
        store.savepoint();
        if (!writer) {
            // The Writer keeps the definition alongside the writer built from it, so the
            // definition lives as long. The raw pointer stays valid when `w` is moved into the
            // map, since only the owning pointer moves.
            Writer w{table(name), nullptr};
            w.writer = std::make_unique<jet::TableWriter>(store, *w.table);
            w.writer->holdIndexPages();
            writer = w.writer.get();
            writers_.emplace(key, std::move(w));
        }
        body(*writer);
        // Counted only after the body succeeds; this is what tells table() that its cached
        // definition is out of date.
        ++writers_.at(key).saves;
    } catch (const jet::WriteError& e) {
        // A refusal by the writer becomes a plain Error with its message, a read failure is
        // reported as damage, and anything else passes on unchanged. The undo comes first in each
        // case, and an Error it throws itself takes the place of the first.
        undo();
        throw Error(e.what());
    } catch (const jet::ReadError& e) {
        undo();
        damaged(e);
    } catch (...) {
        undo();
        throw;
    }
    if (own) {
        try {
            // The index pages still held must reach the store before the commit, or the file would
            // get the rows without their index entries.
            writer->flush();
        } catch (const std::exception& e) {
            abandon(e);
        }
        try {
            store.commit();
        } catch (const Error&) {
            forgetDefinitions();
            throw;
        }
    }
}

jet::TableRows JetSession::rows(const jet::TableDef& table) {
    return jet::TableRows(pages(), table);
}

void JetSession::begin(bool write) {
    pages();
    if (begun_) throw Error("A transaction is already under way (BeginTrans twice).");
    // Only one program writes the file, this one: a read needs no transaction of the file.
    if (write) pages().begin();
    // Set last, so that a store that fails to begin leaves no transaction marked as under way.
    begun_ = true;
}

void JetSession::commit() {
    pages();
    if (!begun_) throw Error("CommitTrans without BeginTrans.");
    // Cleared before anything can fail, so the transaction is over whatever happens and a new one
    // may begin. It also means that abandon() below leaves lost_ false.
    begun_ = false;
    if (lost_) {
        lost_ = false;
        throw Error(named(path_) +
                    ": the transaction was undone, as its pages could not be written; none of "
                    "its saves is in the file");
    }
    // A transaction begun without writing has no store transaction, so there is nothing to commit.
    if (!pages().inTransaction()) return;
    try {
        flushWriters();
    } catch (const std::exception& e) {
        abandon(e);
    }
    try {
        pages().commit();
    } catch (const Error&) {
        forgetDefinitions();
        throw;
    }
}

void JetSession::rollbackBegun() noexcept {
    if (!begun_) return;
    begun_ = false;
    lost_ = false;
    if (!pages_ || !pages_->inTransaction()) return;
    pages_->rollback();
    writers_.clear();
    try {
        forgetDefinitions();
    } catch (const Error&) {
        // Read again, and refused, at the next use.
        catalog_.reset();
    }
}

std::vector<TableShape> JetSession::readTables() {
    pages();
    std::vector<TableShape> out;
    for (const jet::CatalogEntry* entry : catalog().userTables()) {
        const auto def = table(entry->name);
        TableShape shape{def->name.empty() ? entry->name : def->name, {}};
        for (const jet::ColumnDef* c : InColumnOrder(*def))
            shape.fields.push_back(ShapeOf(*c, pages().layout().jet3));
        out.push_back(std::move(shape));
    }
    return out;
}

void JetSession::createTable(const TableShape& table) {
    pages();
    throw Error(named(path_) + ": Kelvane does not add tables to an Access file (table '" +
                table.name + "')");
}

void JetSession::dropTable(std::string_view name) {
    pages();
    throw Error(named(path_) + ": Kelvane does not remove tables from an Access file (table '" +
                std::string(name) + "')");
}

// A column without the property counts as allowing zero length, the same default that ShapeOf
// uses.
bool JetSession::zeroLengthAllowed(const std::string& tableName, const std::string& column) {
    const auto def = table(tableName);
    for (const jet::ColumnDef& c : def->columns)
        if (SameName(c.name, column)) return c.properties.allowZeroLength.value_or(true);
    throw Error("Item not found in this collection.");
}

void JetSession::setZeroLengthAllowed(const std::string& tableName, const std::string& column,
                                      bool allow) {
    // No page is written when the setting already holds. This call also refuses an unknown table
    // or column before any transaction begins.
    if (zeroLengthAllowed(tableName, column) == allow) return;
    JournaledPages& store = pages();
    const bool own = !store.inTransaction();
    if (own) store.begin();
    // The definitions are read again afterwards: what the writers hold goes to the store first.
    try {
        flushWriters();
    } catch (const std::exception& e) {
        abandon(e);
    }
    try {
        // Within an outer transaction, a failure goes back to this point and keeps the earlier
        // saves.
        store.savepoint();
        jet::SetColumnProperty(store, tableName, column, "AllowZeroLength", allow);
    } catch (const std::exception& e) {
        if (own)
            store.rollback();
        else
            store.undoSavepoint();
        forgetDefinitions();
        // The handler takes read and write failures alike, so the type is tested here to report
        // the first kind as damage.
        if (dynamic_cast<const jet::ReadError*>(&e)) damaged(e);
        throw Error(named(path_) + ": " + e.what());
    }
    // The catalog row holding the table's properties was written over.
    try {
        if (own) store.commit();
    } catch (const Error&) {
        forgetDefinitions();
        throw;
    }
    forgetDefinitions();
}

void JetSession::checkTables(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const auto& tables = catalog().userTables();
        const bool held = std::any_of(tables.begin(), tables.end(), [&](const auto* entry) {
            return SameName(entry->name, name);
        });
        // Names that the file does not have are passed over, not reported.
        if (!held) continue;
        const auto def = table(name);
        std::vector<std::string> faults;
        try {
            // The rows against their count, then every index against the rows.
            rows(*def).forEach([](jet::RowPointer, auto) {});
            // Writers may still hold index pages during a transaction; unless they are flushed,
            // the check would compare the rows with outdated indexes. Outside a transaction each
            // save has already flushed its own.
            if (pages().inTransaction()) flushWriters();
            faults = jet::CheckTableIndexes(pages(), *def);
        } catch (const jet::ReadError& e) {
            damaged(e);
        }
        if (faults.empty()) continue;
        std::string text = named(path_) + " is damaged: " + faults.front();
        // Only the first fault is quoted and the rest are counted: 2 faults end in "(and 1 more
        // fault)", 3 in "(and 2 more faults)".
        if (faults.size() > 1)
            text += " (and " + std::to_string(faults.size() - 1) +
                    (faults.size() == 2 ? " more fault)" : " more faults)");
        throw Error(text);
    }
}

std::shared_ptr<void> JetSession::tryLockName(std::string_view) {
    // A run holds the whole file already (its file lock and the Access lock file): no other
    // run can write to it meanwhile.
    pages();
    // The token is non-null but guards nothing; letting it go frees only the bool.
    return std::make_shared<bool>(true);
}

}  // namespace kelvane::db::detail
