#include "PgPipeline.h"

namespace kelvane::db::postgres {

PgPipeline::PgPipeline(PgSession& session, const std::string& sql)
    : session_(session), sql_(sql), owner_(!session.inTransaction()) {
    // Prepared now, so that a statement the server refuses fails here and not at a flush.
    session_.prepare(sql_);
}

PgPipeline::~PgPipeline() {
    // Leaving before the flush: what was sent since the last one is rolled back, when the
    // pipeline made the transaction; otherwise it stays part of the caller's.
    fail();
}

void PgPipeline::add(const std::vector<Value>& params) {
    if (failed_)
        throw Error("The batch to " + session_.where() + " has failed; it takes no more rows.");
    if (owner_ && !begun_) {
        session_.exec("BEGIN");
        begun_ = true;
    }
    try {
        session_.send(
            sql_, params, [](const PgResult&) {}, ++added_ - flushedUpTo_);
    } catch (const Error&) {
        fail();
        throw;
    }
    if (added_ - flushedUpTo_ >= kMostQueued) flush();
}

void PgPipeline::flush() {
    if (failed_) return;
    try {
        session_.settle();
        if (owner_ && begun_) {
            begun_ = false;
            session_.exec("COMMIT");
        }
    } catch (const Error&) {
        fail();
        throw;
    }
    flushedUpTo_ = added_;
}

void PgPipeline::fail() noexcept {
    failed_ = true;
    try {
        session_.settle();
    } catch (const Error&) {
        // The failure is the caller's already, or is of rows about to be rolled back.
    }
    if (!owner_ || !begun_) return;
    begun_ = false;
    try {
        session_.exec("ROLLBACK");
    } catch (const Error&) {
        // A lost connection has ended the transaction on the server already.
    }
}

}  // namespace kelvane::db::postgres
