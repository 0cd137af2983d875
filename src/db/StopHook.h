#pragma once

namespace kelvane::db {

// A place in a run where a test may stop the program, to kill it at exactly that moment.
// In a build with the tests, the environment variable KELVANE_STOP_AT=PLACE[:N] makes the
// Nth passage (the first when N is not given) of PLACE raise SIGSTOP; the test then sends its
// signal and SIGCONT. Elsewhere, and in every other build, it does nothing.
//
// The run's places: "before-commit" (a batch's audit lines are written and synced, its commit
// not yet begun) and "after-commit" (the batch is committed). Inside the commit of an Access
// file: "journal-unsealed" (the old images are written, the journal's seal not yet),
// "journal-written" (the journal is sealed and synced, no page of the file written),
// "pages-written" (every page is written, the file not yet synced), "file-synced" (the file
// is synced, the journal not yet removed).
void StopHook(const char* place);

}  // namespace kelvane::db
