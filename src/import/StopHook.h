#pragma once

namespace kelvane {

// A place in the run where a test may stop the program, to kill it at exactly that moment.
// In a build with the tests, the environment variable KELVANE_STOP_AT=PLACE[:N] makes the
// Nth passage (the first when N is not given) of PLACE raise SIGSTOP; the test then sends its
// signal and SIGCONT. Elsewhere, and in every other build, it does nothing.
//
// Places: "before-commit" (a batch's audit lines are written and synced, its commit not yet
// begun) and "after-commit" (the batch is committed).
void StopHook(const char* place);

}  // namespace kelvane
