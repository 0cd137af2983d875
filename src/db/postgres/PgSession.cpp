/*
 * Runs statements on one PostgreSQL connection, either waiting for each answer or queueing saves
 * in libpq's pipeline mode. Inside a write batch, rows of one statement are gathered, turned into
 * one array per parameter and sent; their answers are read later, in the order sent, and handed to
 * the callbacks kept with them. Ordinary libpq calls are refused in pipeline mode, so the paths
 * that wait for an answer settle the queue first. The first failure of a write batch is remembered
 * and stops its later saves and its commit. Prepared statements and catalogue names are cached
 * until the design changes.
 */
#include "PgSession.h"

#include <string.h>

#include <algorithm>
#include <cstdio>

#include "LockWait.h"
#include "PgArray.h"
#include "ServerPassword.h"
#include "db/SqlText.h"

namespace kelvane::db::postgres {

namespace {

// Prepared statements kept per session; past this many they are all deallocated and
// prepared again as used (an import uses a few dozen).
constexpr std::size_t kMostPrepared = 256;

// Overwrites the password when the connection attempt is done, whichever way it ends.
struct Wiped {
    std::string& text;
    // explicit_bzero is used because a plain memset of a string about to be destroyed may be
    // optimised away.
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

// Skips leading blanks and opening parentheses, then compares letters. Only sql is folded to lower
// case, so word must be given in lower case; it is matched as a prefix, without looking at the
// character after it.
bool startsWithWord(std::string_view sql, std::string_view word) {
    std::size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '('))
        ++i;
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = sql[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

bool changesDesign(std::string_view sql) {
    for (std::string_view w : {"create", "drop", "alter", "comment"}) {
        if (startsWithWord(sql, w)) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<PgSession> PgSession::Open(std::string_view name, std::string password) {
    // Declared before everything else in the function, so it is destroyed after the arrays that
    // point into the password, and also runs when a later line throws.
    Wiped wipe{password};
    ServerName server = ServerName::Parse(name);
    CheckServerPassword(password);
    // These hold pointers only; the strings behind them must stay alive and unchanged until
    // PQconnectdbParams returns.
    std::vector<const char*> keys, values;
    bool timeoutGiven = false;
    for (const auto& [k, v] : server.params()) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
        if (k == "connect_timeout") timeoutGiven = true;
    }
    if (!password.empty()) {
        keys.push_back("password");
        values.push_back(password.c_str());
    }
    if (!timeoutGiven) {
        // A server that does not answer is reported in seconds, not after minutes.
        keys.push_back("connect_timeout");
        values.push_back("10");
    }
    // libpq uses the last value of a repeated key word, so these two win over any the server name
    // carries.
    keys.push_back("application_name");
    values.push_back("kelvane");
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    // A null key word marks the end of the arrays for libpq.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PgConnHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
    // A failed attempt still gives a connection object, which carries the message; the pointer is
    // null only when libpq could not allocate one.
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        ThrowConnectError(conn.get(), server.describe(), server.user());
    std::shared_ptr<PgSession> session(new PgSession(std::move(server), std::move(conn)));
    // Another program's open transaction holding a lock stops a step after this long,
    // instead of keeping it waiting for as long as the transaction stays open.
    session->exec("SET lock_timeout = '" + LockTimeoutSetting() + "'");
    return session;
}

PgSession::PgSession(ServerName server, PgConnHandle conn)
    : server_(std::move(server)), conn_(std::move(conn)) {
    database_ = PQdb(conn_.get());
    where_ = server_.describe();
    // Notices (such as "there is no transaction in progress") are not for the operator.
    PQsetNoticeProcessor(
        conn_.get(), [](void*, const char*) {}, nullptr);
}

PgSession::~PgSession() { close(); }

// Every use of the connection that goes through here throws once close() has run, instead of
// passing null to libpq.
PGconn* PgSession::handle() const {
    if (!conn_) throw Error("Object is closed.");
    return conn_.get();
}

// Rows not yet sent are dropped. The connection goes last because dropPipeline() still needs it;
// an open transaction needs no ROLLBACK here, since the server undoes it when the connection ends.
void PgSession::close() noexcept {
    rows_.reset();
    dropPipeline();
    batch_ = Batch::None;
    batchFailure_.reset();
    prepared_.clear();
    catalogue_.reset();
    conn_.reset();
}

PgResult PgSession::check(PgResultHandle result, const std::string* sql) {
    // A null result means libpq could not make one, and counts as a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PgResult(std::move(result));
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Kept before throwing, because query() decides by this code whether to retry. It is empty
    // when the server gave none, as for a lost connection.
    lastSqlState_ = state ? state : "";
    ThrowStatementError(conn_.get(), result.get(), where_, sql);
}

void PgSession::exec(const std::string& sql) {
    if (piping_ || rows_) settle();
    check(PgResultHandle(PQexec(handle(), sql.c_str())), &sql);
    // Reached only when the statement succeeded; a failed CREATE or DROP leaves the caches as they
    // were.
    if (changesDesign(sql)) designChanged();
}

// Unlike exec(), it neither looks for a design change nor passes the statement's text to the
// error.
void PgSession::command(const char* sql) {
    if (piping_ || rows_) settle();
    check(PgResultHandle(PQexec(handle(), sql)));
}

// Returns the cache's own entry, so the reference holds only until prepared_ is cleared.
const PgSession::Prepared& PgSession::prepare(const std::string& sql) {
    PGconn* conn = handle();
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // PQprepare cannot run in pipeline mode, so a statement new to the cache ends the pipeline
        // and waits for the answers due.
        if (piping_) settle();
        // In a failed transaction the server would refuse DEALLOCATE too, so the cache is then
        // allowed to grow past the limit.
        if (prepared_.size() >= kMostPrepared && PQtransactionStatus(conn) != PQTRANS_INERROR) {
            command("DEALLOCATE ALL");
            prepared_.clear();
        }
        // The number keeps rising even when the cache is emptied, so a name never meets an older
        // statement still on the server.
        const std::string name = "kelvane_" + std::to_string(++nextStatement_);
        check(PgResultHandle(PQprepare(conn, name.c_str(), sql.c_str(), 0, nullptr)), &sql);
        // The server reports how many parameters it found, the count that CheckParameterCount
        // compares with the values given.
        const PgResult described(check(PgResultHandle(PQdescribePrepared(conn, name.c_str()))));
        found = prepared_.emplace(sql, Prepared{name, PQnparams(described.get())}).first;
        // Points at the map's own key, so queued answers can name their SQL without copying it.
        // Clearing the cache while answers are due would leave those pointers dangling, hence the
        // settling before each clear.
        found->second.text = &found->first;
    }
    return found->second;
}

// Called before anything is sent: in a pipeline, a wrong count refused by the server would also
// make it skip the statements queued behind it.
void PgSession::CheckParameterCount(int expected, std::size_t given) {
    if (static_cast<int>(given) < expected)
        throw Error("Too few parameters. Expected " + std::to_string(expected) + ".");
    if (static_cast<int>(given) > expected)
        throw Error("Too many parameters. Expected " + std::to_string(expected) + ".");
}

// The pointers in values lead into texts and into the blobs of params, so params must outlive the
// call that uses them. texts gets its full size at once, because growing it would move short
// strings and break the pointers.
BoundValues::BoundValues(const std::vector<Value>& params)
    : texts(params.size()),
      values(params.size(), nullptr),
      lengths(params.size(), 0),
      formats(params.size(), 0) {
    // Numbers go as text and let the server give each parameter the type its place in the
    // statement wants, as the file engine converts on storing; binary values go as bytes.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Value& v = params[i];
        // The pointer left null is how libpq is told of an SQL null.
        if (v.isNull()) continue;
        if (v.isBlob()) {
            // An empty vector's data() may be null, which libpq takes for SQL null.
            values[i] = v.blob().empty() ? "" : reinterpret_cast<const char*>(v.blob().data());
            lengths[i] = static_cast<int>(v.blob().size());
            formats[i] = 1;
            continue;
        }
        if (v.isReal()) {
            char buf[40];
            // Seventeen significant digits bring any double back unchanged: 0.1 goes as
            // 0.10000000000000001. The longest such text has 24 characters, so the buffer is large
            // enough.
            std::snprintf(buf, sizeof buf, "%.17g", v.real());
            texts[i] = buf;
            if (texts[i] == "inf") texts[i] = "Infinity";
            if (texts[i] == "-inf") texts[i] = "-Infinity";
            if (texts[i] == "nan" || texts[i] == "-nan") texts[i] = "NaN";
        } else {
            texts[i] = v.toText();
        }
        values[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
    }
}

PgResult PgSession::run(const std::string& sql, const std::vector<Value>& params) {
    if (piping_ || rows_) settle();
    const Prepared& prepared = prepare(sql);
    CheckParameterCount(prepared.parameters, params.size());
    const BoundValues bound(params);
    PgResult result = check(PgResultHandle(PQexecPrepared(
                                handle(), prepared.name.c_str(), bound.count(), bound.values.data(),
                                bound.lengths.data(), bound.formats.data(), 0)),
                            &sql);
    // The answer is already held by result, so deallocating the statement does not touch it; the
    // reference prepared must not be used after this.
    if (changesDesign(sql)) designChanged();
    return result;
}

RewrittenSql PgSession::rewrite(std::string_view sql) {
    return RewriteForPostgres(sql, catalogue());
}

PgResult PgSession::query(std::string_view sql, const std::vector<Value>& params) {
    RewrittenSql native = rewrite(sql);
    // A table made by another program since the catalogue was read: read it again and retry,
    // where a failed statement costs nothing (outside a transaction).
    if (!inTransaction()) {
        try {
            return run(native.sql, params);
        } catch (const Error&) {
            // 42P01 is an unknown table and 42703 an unknown column; other failures would not be
            // cured by fresh names.
            if (lastSqlState_ != "42P01" && lastSqlState_ != "42703") throw;
            refreshCatalogue();
            RewrittenSql again = rewrite(sql);
            // The same text would only fail again, so the first error is passed on.
            if (again.sql == native.sql) throw;
            native = std::move(again);
        }
    }
    // Reached inside a transaction, where a failure would spoil it and no retry is possible, or
    // with the text rewritten from the fresh catalogue.
    return run(native.sql, params);
}

const CatalogueNames& PgSession::catalogue() {
    if (catalogue_) return *catalogue_;
    // Creation order, columns in their order: the order of the rows of the catalogue.
    const PgResult rows =
        run("SELECT c.relname, a.attname FROM pg_catalog.pg_class c "
            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "LEFT JOIN pg_catalog.pg_attribute a "
            "ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname = current_schema() "
            "ORDER BY c.oid, a.attnum");
    // Built aside and stored only when complete, so a failure on the way leaves no partial cache.
    CatalogueNames names;
    for (int r = 0; r < rows.rows(); ++r) {
        const std::string table = rows.value(r, 0).text();
        // Rows come ordered by table, so a name differing from the last one starts a new table.
        if (names.tables.empty() || names.tables.back().name != table)
            names.tables.push_back({table, {}});
        const Value column = rows.value(r, 1);
        // The left join gives a table without columns one row with a null column; the table is
        // kept with an empty list.
        if (!column.isNull()) names.tables.back().columns.push_back(column.text());
    }
    catalogue_ = std::move(names);
    return *catalogue_;
}

const std::vector<std::string>& PgSession::primaryKey(const std::string& table) {
    if (const auto found = primaryKeys_.find(table); found != primaryKeys_.end())
        return found->second;
    // The name is quoted before the cast to regclass, so capitals and blanks in it survive.
    // array_position restores the key's own order: a key (b, a) comes back as b, a even when a is
    // the earlier column.
    const PgResult r =
        run("SELECT a.attname FROM pg_catalog.pg_index i "
            "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid "
            "AND a.attnum = ANY (i.indkey::int2[]) "
            "WHERE i.indrelid = $1::regclass AND i.indisprimary "
            "ORDER BY array_position(i.indkey::int2[], a.attnum)",
            {Value(detail::QuoteIdentifier(table))});
    std::vector<std::string> key;
    for (int row = 0; row < r.rows(); ++row) key.push_back(r.value(row, 0).text());
    // A table without a primary key is cached too, as an empty list; a failed look-up throws
    // before this and caches nothing.
    return primaryKeys_.emplace(table, std::move(key)).first->second;
}

// Called after a successful design statement, because cached names and prepared plans may describe
// tables as they were before it.
void PgSession::designChanged() {
    catalogue_.reset();
    primaryKeys_.clear();
    if (prepared_.empty()) return;
    if (piping_ || rows_) settle();
    if (conn_ && PQtransactionStatus(conn_.get()) != PQTRANS_INERROR) {
        // Deallocated outside the cache's knowledge of failure: a statement that cannot be
        // deallocated now is replaced by a fresh name anyway.
        PgResultHandle r(PQexec(conn_.get(), "DEALLOCATE ALL"));
        (void)r;
    }
    prepared_.clear();
}

bool PgSession::inTransaction() const {
    // Anything but idle counts, including a failed transaction and a lost connection, whose state
    // libpq reports as unknown.
    return batch_ != Batch::None || PQtransactionStatus(handle()) != PQTRANS_IDLE;
}

void PgSession::beginBatch(bool write) {
    if (batch_ != Batch::None)
        throw Error("A transaction is already under way (BeginTrans twice).");
    // Repeatable read lets all reads of the batch see one snapshot. batch_ is set only afterwards,
    // so a refused BEGIN leaves no batch open.
    exec(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    batch_ = write ? Batch::Write : Batch::Read;
    batchSaves_ = 0;
    batchFailure_.reset();
}

void PgSession::commitBatch() {
    if (batch_ == Batch::None) throw Error("CommitTrans without BeginTrans.");
    try {
        try {
            settle();
        } catch (const Error&) {
            // When the failure was recorded, the throw below reports it with the batch's wording;
            // one that was not recorded is passed on as it is.
            if (!batchFailure_) throw;
        }
        if (batchFailure_) throwBatchFailure();
        // COMMIT in this state would roll back and still report success.
        if (PQtransactionStatus(handle()) == PQTRANS_INERROR)
            throw Error("The saves of the transaction were undone: the server rolled it back.");
        // Cleared first: if COMMIT itself fails, on a deferred constraint say, the server has
        // ended the transaction and rollbackBatch() has nothing left to do.
        batch_ = Batch::None;
        command("COMMIT");
    } catch (...) {
        rollbackBatch();
        throw;
    }
}

// Drops gathered rows unsent and discards answers still due, without calling their callbacks. The
// pipeline must be left before PQexec can send ROLLBACK, whose own result is ignored.
void PgSession::rollbackBatch() noexcept {
    if (batch_ == Batch::None) return;
    rows_.reset();
    dropPipeline();
    batch_ = Batch::None;
    batchFailure_.reset();
    if (conn_ && PQstatus(conn_.get()) == CONNECTION_OK)
        PgResultHandle(PQexec(conn_.get(), "ROLLBACK"));
}

void PgSession::throwBatchFailure() {
    // Needs batchFailure_ to be set. It stays set, so each later save of the batch fails with the
    // same error until the batch ends.
    const Error e = *batchFailure_;
    throw Error(e.description() + " Nothing of the batch of saves it was in was saved.", e.code());
}

// Outside a write batch, done runs before this returns. Inside one it runs when the answers are
// read, so whatever it refers to must live until then.
void PgSession::save(const std::string& sql, const std::vector<Value>& params, const Done& done) {
    if (batch_ != Batch::Write) {
        const PgResult r = run(sql, params);
        done(r);
        return;
    }
    if (batchFailure_) throwBatchFailure();
    send(sql, params, done, ++batchSaves_);
}

namespace {}  // namespace

void PgSession::saveRow(const std::shared_ptr<const RowStatement>& statement,
                        std::vector<Value> params, RowDone done) {
    if (batch_ != Batch::Write) {
        const PgResult r = run(statement->one, params);
        ExpectChanged(r, 1);
        done(r, 0);
        return;
    }
    if (batchFailure_) throwBatchFailure();
    // A group holds rows of a single statement, so a different one sends the group first.
    if (rows_ && rows_->statement->one != statement->one) sendRows();
    // Without an array form the row goes alone, and still without waiting for its answer.
    if (statement->many.empty()) {
        send(
            statement->one, params,
            [done = std::move(done)](const PgResult& r) {
                ExpectChanged(r, 1);
                done(r, 0);
            },
            ++batchSaves_);
        return;
    }
    // Builds a key from the parameters from rowFrom on. The n or v after each keeps null apart
    // from empty text, and the separators keep neighbouring values from running together.
    std::string changes;
    for (std::size_t k = statement->rowFrom; k < params.size(); ++k)
        changes += params[k].toText() + '\x1f' + (params[k].isNull() ? "n" : "v") + '\x1e';
    // PostgreSQL changes a row at most once in a statement: two changes of one row sent together
    // would count as one and fail ExpectChanged. The earlier group therefore goes first.
    if (rows_ && statement->rowFrom < params.size() && rows_->rowsChanged.count(changes))
        sendRows();
    // firstPlace is this row's number in the batch: after 4 saves the group starts at 5.
    if (!rows_) rows_.emplace(Rows{statement, {}, {}, {}, batchSaves_ + 1});
    if (statement->rowFrom < params.size()) rows_->rowsChanged.insert(std::move(changes));
    rows_->params.push_back(std::move(params));
    rows_->done.push_back(std::move(done));
    ++batchSaves_;
    if (rows_->params.size() >= kMostRows) sendRows();
}

void PgSession::sendRows() {
    // Needs rows_ to be set. It is emptied before sending because send() may settle through
    // prepare(), and settle() would otherwise send the same rows again.
    Rows rows = std::move(*rows_);
    rows_.reset();
    const std::size_t n = rows.params.size();
    if (n == 1) {
        send(
            rows.statement->one, rows.params[0],
            [done = std::move(rows.done[0])](const PgResult& r) {
                ExpectChanged(r, 1);
                done(r, 0);
            },
            rows.firstPlace);
        return;
    }
    // Turns rows into columns: 3 rows of 2 values become 2 arrays of 3. Every row must have as
    // many values as the first.
    std::vector<Value> arrays;
    std::vector<Value> column(n);
    for (std::size_t k = 0; k < rows.params[0].size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) column[i] = std::move(rows.params[i][k]);
        arrays.emplace_back(ArrayLiteral(column));
    }
    const bool sort = rows.statement->sortGivenBack;
    send(
        rows.statement->many, arrays,
        [done = std::move(rows.done), n, sort](const PgResult& r) {
            ExpectChanged(r, n);
            // The result's row of each row sent.
            std::vector<int> own(n);
            for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<int>(i);
            // Matches the numbers in the first result column to the rows by size. For 12, 10, 11
            // the sorted pairs give own = 1, 2, 0, so the first row sent reads result row 1. This
            // relies on the numbers rising in the order the rows were sent. With another count of
            // result rows, own keeps the plain order.
            if (sort && r.rows() == static_cast<int>(n)) {
                std::vector<std::pair<std::int64_t, int>> given;
                for (int i = 0; i < r.rows(); ++i) given.emplace_back(r.value(i, 0).integer(), i);
                std::sort(given.begin(), given.end());
                for (std::size_t i = 0; i < n; ++i) own[i] = given[i].second;
            }
            for (std::size_t i = 0; i < n; ++i) done[i](r, own[i]);
        },
        rows.firstPlace, rows.firstPlace + static_cast<long>(n) - 1);
}

void PgSession::send(const std::string& sql, const std::vector<Value>& params, const Done& done,
                     long place, long lastPlace) {
    // Comes before entering pipeline mode, because preparing a new statement leaves that mode.
    const Prepared& prepared = prepare(sql);
    CheckParameterCount(prepared.parameters, params.size());
    PGconn* conn = handle();
    if (!piping_) {
        if (PQenterPipelineMode(conn) != 1)
            throw Error("Cannot send saves to " + where_ + ": " + PQerrorMessage(conn));
        piping_ = true;
    }
    // Needed only during the call below: libpq copies the values into its send buffer.
    const BoundValues bound(params);
    if (PQsendQueryPrepared(conn, prepared.name.c_str(), bound.count(), bound.values.data(),
                            bound.lengths.data(), bound.formats.data(), 0) != 1)
        ThrowStatementError(conn, nullptr, where_);
    // Queued in the order sent, which is the order readAnswers() pairs answers with callbacks.
    due_.push_back({place, lastPlace, done, prepared.text});
    // Bounds the unread answers; the session stays in pipeline mode after a successful read.
    if (due_.size() >= kMostDue) readAnswersOfBatch();
}

void PgSession::settle() {
    // Goes first because sending the gathered rows may itself start the pipeline tested next.
    if (rows_) sendRows();
    if (!piping_) return;
    // If this throws, readAnswers() has already ended the pipeline, so the lines after it are not
    // needed.
    readAnswersOfBatch();
    PQexitPipelineMode(conn_.get());
    piping_ = false;
}

void PgSession::readAnswersOfBatch() {
    try {
        readAnswers();
    } catch (const Error& e) {
        // Only the first failure is kept, as the ones after it may merely follow from it.
        if (batch_ == Batch::Write && !batchFailure_) batchFailure_ = e;
        throw;
    }
}

namespace {

// The Error a failed result (or, with none, the connection) makes, without throwing it yet.
Error ErrorOf(PGconn* conn, const PGresult* result, const std::string& where) {
    try {
        ThrowStatementError(conn, result, where);
    } catch (const Error& e) {
        return e;
    }
}

}  // namespace

void PgSession::readAnswers() {
    PGconn* conn = handle();
    std::optional<Error> failure;
    // The sync makes the server send all its answers, and is the point where it resumes after
    // skipping statements behind a failure.
    if (PQpipelineSync(conn) != 1) {
        failure = ErrorOf(conn, nullptr, where_);
        dropPipeline();
        throw *failure;
    }
    while (!due_.empty()) {
        const Due due = std::move(due_.front());
        due_.pop_front();
        PgResultHandle result(PQgetResult(conn));
        if (!result) {
            // The connection went: no more answers come.
            if (!failure) failure = ErrorOf(conn, nullptr, where_);
            due_.clear();
            break;
        }
        // A null ends each statement's results. Left unread, it would be taken for a lost
        // connection in the next round.
        while (PgResultHandle(PQgetResult(conn))) {
        }
        const ExecStatusType status = PQresultStatus(result.get());
        // After the first failure the remaining answers are still read, to empty the connection,
        // but their callbacks are not called.
        if (status == PGRES_PIPELINE_ABORTED || failure) continue;
        try {
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                lastSqlState_ = state ? state : "";
                ThrowStatementError(conn, result.get(), where_, due.sql);
            }
            // The callback may throw as well, as ExpectChanged does on a wrong count; that becomes
            // the batch's failure like one from the server.
            due.done(PgResult(std::move(result)));
        } catch (const Error& e) {
            // A lost connection is no row's fault.
            if (IsConnectionFault(e)) {
                failure = e;
                continue;
            }
            // A group of 3 rows starting at place 5 is reported as rows 5 to 7, since the server
            // does not say which of them failed.
            const std::string rows =
                due.lastPlace > due.place
                    ? "rows " + std::to_string(due.place) + " to " + std::to_string(due.lastPlace)
                    : "row " + std::to_string(due.place);
            failure = Error(e.description() + " (" + rows + " of the batch)", e.code());
        }
    }
    // The answer to the sync itself (a few nulls at most come before it).
    for (int tries = 0; tries < 16 && PQstatus(conn) == CONNECTION_OK; ++tries) {
        PgResultHandle result(PQgetResult(conn));
        if (result && PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    }
    if (failure) {
        // Leaves pipeline mode so that the caller can send ROLLBACK with PQexec.
        if (PQstatus(conn) == CONNECTION_OK) PQexitPipelineMode(conn);
        piping_ = false;
        throw *failure;
    }
}

void PgSession::dropPipeline() noexcept {
    if (!piping_) return;
    piping_ = false;
    due_.clear();
    PGconn* conn = conn_.get();
    if (!conn || PQstatus(conn) != CONNECTION_OK) return;
    // Even answers nobody wants must be read up to a sync, or libpq would refuse to leave pipeline
    // mode.
    if (PQpipelineSync(conn) == 1) {
        // Every answer up to the sync's own.
        for (int nulls = 0; nulls < 100000 && PQstatus(conn) == CONNECTION_OK;) {
            PgResultHandle result(PQgetResult(conn));
            if (!result) {
                // Each statement's results end with a null, so nulls are normal here; only they
                // count towards the limit.
                ++nulls;
                continue;
            }
            if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
        }
    }
    PQexitPipelineMode(conn);
}

PgTransaction::PgTransaction(PgSession& session, bool write)
    : session_(session), owner_(!session.inTransaction()) {
    // Joins a transaction already open: owner_ is then false, and both commit() and the destructor
    // leave its end to whoever began it.
    if (owner_) session_.exec(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

PgTransaction::~PgTransaction() {
    if (!owner_ || done_) return;
    // isOpen() is asked first because handle() throws on a closed session, which a destructor must
    // not do.
    if (!session_.isOpen() || PQstatus(session_.handle()) != CONNECTION_OK) return;
    PgResultHandle r(PQexec(session_.handle(), "ROLLBACK"));
}

void PgTransaction::commit() {
    if (!owner_ || done_) return;
    // Set before either statement below, so the destructor sends no further ROLLBACK.
    done_ = true;
    // COMMIT of a transaction that failed inside reports success and rolls back: report it.
    if (PQtransactionStatus(session_.handle()) == PQTRANS_INERROR) {
        session_.exec("ROLLBACK");
        throw Error("The transaction on " + session_.where() +
                    " failed and was rolled back; nothing of it was saved.");
    }
    session_.exec("COMMIT");
}

}  // namespace kelvane::db::postgres
