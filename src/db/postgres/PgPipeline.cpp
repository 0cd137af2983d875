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

PgPipeline::PgPipeline(PgSession& session, const std::string& sql) : session_(session) {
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
        flush();
    } catch (const Error&) {
        // The caller is already leaving through a failure, or never flushed: the batch's
        // transaction is failed either way and its owner rolls it back.
    }
    leave();
}

void PgPipeline::leave() noexcept {
    if (!inPipeline_) return;
    inPipeline_ = false;
    PQexitPipelineMode(session_.handle());
}

void PgPipeline::add(const std::vector<Value>& params) {
    if (!inPipeline_)
        throw Error("The batch to " + session_.where() + " has failed; it takes no more rows.");
    PgSession::CheckParameterCount(parameters_, params.size());
    const BoundValues bound(params);
    if (PQsendQueryPrepared(session_.handle(), name_.c_str(), bound.count(), bound.values.data(),
                            bound.lengths.data(), bound.formats.data(), 0) != 1)
        ThrowStatementError(session_.handle(), nullptr, session_.where());
    ++queued_;
    ++added_;
    if (queued_ >= kMostQueued) flush();
}

void PgPipeline::flush() {
    PGconn* conn = session_.handle();
    if (queued_ == 0) return;
    if (PQpipelineSync(conn) != 1) ThrowStatementError(conn, nullptr, session_.where());
    std::optional<Error> failure;
    long row = flushedUpTo_;
    const int expected = queued_;
    queued_ = 0;
    flushedUpTo_ = added_;
    for (int k = 0; k < expected; ++k) {
        ++row;
        // Each statement's answer, then the null that ends it.
        PgResultHandle result(PQgetResult(conn));
        if (!result) {
            if (!failure) failure = errorOf(conn, nullptr, session_.where());
            break;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_FATAL_ERROR && !failure) {
            const Error e = errorOf(conn, result.get(), session_.where());
            failure = Error(e.description() + " (row " + std::to_string(row) + " of the batch)",
                            e.code());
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
