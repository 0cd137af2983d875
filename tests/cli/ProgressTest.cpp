// kelvane-import's progress: the bar's line, the plain lines without a terminal, the bars and
// the summary on a pseudo-terminal, and --quiet.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CliFixture.h"
#include "cli/ProgressDisplay.h"

namespace kelvane::test {
namespace {

using cli::ProgressBarLine;
using cli::ProgressDisplay;

TEST(ProgressBar, LineShowsCountsPercentRateAndTimeLeft) {
    const struct {
        const char* table;
        long done, total;
        double seconds;
        int width;
        const char* line;
    } cases[] = {
        {"cProdgrp", 512, 1000, 2.0, 80,
         "cProdgrp [############------------]  512 of 1000  51%     256/s 0:02 left"},
        {"cFrom", 0, 7, 0.0, 80,
         "cFrom    [------------------------] 0 of 7   0%       -/s -:-- left"},
        {"cManufac", 7, 7, 0.5, 80,
         "cManufac [########################] 7 of 7 100%      14/s 0:00 left"},
        {"cProdgrp", 1, 3, 7200, 80,
         "cProdgrp [########----------------] 1 of 3  33%     0.0/s 4:00:00 left"},
        // A wider terminal gives a longer bar; a narrow one none, and the line is cut.
        {"cProdgrp", 50000, 100000, 10, 120,
         "cProdgrp [###############---------------]  50000 of 100000  50%    5000/s 0:10 left"},
        {"cProdgrp", 1, 100000, 0.001, 40, "cProdgrp       1 of 100000   0%    1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ProgressBarLine(c.table, c.done, c.total, c.seconds, c.width), c.line);
    }
    EXPECT_EQ(cli::TimeLeftText(59.4), "0:59");
    EXPECT_EQ(cli::TimeLeftText(3725), "1:02:05");
}

// What a ProgressDisplay writes, through a memory stream.
class Captured {
public:
    Captured() : file_(open_memstream(&buf_, &size_)) {}
    ~Captured() {
        std::fclose(file_);
        std::free(buf_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// The seconds at the end of a plain line vary; the rest does not.
std::string WithoutSeconds(std::string text) {
    for (size_t at = text.find(" s\n"); at != std::string::npos; at = text.find(" s\n", at)) {
        const size_t comma = text.rfind(", ", at);
        text.replace(comma, at + 2 - comma, "");
        at = comma;
    }
    return text;
}

TEST(ProgressDisplay, PlainLinesOnePerTableWithoutEscapes) {
    Captured out;
    ProgressDisplay display(out.file(), false, 0);
    display.tableStarted("cProdgrp", 2);
    display.recordSaved("cProdgrp", 1, 2, false);
    display.recordSaved("cProdgrp", 2, 2, true);
    display.tableStarted("cProduct", 0);
    // A copy that fails after its first record: its line comes before the message.
    display.tableStarted("cManufac", 3);
    display.recordSaved("cManufac", 1, 3, false);
    display.finishLine();
    display.finishLine();
    display.printSummary();  // plain lines have said it all

    EXPECT_EQ(WithoutSeconds(out.text()),
              "cProdgrp: 2 of 2 records, 1 added, 1 written over\n"
              "cProduct: no records\n"
              "cManufac: 1 of 3 records, 1 added, 0 written over\n");
}

TEST(ProgressDisplay, BarIsRedrawnAtMostAFewTimesASecond) {
    Captured out;
    ProgressDisplay display(out.file(), true, 80);
    // Records that take a while each, so that a bar drawn for every one would show.
    const long total = 60;
    const auto start = std::chrono::steady_clock::now();
    display.tableStarted("cProdgrp", total);
    for (long done = 1; done <= total; ++done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        display.recordSaved("cProdgrp", done, total, false);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    display.printSummary();

    const std::string text = out.text();
    size_t draws = 0;
    for (size_t at = text.find("\r\033[K"); at != std::string::npos;
         at = text.find("\r\033[K", at + 1))
        ++draws;
    // The first and the last draw, and one per 200 ms between them at most.
    EXPECT_GE(draws, 2u);
    EXPECT_LE(draws, 3 + static_cast<size_t>(seconds / 0.2)) << seconds << " s";
    EXPECT_NE(text.find("60 of 60 100%"), std::string::npos) << text;
    EXPECT_NE(text.find("Table           Added  Written over   Seconds\ncProdgrp           60  "
                        "           0"),
              std::string::npos)
        << text;
}

const std::vector<std::string> kImport = {"--source", "source.mdb", "--target", "target.mdb",
                                          "--from",   "acme",       "--to",     "NewAcc",
                                          "--all",    "--yes"};

class ProgressRun : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        // Enough records for the bar to be redrawn while the copy lasts.
        ExecSql(source,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                "INSERT INTO cProduct SELECT 'ACME', ' ', '01012020', 'ann', 'X' || i, 'PG1', "
                "'bulk', 1.0 FROM n;");
    }
};

TEST_F(ProgressRun, OnATerminalBarsAndASummary) {
    ProcessOptions o;
    o.terminal = true;
    o.errorsOnTerminal = true;
    o.columns = 90;
    const auto r = run(kImport, o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    // One bar per table, finished on its own line; the terminal turns \n into \r\n.
    EXPECT_NE(r.err.find("\r\033[KcProdgrp [##############################] 2 of 2 100%"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("3001 of 3001 100%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cFrom: no records\r\n"), std::string::npos) << r.err;
    const size_t summary = r.err.find("Table           Added  Written over   Seconds\r\n");
    ASSERT_NE(summary, std::string::npos) << r.err;
    EXPECT_GT(summary, r.err.find("Import Completed"));
    EXPECT_NE(r.err.find("cProduct         3001             0", summary), std::string::npos);
    EXPECT_NE(r.err.find("Total            3005             0", summary), std::string::npos)
        << r.err.substr(summary);
}

TEST_F(ProgressRun, WithoutATerminalPlainLinesAndNoEscapes) {
    const auto r = run(kImport);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(WithoutSeconds(r.err),
              "Please ensure that no-one is using either the source or target complaint system!\n"
              "cProdgrp: 2 of 2 records, 2 added, 0 written over\n"
              "cProduct: 3001 of 3001 records, 3001 added, 0 written over\n"
              "csubgrp: no records\n"
              "ccGroup: no records\n"
              "csubsafe: no records\n"
              "ccSafety: no records\n"
              "ccSource: no records\n"
              "cFrom: no records\n"
              "cExtact: no records\n"
              "cIntact: 1 of 1 record, 1 added, 0 written over\n"
              "cManufac: 1 of 1 record, 1 added, 0 written over\n"
              "Import Completed\n"
              "Backup of the target: " +
                  target + ".001\nAudit log: " + dir.file("Import.Aud") + "\n");
}

TEST_F(ProgressRun, QuietPrintsOnlyFailures) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "no terminal");
        ProcessOptions o;
        o.terminal = o.errorsOnTerminal = terminal;
        std::vector<std::string> args = kImport;
        args.push_back("--quiet");
        const auto ok = run(args, o);
        EXPECT_EQ(ok.exitStatus, 0) << ok.err;
        EXPECT_EQ(ok.err, "");
        EXPECT_EQ(ok.out, "");
    }
    ExecSql(target, "DROP TABLE cManufac");
    std::vector<std::string> args = kImport;
    args.push_back("--quiet");
    const auto failed = run(args);
    EXPECT_EQ(failed.exitStatus, 1);
    // The failure and what it says of the data, nothing before it.
    EXPECT_EQ(failed.err.rfind("Error during MasterFileRecord cManufac. Import Cancelled\n"
                               "Cause: no such table: cManufac\n",
                               0),
              0u)
        << failed.err;
    EXPECT_EQ(failed.err.find("cProdgrp"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace kelvane::test
