#pragma once

#include <libpq-fe.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dialect.h"
#include "PgError.h"
#include "PgHandles.h"
#include "PgResult.h"
#include "ServerName.h"
#include "db/Error.h"
#include "db/Value.h"

namespace kelvane::db::postgres {

// Values in the form PQexecPrepared takes them; the texts live as long as the object.
struct BoundValues {
    explicit BoundValues(const std::vector<Value>& params);
    int count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

// One open connection to a server database: this engine's twin of the SQLite engine's
// Connection. Shared by everything made from it; close() ends it, after which every use
// throws Error.
class PgSession {
public:
    // Connects to the database that `name` names (see ServerName). `password` is the database
    // password setting: when not empty it is the login password, handed to libpq as a
    // parameter of its own (never in a connection string, a message or a process list) and
    // wiped from memory afterwards; when empty libpq's own sources serve (PGPASSWORD,
    // ~/.pgpass). A password the server programs cannot take is refused before any login
    // (CheckServerPassword). Throws Error naming the database and the fault (wrong password,
    // server down, no such database), never the password. Every statement of the session
    // waits at most LockTimeout() for a lock another session holds, and then fails with
    // InUseError.
    static std::shared_ptr<PgSession> Open(std::string_view name, std::string password);

    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;
    ~PgSession();

    const ServerName& server() const noexcept { return server_; }
    // The database as the server names it (after libpq's defaults).
    const std::string& database() const noexcept { return database_; }
    // "database 'x' on server 'h:p'", for messages.
    const std::string& where() const noexcept { return where_; }

    bool isOpen() const noexcept { return conn_ != nullptr; }
    // The libpq handle; throws Error when closed.
    PGconn* handle() const;

    // Runs native SQL without parameters (may hold several statements); rows are dropped.
    void exec(const std::string& sql);
    // Runs one native statement ($1, $2, ... for `params`), prepared once per text and kept.
    // Values are bound at the protocol level: never written into the text.
    PgResult run(const std::string& sql, const std::vector<Value>& params = {});
    // The prepared statement for `sql`, prepared now when new.
    struct Prepared {
        std::string name;
        int parameters;
        const std::string* text = nullptr;  // the statement, for messages; the cache's own key
    };
    const Prepared& prepare(const std::string& sql);
    // Throws Error ("Too few parameters. Expected n.") unless `given` is `expected`.
    static void CheckParameterCount(int expected, std::size_t given);
    // Runs one statement of the layer's dialect: rewritten (RewriteForPostgres) against this
    // database's catalogue, then run(). Throws Error when the number of values differs from
    // the number of `?` in the text.
    PgResult query(std::string_view sql, const std::vector<Value>& params = {});
    RewrittenSql rewrite(std::string_view sql);

    // The tables and columns of the database's current schema; read once and kept until the
    // design changes through this session or refreshCatalogue() is called.
    const CatalogueNames& catalogue();
    void refreshCatalogue() noexcept {
        catalogue_.reset();
        primaryKeys_.clear();
    }
    // The columns of the primary key of `table` (as the catalogue spells it), in key order;
    // empty when it has none. Kept like the catalogue.
    const std::vector<std::string>& primaryKey(const std::string& table);
    // Forgets the catalogue and every prepared statement: called after any change of design,
    // since a prepared "select *" of a changed table fails on the server.
    void designChanged();

    bool inTransaction() const;
    // Runs `body` inside one transaction, committed when it returns and rolled back when it
    // throws; inside a transaction already begun, just runs it. A read transaction (`write`
    // false) is REPEATABLE READ, READ ONLY: everything it reads is of one moment.
    template <class Body>
    void transaction(Body&& body, bool write = true);
    // Runs `body`, and when it throws db::Error (other than a lost connection) undoes what it
    // did and returns false: inside a transaction through a savepoint, since one failed
    // statement otherwise aborts the whole transaction; outside one each statement stands
    // alone anyway. Used to try a statement and fall back to another.
    template <class Body>
    bool attempt(Body&& body);

    // A transaction that spans calls, for a batch of saves (Database::BeginTrans). In a write
    // batch, save() sends each change without waiting for its answer (libpq's pipeline mode),
    // so that a batch of saves costs a few round trips instead of one per save; the answers
    // are read every kMostDue saves, before any statement that waits for an answer, and at
    // commitBatch(). A read batch (`write` false) is one REPEATABLE READ, READ ONLY
    // transaction. Throws Error when a batch is under way already.
    void beginBatch(bool write);
    // Reads every answer still due and commits. When a save of the batch failed, or the
    // commit fails, the batch is rolled back, none of its saves stays, and Error is thrown
    // with the first failure (naming the save's place in the batch).
    void commitBatch();
    // Rolls the batch back; nothing happens when none is under way.
    void rollbackBatch() noexcept;
    bool inBatch() const noexcept { return batch_ != Batch::None; }

    // What a save does with its result once it is known: a failure it throws fails the save.
    using Done = std::function<void(const PgResult&)>;
    // Runs one change of rows (native SQL, $1 ... for `params`). Inside a write batch it is
    // sent now and `done` runs when its answer is read; a save that failed fails the batch,
    // and every later save, or statement, throws that failure until the batch is rolled back.
    // Outside one it runs at once, and `done` with it.
    void save(const std::string& sql, const std::vector<Value>& params, const Done& done);

