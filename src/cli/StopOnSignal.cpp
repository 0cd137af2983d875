#include "StopOnSignal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/files/RemovedAtStop.h"

namespace kelvane::cli {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads. The texts change only with the signals held back; the counts are
// lock-free atomics, so that the handler reads them whole.
struct StopState {
    int fd = STDERR_FILENO;
    bool bars = false;
    volatile sig_atomic_t pending = 0;
    volatile sig_atomic_t waitsForRecord = 0;
    volatile sig_atomic_t writes = 0;
    volatile sig_atomic_t tableKnown = 0;
    std::atomic<long> done{0};
    std::atomic<long> total{0};
    char table[256] = {};
    char backup[4096] = {};
    char undo[8192] = {};
    struct sigaction earlier[3];
};
static_assert(std::atomic<long>::is_always_lock_free);

StopState gStop;

// Text made up without allocating, so that the handler can use it.
class Line {
public:
    void add(const char* s) {
        while (*s && used_ + 1 < sizeof buf_) buf_[used_++] = *s++;
        buf_[used_] = '\0';
    }
    void add(long n) {
        char digits[32];
        int count = 0;
        unsigned long v =
            n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
        do {
            if (count > 0 && count % 4 == 3) digits[count++] = ',';
            digits[count++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (n < 0) digits[count++] = '-';
        char text[32];
        for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        add(text);
    }
    const char* text() const { return buf_; }
    std::size_t size() const { return used_; }

private:
    char buf_[16384] = {};
    std::size_t used_ = 0;
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT (Ctrl-C)";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

void AddBackup(Line& line, bool undo) {
    if (gStop.backup[0] == '\0') return;
    line.add("; its backup is ");
    line.add(gStop.backup);
    if (undo && gStop.undo[0] != '\0') {
        line.add("; undo with ");
        line.add(gStop.undo);
    }
}

// The two lines of a stop. `atOnce`: the program ends now, whether or not a batch is open.
void Compose(Line& line, int sig, bool atOnce) {
    line.add("Stopped by ");
    line.add(SignalName(sig));
    line.add("\n");
    if (gStop.writes == 0) {
        line.add("Nothing was changed");
        AddBackup(line, false);
        line.add("\n");
        return;
    }
    if (gStop.tableKnown == 0) {
        line.add("No record was copied into the target");
    } else if (atOnce && gStop.waitsForRecord != 0) {
        // The batch open at this moment is not committed: how much of the table is kept is
        // not known here.
        line.add("Stopped at once: the records of ");
        line.add(gStop.table);
        line.add(" saved since their last commit are not kept");
    } else {
        const long done = gStop.done.load();
        const long total = gStop.total.load();
        line.add(done);
        line.add(" of ");
        line.add(total);
        line.add(total == 1 ? " record of " : " records of ");
        line.add(gStop.table);
        line.add(done == 1 ? " is in the target" : " are in the target");
    }
    AddBackup(line, true);
    line.add("\n");
}

void OnEndingSignal(int sig) {
    if (gStop.waitsForRecord != 0 && gStop.pending == 0) {
        gStop.pending = sig;
        return;
    }
    static Line line;
    if (gStop.bars) line.add("\n");
    Compose(line, sig, true);
    for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(gStop.fd, line.text() + at, line.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    // Ending here, without unwinding: the files that would have gone with their owners go now.
    db::RemoveFilesAtStop();
    ::_exit(128 + sig);
}

// Runs `change` with the three signals held back, so that the handler never reads a text
// half written.
template <typename F>
void Held(F change) {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    change();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void CopyInto(char* to, std::size_t size, std::string_view from) {
    const std::size_t n = std::min(size - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

}  // namespace

StopRequested::StopRequested(int sig)
    : std::runtime_error(std::string("Stopped by ") + SignalName(sig)), signal_(sig) {}

StopOnSignal::StopOnSignal(int errFd, bool bars) {
    Held([&] {
        gStop.fd = errFd;
        gStop.bars = bars;
        gStop.pending = 0;
        gStop.waitsForRecord = 0;
        gStop.writes = 0;
        gStop.tableKnown = 0;
        gStop.backup[0] = gStop.undo[0] = gStop.table[0] = '\0';
    });
    struct sigaction action = {};
    action.sa_handler = OnEndingSignal;
    // Calls the engines are in go on after a stop that waits.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &action, &gStop.earlier[i]);
}

StopOnSignal::~StopOnSignal() {
    for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &gStop.earlier[i], nullptr);
}

void StopOnSignal::backupMade(const std::string& backup, const std::string& undoCommand) {
    Held([&] {
        CopyInto(gStop.backup, sizeof gStop.backup, backup);
        CopyInto(gStop.undo, sizeof gStop.undo, undoCommand);
    });
}

void StopOnSignal::runWrites() { gStop.writes = 1; }

void StopOnSignal::tableStarted(std::string_view table, long total) {
    Held([&] {
        CopyInto(gStop.table, sizeof gStop.table, table);
        gStop.done = 0;
        gStop.total = total;
        gStop.tableKnown = 1;
        // A stop asked for before is taken below, before any record.
        gStop.waitsForRecord = total > 0 && gStop.pending == 0;
    });
    if (const int sig = pending()) throw StopRequested(sig);
}

void StopOnSignal::recordSaved(long done) {
    gStop.done = done;
    if (const int sig = pending()) {
        // The copy commits what it saved before anything else (with the signals held back), so
        // a second signal from now on finds the records counted in the target.
        gStop.waitsForRecord = 0;
        throw StopRequested(sig);
    }
}

// A stop that waits is taken at the next table or at the run's end.
void StopOnSignal::tableEnded() { gStop.waitsForRecord = 0; }

int StopOnSignal::pending() const { return gStop.pending; }

std::string StopOnSignal::stoppedText(int sig) const {
    std::string text;
    Held([&] {
        Line line;
        Compose(line, sig, false);
        text = line.text();
    });
    return text;
}

std::string GroupedCount(long n) {
    Line line;
    line.add(n);
    return line.text();
}

std::string CountOf(long n, std::string_view word) {
    return GroupedCount(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./,:@%+=-") == std::string::npos;
    if (plain) return word;
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace kelvane::cli
