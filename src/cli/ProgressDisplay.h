#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::cli {

// The progress of a run's table copies on standard error. On a terminal each table gets a
// bar redrawn in place (name, records done of the total, percent, records per second, time
// left), at most a few times a second, and the run ends with a summary table; otherwise each
// table gets one plain line when its copy ends, with no escape sequences.
class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;

    // `bar`: draw bars `width` columns wide (0: 80) instead of plain lines.
    ProgressDisplay(std::FILE* out, bool bar, int width);

    void tableStarted(std::string_view table, long total);
    void recordSaved(std::string_view table, long done, long total, bool wroteOver);
    // Ends the line of a table whose copy has not finished, before other text is written.
    void finishLine();
    // The table of added and written-over records per table, with the seconds each took
    // (bars only: plain lines already say it).
    void printSummary();

    // How often a bar is redrawn at most.
    static constexpr Clock::duration kRedrawEvery = std::chrono::milliseconds(200);

private:
    struct TableRun {
        std::string name;
        long total = 0;
        long done = 0;
        long writtenOver = 0;
        Clock::time_point started, ended;
        bool lineEnded = false;  // its bar is finished, or its plain line written
    };

    void draw(const TableRun& t);
    void endLine(TableRun& t);

    std::FILE* out_;
    bool bar_;
    int width_;
    std::vector<TableRun> tables_;
    Clock::time_point lastDraw_{};
};

// One bar line, without the return that redraws it: name, bar, done of total, percent,
// records per second and time left, fitted into `width` columns.
std::string ProgressBarLine(std::string_view table, long done, long total, double seconds,
                            int width);
// A duration for the time left: M:SS, or H:MM:SS from an hour on.
std::string TimeLeftText(double seconds);

}  // namespace kelvane::cli
