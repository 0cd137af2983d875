/*
 * Keeps the paths to delete in a fixed table of slots, so that a signal handler can walk it
 * without allocating or locking. A slot goes from free to taken to named and back to free, and
 * RemoveFilesAtStop() unlinks named ones only.
 */
#include "RemovedAtStop.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "db/Error.h"

namespace kelvane::db {

namespace {

// A handful of files at most live at once (one lock file per open Access target).
constexpr int kSlots = 8;

enum SlotState : int { kFree, kTaken, kNamed };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot gSlots[kSlots];

}  // namespace

RemovedAtStop::RemovedAtStop(const std::string& path) {
    if (path.size() >= PATH_MAX) throw Error("'" + path + "': the path is too long");
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (gSlots[i].state.compare_exchange_strong(expected, kTaken)) {
            // The path is written while the slot is merely taken; the release store then publishes
            // it, so a handler that reads kNamed sees the whole path.
            std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
            gSlots[i].state.store(kNamed, std::memory_order_release);
            slot_ = i;
            return;
        }
    }
    throw Error("'" + path + "': too many files are kept open for removal at a stop");
}

RemovedAtStop::~RemovedAtStop() {
    if (slot_ >= 0) gSlots[slot_].state.store(kFree, std::memory_order_release);
}

void RemoveFilesAtStop() noexcept {
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == kNamed) ::unlink(slot.path);
    }
}

// The mask belongs to the calling thread, so the object must end on the thread that made it.
EndingSignalsHeld::EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace kelvane::db
