#include "PgPipeline.h"

#include <optional>

namespace kelvane::db::postgres {

namespace {

// The Error a failed result makes, without throwing it yet.
Error errorOf(PGconn* conn, const PGresult* result, const std::string& where) {
    try {
        ThrowStatementError(conn, result, where);
    } catch (const Error& e) {
        return e;
    }
}

}  // namespace

PgPipeline::PgPipeline(PgSession& session, const std::string& sql)
    : session_(session), owner_(!session.inTransaction()) {
    PGconn* conn = session_.handle();
    const PgSession::Prepared& prepared = session_.prepare(sql);
    name_ = prepared.name;
    parameters_ = prepared.parameters;
    if (PQenterPipelineMode(conn) != 1)
        throw Error("Cannot send a batch to " + session_.where() + ": " + PQerrorMessage(conn));
    inPipeline_ = true;
}

PgPipeline::~PgPipeline() {
    if (!inPipeline_) return;
    try {
        finish(false);
    } catch (const Error&) {
        // Leaving through a failure already: what was sent is rolled back or failed.
    }
    leave();
}

void PgPipeline::leave() noexcept {
    if (!inPipeline_) return;
    inPipeline_ = false;
    PGconn* conn = session_.handle();
    PQexitPipelineMode(conn);
    // A transaction of its own that a failed row left open is ended here.
    if (owner_ && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE)
        PgResultHandle(PQexec(conn, "ROLLBACK"));
}

void PgPipeline::send(const char* command) {
    if (PQsendQueryParams(session_.handle(), command, 0, nullptr, nullptr, nullptr, nullptr, 0) !=
        1)
        ThrowStatementError(session_.handle(), nullptr, session_.where());
}

void PgPipeline::add(const std::vector<Value>& params) {
    if (!inPipeline_)
        throw Error("The batch to " + session_.where() + " has failed; it takes no more rows.");
    PgSession::CheckParameterCount(parameters_, params.size());
    if (owner_ && !begun_) {
        send("BEGIN");
        begun_ = true;
    }
    const BoundValues bound(params);
    if (PQsendQueryPrepared(session_.handle(), name_.c_str(), bound.count(), bound.values.data(),
                            bound.lengths.data(), bound.formats.data(), 0) != 1)
        ThrowStatementError(session_.handle(), nullptr, session_.where());
    ++queued_;
    ++added_;
    if (queued_ >= kMostQueued) flush();
}

void PgPipeline::flush() { finish(true); }

void PgPipeline::finish(bool commit) {
    if (!inPipeline_ || (queued_ == 0 && !begun_)) return;
    PGconn* conn = session_.handle();
    if (begun_) send(commit ? "COMMIT" : "ROLLBACK");
    if (PQpipelineSync(conn) != 1) ThrowStatementError(conn, nullptr, session_.where());
    const int rows = queued_;
    const bool begun = begun_;
    long row = flushedUpTo_;
    queued_ = 0;
    begun_ = false;
    flushedUpTo_ = added_;

    std::optional<Error> failure;
    // One answer per statement sent (each followed by a null): BEGIN, the rows, COMMIT.
    const int answers = rows + (begun ? 2 : 0);
    for (int k = 0; k < answers; ++k) {
        const bool isRow = !begun || (k > 0 && k <= rows);
        if (isRow) ++row;
        PgResultHandle result(PQgetResult(conn));
        if (!result) {
            if (!failure) failure = errorOf(conn, nullptr, session_.where());
            break;
        }
        if (PQresultStatus(result.get()) == PGRES_FATAL_ERROR && !failure) {
            const Error e = errorOf(conn, result.get(), session_.where());
            failure =
                isRow ? Error(e.description() + " (row " + std::to_string(row) + " of the batch)",
                              e.code())
                      : e;
        }
        while (PgResultHandle(PQgetResult(conn))) {
        }
    }
    // The answer to the sync itself (a few nulls at most come before it).
    for (int tries = 0; tries < 16 && PQstatus(conn) == CONNECTION_OK; ++tries) {
        PgResultHandle result(PQgetResult(conn));
        if (result && PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    }
    if (failure) {
        leave();
        throw *failure;
    }
}

}  // namespace kelvane::db::postgres
