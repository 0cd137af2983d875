/*
 * Builds the two small databases that the command-line tests import between and runs
 * kelvane-import on them. SetUp() fills both from the row scripts below, and run() starts the
 * program in the same temporary folder with defaults a caller can replace. withoutTimes() makes
 * audit logs comparable by putting a fixed mark in place of each time stamp. The tests' expected
 * names and counts come from these rows, so changing a row can upset several tests.
 */
#include "CliFixture.h"

#include <cctype>

namespace kelvane::test {

// ACME and acme both have product groups, to show that letter case does not separate accounts;
// beta's group must stay behind. Gone is marked D and so is missing from the list of accounts.
const char* const kSourceRows = R"sql(
INSERT INTO ccaccnts VALUES ('ACME', ' ', '01012020', 'ann', 'ann', 'Acme Ltd', '1 High St', '0123', 40);
INSERT INTO ccaccnts VALUES ('beta', ' ', '02022021', 'bob', 'bob', 'Beta plc', NULL, NULL, 5);
INSERT INTO ccaccnts VALUES ('Gone', 'D', '03032019', 'cy', 'cy', 'Gone Ltd', NULL, NULL, 0);
INSERT INTO ccuser VALUES ('ann', 'ACME', ' ', 'Ann');
INSERT INTO cSetSea2 VALUES ('ACME', 1, 'x');
INSERT INTO cProdgrp VALUES ('ACME', ' ', '01012020', 'ann', 'PG1', 'Kettles');
INSERT INTO cProdgrp VALUES ('acme', ' ', '01012020', 'ann', 'PG2', 'Toasters');
INSERT INTO cProdgrp VALUES ('beta', ' ', '01012020', 'bob', 'PG9', 'Not copied');
INSERT INTO cProduct VALUES ('ACME', ' ', '01012020', 'ann', 'P1', 'PG1', 'Steel kettle', 19.5);
INSERT INTO cManufac VALUES ('ACME', ' ', '01012020', 'ann', 'M1', 'Makers & Co', 'UK');
INSERT INTO cIntact VALUES ('ACME', ' ', '01012020', 'ann', 'I1', 'Call back', 'within a day');
)sql";

// yan's account, ACME2, sorts before zoe's TGT1, so yan is the first user listed.
const char* const kTargetRows = R"sql(
INSERT INTO ccaccnts VALUES ('TGT1', ' ', '01012022', 'zoe', 'zoe', 'Target One', NULL, NULL, 1);
INSERT INTO ccuser VALUES ('zoe', 'TGT1', ' ', 'Zoe');
INSERT INTO ccuser VALUES ('yan', 'ACME2', ' ', 'Yan');
INSERT INTO cSetSea2 VALUES ('TGT1', 1, 'y');
)sql";

void CliFixture::SetUp() {
    source = dir.file("source.mdb");
    target = dir.file("target.mdb");
    MakeComplaintDb(source, kSourceRows);
    MakeComplaintDb(target, kTargetRows);
}

ProcessResult CliFixture::run(const std::vector<std::string>& args, ProcessOptions options) const {
    if (options.workingDir.empty()) options.workingDir = dir.path().string();
    // emplace does nothing where the caller has already set the variable, so these are defaults.
    // The C locale gives the date format that withoutTimes() looks for.
    options.env.emplace("KELVANE_DB_PASSWORD", std::nullopt);
    options.env.emplace("XDG_CONFIG_HOME", dir.file("config"));
    options.env.emplace("LC_ALL", "C");
    return RunProcess(KELVANE_IMPORT_EXE, args, options);
}

namespace {

// Whether `text` at `at` has the shape of `pattern`, where '9' stands for any digit.
bool hasShape(const std::string& text, size_t at, std::string_view pattern) {
    if (at + pattern.size() > text.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[at + i];
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i])
            return false;
    }
    return true;
}

}  // namespace

std::string CliFixture::withoutTimes(const std::string& log) {
    // C locale: the short date is MM/DD/YYYY and %X is HH:MM:SS; the time is left out at
    // midnight.
    static const std::string_view kEnd = "\r\n\r\n";
    std::string out;
    size_t from = 0;
    for (size_t end = log.find(kEnd); end != std::string::npos; end = log.find(kEnd, from)) {
        size_t stamp = end;
        // The test on `end` comes first because end - 19 would wrap round for an entry near the
        // start of the log.
        if (end >= 19 && hasShape(log, end - 19, "99/99/9999 99:99:99"))
            stamp = end - 19;
        else if (end >= 10 && hasShape(log, end - 10, "99/99/9999"))
            stamp = end - 10;
        out.append(log, from, stamp - from);
        out += stamp == end ? "" : "<time>";
        out += kEnd;
        from = end + kEnd.size();
    }
    // Text after the last terminator is kept, so an unfinished entry still shows in a comparison.
    out.append(log, from, std::string::npos);
    return out;
}

}  // namespace kelvane::test
