#pragma once

#include <string>
#include <vector>

#include "PgSession.h"

namespace kelvane::db::postgres {

// One statement run for many rows of values without waiting for each answer (libpq's
// pipeline mode): a batch of 1000 saves then costs about one round trip to the server instead
// of 1000. Everything added up to flush() is one transaction: inside a transaction begun on
// the session it is part of that one; outside one the server runs it as one implicit
// transaction, so a failed row leaves nothing of the batch either way.
class PgPipeline {
public:
    // Prepares `sql` (native, $1 ...) and enters pipeline mode on the session; until flush()
    // or destruction nothing else may use the session.
    PgPipeline(PgSession& session, const std::string& sql);
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;
    // Reads what is still unanswered, drops it, and leaves pipeline mode.
    ~PgPipeline();

    // Sends the statement with these values. Every kMostQueued rows the answers are read
    // (flush()), so that neither side's socket buffer fills and blocks the other.
    void add(const std::vector<Value>& params);
    // Reads every answer; throws the first failure's Error (with the number of the row, from
    // 1, that failed); the rows after it were skipped by the server.
    void flush();
    // Rows sent since the pipeline began.
    long added() const noexcept { return added_; }

    static constexpr int kMostQueued = 1000;

private:
    void leave() noexcept;

    PgSession& session_;
    std::string name_;
    int parameters_;
    int queued_ = 0;
    long added_ = 0;
    long flushedUpTo_ = 0;
    bool inPipeline_ = false;
};

}  // namespace kelvane::db::postgres
