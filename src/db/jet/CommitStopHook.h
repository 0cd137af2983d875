#pragma once

namespace kelvane::db::detail {

// A moment inside the commit of an Access file where a test may stop the program, to kill it
// at exactly that moment: KELVANE_STOP_AT=PLACE[:N], as for the run's own stopping places,
// raises SIGSTOP at the Nth passage. Only in a build with the tests; elsewhere nothing.
//
// Places: "journal-unsealed" (the old images are written, the journal's seal not yet),
// "journal-written" (the journal is sealed and synced, no page of the file written),
// "pages-written" (every page is written, the file not yet synced), "file-synced" (the file
// is synced, the journal not yet removed).
void CommitStopHook(const char* place);

}  // namespace kelvane::db::detail