    // Statements sent before their answers are read: enough to hide the round trips, few enough
    // that neither side's socket buffer fills and blocks the other.
    static constexpr std::size_t kMostDue = 1000;
    // The save of one row by a statement that many rows of a batch share, and the same for
    // many rows at once: sent one by one, N saves cost the server N statements, which is most
    // of a batch's time; N rows in one statement cost it little more than one.
    struct RowStatement {
        std::string one;  // for one row: native SQL, $1 ... for the row's values
        // For many rows: each $k an array of the rows' k-th values, in the rows' order; the
        // statement changes (or gives back) one row per row. Empty when the rows cannot go
        // as arrays: each then goes on its own.
        std::string many;
        // The values from this one on name the row the statement changes: two saves of one row
        // do not share a statement (the second would see the row as it was before the first).
        std::size_t rowFrom = static_cast<std::size_t>(-1);
        // The rows given back come in no promised order; sorted by their first column (one
        // integer that grows as rows are added: an identity key) they are in the rows' order.
        bool sortGivenBack = false;
    };
    // What a row's save does with the result once it is known: `row` is the row of the result
    // that is its own (what RETURNING gave back for it). A failure it throws fails the save.
    using RowDone = std::function<void(const PgResult& result, int row)>;
    // Saves one row: every save must change exactly one row. Inside a write batch, rows of the
    // same statement that follow one another are gathered and sent as one statement of many
    // rows (up to kMostRows), before any other statement goes; outside one it runs at once.
    void saveRow(const std::shared_ptr<const RowStatement>& statement, std::vector<Value> params,
                 RowDone done);
    static constexpr std::size_t kMostRows = 256;

    // Sends one native statement without waiting for its answer (entering pipeline mode);
    // `done` runs when the answer is read, and a failure is named by `place` ("row 3 of the
    // batch"). Every kMostDue statements the answers are read. For save() and PgPipeline.
    void send(const std::string& sql, const std::vector<Value>& params, const Done& done,
              long place, long lastPlace = 0);
    // Reads the answers of the statements sent and leaves pipeline mode, so that a statement
    // that waits for its answer can run. Throws the first failure among them (the statements
    // after it were skipped by the server); in a write batch it also fails the batch.
    void settle();

    // The SQLSTATE of the last statement that failed through this session ("" when none).
    const std::string& lastSqlState() const noexcept { return lastSqlState_; }

    // Closes the connection; closing a closed session does nothing.
    void close() noexcept;

private:
    PgSession(ServerName server, PgConnHandle conn);
    PgResult check(PgResultHandle result, const std::string* sql = nullptr);
    void command(const char* sql);
    // Sends a sync and reads the answer of every statement sent before it; throws the first
    // failure, having left pipeline mode.
    void readAnswers();
    // readAnswers(), a failure of which fails a write batch.
    void readAnswersOfBatch();
    // Sends the rows gathered for one statement.
    void sendRows();
    // Leaves pipeline mode, dropping what is still due (the batch is being rolled back).
    void dropPipeline() noexcept;
    [[noreturn]] void throwBatchFailure();

    ServerName server_;
    std::string database_;
    std::string where_;
    PgConnHandle conn_;
    std::unordered_map<std::string, Prepared> prepared_;  // by statement text
    long nextStatement_ = 0;
    long nextSavepoint_ = 0;
    std::optional<CatalogueNames> catalogue_;
    std::unordered_map<std::string, std::vector<std::string>> primaryKeys_;
    std::string lastSqlState_;

    enum class Batch { None, Read, Write };
    Batch batch_ = Batch::None;
    bool piping_ = false;  // in pipeline mode, with statements sent
    struct Due {
        long place;      // its place in its batch, from 1
        long lastPlace;  // for a statement of many rows, the place of its last; else 0
        Done done;
        const std::string* sql;  // its text, kept by the cache of prepared statements
    };
    // The rows gathered for one statement and not sent yet.
    struct Rows {
        std::shared_ptr<const RowStatement> statement;
        std::vector<std::vector<Value>> params;
        std::vector<RowDone> done;
        std::unordered_set<std::string> rowsChanged;  // the values naming each row, as text
        long firstPlace = 0;
    };
    std::optional<Rows> rows_;
    std::deque<Due> due_;  // the statements sent whose answers are not read yet, in order
    long batchSaves_ = 0;
    std::optional<Error> batchFailure_;
};

// One transaction for a batch of saves that spans calls: BEGIN when made, COMMIT by commit(),
// ROLLBACK when destroyed before that (a failure, or the connection lost mid-batch, leaves
// nothing of the batch in the database). Inside a transaction already begun it does nothing.
class PgTransaction {
public:
    explicit PgTransaction(PgSession& session, bool write = true);
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction();
    void commit();

private:
    PgSession& session_;
    bool owner_;
    bool done_ = false;
};

template <class Body>
void PgSession::transaction(Body&& body, bool write) {
    PgTransaction t(*this, write);
    body();
    t.commit();
}

template <class Body>
bool PgSession::attempt(Body&& body) {
    if (!inTransaction()) {
        try {
            body();
            return true;
        } catch (const Error& e) {
            if (IsConnectionFault(e)) throw;
            return false;
        }
    }
    const std::string name = "kelvane_try_" + std::to_string(++nextSavepoint_);
    exec("SAVEPOINT " + name);
    try {
        body();
    } catch (const Error& e) {
        if (IsConnectionFault(e)) throw;
        exec("ROLLBACK TO SAVEPOINT " + name);
        exec("RELEASE SAVEPOINT " + name);
        return false;
    }
    exec("RELEASE SAVEPOINT " + name);
    return true;
}

}  // namespace kelvane::db::postgres
