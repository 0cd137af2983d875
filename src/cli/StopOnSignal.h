#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane::cli {

// What SIGINT, SIGTERM and SIGHUP do to a run on the command line: it ends with status
// 128 + the signal's number, saying what was kept (how many records of the table under way are
// in the target, the backup, and the command that undoes the run).
//
// A table copy commits its saves a batch at a time and reports the records of a batch once it
// is committed, so a stop asked for while a batch is open waits for that batch: the progress
// calls that follow its commit throw StopRequested, which the copy takes as a failure (what it
// saved stays committed and logged, and the run ends). At any other moment,
// and at a second signal, the program ends at once; nothing then waits to be committed.
//
// One per process; while it lives the three signals are its own.
class StopOnSignal {
public:
    // `errFd`: where the lines go; `bars`: a progress bar may be open on that line.
    StopOnSignal(int errFd, bool bars);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The backup the run made, and the command that puts it back.
    void backupMade(const std::string& backup, const std::string& undoCommand);
    // The run has been confirmed: from now on it may write.
    void runWrites();
    // A table copy of `total` records starts; a stop waits for its records from now on.
    void tableStarted(std::string_view table, long total);
    // `done` records of the table are saved.
    void recordSaved(long done);
    // The table copy is over (its last commit made): a stop ends the program at once again.
    void tableEnded();

    // The signal of a stop that waits (0: none).
    int pending() const;
    // What a stop says, two lines; `sig` the signal.
    std::string stoppedText(int sig) const;
};

// Thrown out of a progress call to end the table copy under way at a stop.
class StopRequested : public std::runtime_error {
public:
    explicit StopRequested(int sig);
    int signal() const { return signal_; }

private:
    int signal_;
};

// Counts as the terminal shows them: 60,000.
std::string GroupedCount(long n);
// `word` and its plural in English for `n` of it: "1 record", "2 records".
std::string CountOf(long n, std::string_view word);
// A word for a POSIX shell: as it is when it holds only safe characters, otherwise in single
// quotes.
std::string ShellWord(const std::string& word);

}  // namespace kelvane::cli
