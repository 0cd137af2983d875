#pragma once

#include <signal.h>

#include <string>

namespace kelvane::db {

// A file this process made for as long as it works and must not leave behind when a signal
// ends it at once, without unwinding (the lock file Access keeps beside a database): while the
// object lives, RemoveFilesAtStop(), called by that signal's handler, removes the file. The
// object itself removes nothing; its owner removes the file when it is done with it, after
// the object has gone, so that the handler never removes a file made by someone else since.
class RemovedAtStop {
public:
    explicit RemovedAtStop(const std::string& path);
    ~RemovedAtStop();
    RemovedAtStop(const RemovedAtStop&) = delete;
    RemovedAtStop& operator=(const RemovedAtStop&) = delete;

private:
    int slot_ = -1;
};

// Removes every file a living RemovedAtStop names. Safe in a signal handler.
void RemoveFilesAtStop() noexcept;

// SIGINT, SIGTERM and SIGHUP held back while it lives, for making a file and naming it to a
// RemovedAtStop with no moment in between at which a stop would leave it behind.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace kelvane::db
