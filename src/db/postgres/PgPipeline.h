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
    // Prepares `sql` (native, $1 ...) and enters pipeline mode on the session; until the
    // pipeline goes nothing else may use the session.
    PgPipeline(PgSession& session, const std::string& sql);
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;
    // Rolls back what it added since the last flush() when it made the transaction itself,
    // reads every answer still due, and leaves pipeline mode.
    ~PgPipeline();

    // Sends the statement with these values. Every kMostQueued rows the answers are read
    // (flush()), so that neither side's socket buffer fills and blocks the other.
    void add(const std::vector<Value>& params);
    // Reads every answer (and commits, when the pipeline made the transaction); throws the
    // first failure's Error, naming the row of the batch (from 1) that failed; the rows after
    // it were skipped by the server. A failed pipeline takes no more rows.
    void flush();
    // Rows sent since the pipeline began.
    long added() const noexcept { return added_; }

    static constexpr int kMostQueued = 1000;

private:
    void send(const char* command);
    void finish(bool commit);
    void leave() noexcept;

    PgSession& session_;
    std::string name_;
    int parameters_;
    bool owner_;          // the pipeline makes its own transactions
    bool begun_ = false;  // a BEGIN of its own is sent and not yet answered
    int queued_ = 0;      // rows sent and not yet answered
    long added_ = 0;
    long flushedUpTo_ = 0;
    bool inPipeline_ = false;
};

}  // namespace kelvane::db::postgres
