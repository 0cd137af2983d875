#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccessLockFile.h"
#include "JournaledPages.h"
#include "db/Session.h"
#include "db/files/RealFile.h"
#include "jet/Catalog.h"
#include "jet/TableDef.h"
#include "jet/TableRows.h"
#include "jet/TableWriter.h"

namespace kelvane::db::detail {

// An Access (Jet 4) file opened by the program itself, to be written in place: the database
// a run imports into. Its lock file (AccessLockFile) is held while it is open, a journal left
// by a stopped commit is put back before anything is read, and the file is read straight
// from its pages as the transaction under way has them (JournaledPages): the catalog, table
// definitions and rows.
class JetSession : public Session, public std::enable_shared_from_this<JetSession> {
public:
    // Opens the Jet 4 file `path` with the database password `password` (wiped when done).
    // Jet 3 and ACE files are refused naming their format. Throws Error naming the file and
    // the fault, never the password. With `expected`, a file that is not that one (put in the
    // name's place since the name was taken apart) is refused.
    static std::shared_ptr<JetSession> Open(const std::string& path, std::string password,
                                            const std::optional<FileId>& expected = std::nullopt);
    ~JetSession() override;
    JetSession(const JetSession&) = delete;
    JetSession& operator=(const JetSession&) = delete;

    const std::string& name() const noexcept override { return path_; }
    bool isOpen() const noexcept override { return pages_ != nullptr; }
    void close() noexcept override;

    void readTogether(const std::function<void()>& body) override;
    std::unique_ptr<RowSource> openRows(std::string_view sql, const std::vector<Value>& params,
                                        std::vector<std::string>& names) override;
    void begin(bool write) override;
    void commit() override;
    void rollbackBegun() noexcept override;
    std::vector<TableShape> readTables() override;
    void createTable(const TableShape& table) override;
    void dropTable(std::string_view name) override;
    bool zeroLengthAllowed(const std::string& table, const std::string& column) override;
    void setZeroLengthAllowed(const std::string& table, const std::string& column,
                              bool allow) override;
    void checkTables(const std::vector<std::string>& tables) override;
    std::shared_ptr<void> tryLockName(std::string_view name) override;

    // The definition of the user table `name` (letter case aside). Throws Error when the file
    // has none of that name, or it cannot be read.
    std::shared_ptr<const jet::TableDef> table(std::string_view name);
    // The rows of a table, read from the file as it is now.
    jet::TableRows rows(const jet::TableDef& table);
    // Runs one save into the table `name` through its writer: inside the transaction under
    // way, or in one of its own committed at once. A save that fails is undone alone (the
    // saves before it stay in the transaction); the writer's refusal is an Error with its
    // reason.
    void save(std::string_view name, const std::function<void(jet::TableWriter&)>& body);
    // The text of an Error for a fault of the reader.
    [[noreturn]] void damaged(const std::exception& e) const;

private:
    explicit JetSession(std::string path);
    JournaledPages& pages() const;
    const jet::Catalog& catalog();
    // Forgets the definitions read: a transaction's end may have changed them.
    void forgetDefinitions();
    // Writes the index pages the table writers hold into the transaction: before it is
    // committed, and before anything else reads index pages from the store.
    void flushWriters();
    // The writers' pages could not be written into the transaction: it is undone whole, and
    // its commit refused. Throws Error.
    [[noreturn]] void abandon(const std::exception& e);

    std::string path_;
    std::optional<AccessLockFile> lockFile_;
    std::unique_ptr<JournaledPages> pages_;
    std::unique_ptr<jet::Catalog> catalog_;
    std::map<std::string, std::shared_ptr<const jet::TableDef>> tables_;  // by CaseFold of name
    // The writer of each table saved into, kept while its counts are those of the pages.
    struct Writer {
        std::shared_ptr<const jet::TableDef> table;
        std::unique_ptr<jet::TableWriter> writer;
        // Saves made, and how many of them the definition in tables_ shows.
        std::uint64_t saves = 0;
        std::uint64_t shown = 0;
    };
    std::map<std::string, Writer> writers_;
    bool begun_ = false;
    // The transaction under way was undone whole by abandon().
    bool lost_ = false;
};

}  // namespace kelvane::db::detail
