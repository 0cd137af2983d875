/*
 * Shows one table's progress after another and remembers each for a closing summary. tables_ gains
 * an entry when a table starts; the last entry is the one being updated, and its lineEnded tells
 * whether its line still has to be closed. recordSaved updates that entry, then redraws its bar
 * when due or closes it through endLine. ProgressBarLine makes the bar's text from its arguments
 * alone.
 */
#include "ProgressDisplay.h"

#include <algorithm>
#include <cmath>

namespace kelvane::cli {

namespace {

double SecondsBetween(ProgressDisplay::Clock::time_point from,
                      ProgressDisplay::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string Printf(const char* format, auto... args) {
    char buf[256];
    // snprintf returns the length the whole text wanted, or a negative number on failure; the
    // clamp below brings it to 0 to 255, so a longer text is cut and a failed one is empty.
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return std::string(buf,
                       static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

}  // namespace

std::string TimeLeftText(double seconds) {
    // Rounding comes before the split into fields, so 59.6 gives 1:00 and not 0:60; a negative
    // time counts as zero.
    const long s = std::lround(std::max(seconds, 0.0));
    if (s >= 3600) return Printf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return Printf("%ld:%02ld", s / 60, s % 60);
}

std::string ProgressBarLine(std::string_view table, long done, long total, double seconds,
                            int width) {
    const double share = total > 0 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 1.0;
    const int percent = static_cast<int>(std::floor(share * 100));
    const int digits = static_cast<int>(std::to_string(total).size());
    std::string counts = Printf(" %*ld of %ld %3d%%", digits, done, total, percent);
    // Without a record or elapsed time there is no rate to divide by. With 250 of 1000 in 5
    // seconds the rate is 50/s, and 750 / 50 leaves 0:15.
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        counts += Printf(rate >= 10 ? " %7.0f/s %s left" : " %7.1f/s %s left", rate,
                         TimeLeftText((total - done) / rate).c_str());
    } else {
        counts += Printf(" %7s/s %s left", "-", "-:--");
    }
    const std::string name = Printf("%-8.*s ", static_cast<int>(table.size()), table.data());
    // The bar keeps one length for every table, whatever its counts: what the widest texts
    // leave of the width, within bounds. A line that does not fit is cut.
    const int cells = std::clamp(width - 1 - 9 - 2 - 44, 0, 30);
    std::string line = name;
    // 80 columns leave 24 cells, so a quarter done draws 6 '#'; below 61 columns fewer than 5
    // remain and the bar is dropped.
    if (cells >= 5) {
        const int full = static_cast<int>(std::floor(share * cells));
        line += '[';
        line.append(static_cast<size_t>(full), '#');
        line.append(static_cast<size_t>(cells - full), '-');
        line += ']';
    }
    line += counts;
    // The last column stays free: a line that wrapped could not be redrawn in place, since the
    // return goes back to the start of the current row.
    if (width > 1 && static_cast<int>(line.size()) > width - 1)
        line.resize(static_cast<size_t>(width - 1));
    return line;
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool bar, int width)
    : out_(out), bar_(bar), width_(width > 0 ? width : 80) {}

void ProgressDisplay::tableStarted(std::string_view table, long total) {
    finishLine();
    TableRun t;
    t.name = std::string(table);
    t.total = total;
    t.started = t.ended = Clock::now();
    tables_.push_back(std::move(t));
    TableRun& current = tables_.back();
    if (total == 0) {
        std::fprintf(out_, "%s: no records\n", current.name.c_str());
        current.lineEnded = true;
        std::fflush(out_);
    } else if (bar_) {
        draw(current);
    }
}

void ProgressDisplay::recordSaved(std::string_view table, long done, long total, bool wroteOver) {
    // A record for another table, or for one whose line has ended, opens a new entry instead of
    // changing the old one.
    if (tables_.empty() || tables_.back().name != table || tables_.back().lineEnded)
        tableStarted(table, total);
    TableRun& t = tables_.back();
    t.done = done;
    t.total = total;
    if (wroteOver) ++t.writtenOver;
    const auto now = Clock::now();
    t.ended = now;
    if (done >= total) {
        endLine(t);
    } else if (bar_ && now - lastDraw_ >= kRedrawEvery) {
        draw(t);
    }
}

void ProgressDisplay::finishLine() {
    if (!tables_.empty() && !tables_.back().lineEnded) endLine(tables_.back());
}

void ProgressDisplay::draw(const TableRun& t) {
    lastDraw_ = Clock::now();
    const std::string line =
        ProgressBarLine(t.name, t.done, t.total, SecondsBetween(t.started, t.ended), width_);
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
}

void ProgressDisplay::endLine(TableRun& t) {
    if (bar_) {
        draw(t);
        std::fputc('\n', out_);
    } else {
        std::fprintf(out_, "%s: %ld of %ld record%s, %ld added, %ld written over, %.2f s\n",
                     t.name.c_str(), t.done, t.total, t.total == 1 ? "" : "s",
                     t.done - t.writtenOver, t.writtenOver, SecondsBetween(t.started, t.ended));
    }
    t.lineEnded = true;
    std::fflush(out_);
}

void ProgressDisplay::printSummary() {
    if (!bar_ || tables_.empty()) return;
    finishLine();
    long added = 0, over = 0;
    double seconds = 0;
    std::fprintf(out_, "\n%-10s %10s %13s %9s\n", "Table", "Added", "Written over", "Seconds");
    for (const TableRun& t : tables_) {
        const double s = SecondsBetween(t.started, t.ended);
        std::fprintf(out_, "%-10s %10ld %13ld %9.2f\n", t.name.c_str(), t.done - t.writtenOver,
                     t.writtenOver, s);
        added += t.done - t.writtenOver;
        over += t.writtenOver;
        // Each table's time ends at its last saved record, so the total leaves out the gaps
        // between tables.
        seconds += s;
    }
    std::fprintf(out_, "%-10s %10ld %13ld %9.2f\n", "Total", added, over, seconds);
    std::fflush(out_);
}

}  // namespace kelvane::cli
