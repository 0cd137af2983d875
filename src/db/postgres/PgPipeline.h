#pragma once

#include <string>
#include <vector>

#include "PgSession.h"

namespace kelvane::db::postgres {

// One statement run for many rows of values without waiting for each answer (libpq's
// pipeline mode): a batch of 1000 saves then costs about one round trip to the server instead
// of 1000. A failed row leaves nothing of its batch:
//   - inside a transaction begun on the session, every row is part of that transaction (which
//     a failure leaves failed, for its owner to roll back);
//   - outside one, the pipeline makes its own: each flush() commits what was added since the
//     last, and a pipeline destroyed before flush() rolls its rows back.
class PgPipeline {
public:
    // Prepares `sql` (native, $1 ...). Until the pipeline goes, every statement of the
    // session that waits for an answer first reads the pipeline's answers.
    PgPipeline(PgSession& session, const std::string& sql);
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;
    // Rolls back what it added since the last flush() when it made the transaction itself,
    // and reads every answer still due.
    ~PgPipeline();

    // Sends the statement with these values; every kMostQueued rows it flushes.
    void add(const std::vector<Value>& params);
    // Reads every answer (and commits, when the pipeline made the transaction); throws the
    // first failure's Error, naming the row of the batch (from 1, counted from the last
    // flush) that failed; the rows after it were skipped by the server. A failed pipeline
    // takes no more rows.
    void flush();
    // Rows sent since the pipeline began.
    long added() const noexcept { return added_; }

    // Rows sent between flushes when the caller does not flush sooner.
    static constexpr int kMostQueued = 1000;

private:
    void fail() noexcept;

    PgSession& session_;
    std::string sql_;
    bool owner_;          // the pipeline makes its own transactions
    bool begun_ = false;  // a BEGIN of its own is sent and not yet committed
    bool failed_ = false;
    long added_ = 0;
    long flushedUpTo_ = 0;
};

}  // namespace kelvane::db::postgres
