#include "StopHook.h"

#ifdef KELVANE_TEST_HOOKS
#include <signal.h>

#include <cstdlib>
#include <string>
#endif

namespace kelvane::db {

#ifdef KELVANE_TEST_HOOKS
void StopHook(const char* place) {
    // Read at each passage: a test process sets it in the child it starts.
    const char* const setting = std::getenv("KELVANE_STOP_AT");
    if (!setting) return;
    const std::string wanted(setting);
    const std::size_t colon = wanted.find(':');
    if (wanted.compare(0, colon, place) != 0) return;
    // Only the wanted place is counted, so one count serves every place.
    static long passages = 0;
    const long at = colon == std::string::npos ? 1 : std::atol(wanted.c_str() + colon + 1);
    if (++passages == at) ::raise(SIGSTOP);
}
#else
void StopHook(const char*) {}
#endif

}  // namespace kelvane::db
