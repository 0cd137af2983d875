/*
 * Supplies Jet database tests with altered files and with reference output to compare against. The
 * patch functions change a whole file held in a string: header fields are written through
 * editHeader, which lifts the first page's mask around the edit, while later pages are encoded
 * directly. The mdbtools wrappers find their program along PATH, run it, throw with its error text
 * on a nonzero exit and parse the printed text into rows, maps or names. OnTerminal runs a program
 * under a pseudo-terminal instead and returns what it printed, whatever its exit status.
 */
#include "JetFiles.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "cli/RunProcess.h"
#include "jet/Rc4.h"

namespace kelvane::test {

namespace {

constexpr std::array<std::uint8_t, 4> kMaskKey = {0xC7, 0xDA, 0x39, 0x6B};

// The byte at 0x14 lies before the masked range, which starts at 0x18, so the answer is the same
// inside and outside an edit. A file too short to have it makes at() throw.
bool isJet3(const std::string& file) { return file.at(0x14) == 0; }

// The span points into the string's own buffer without a bounds check: the range must lie within
// the file, and the string must not be resized while the span is in use.
std::span<std::uint8_t> bytes(std::string& file, std::size_t at, std::size_t n) {
    return std::span(reinterpret_cast<std::uint8_t*>(file.data()) + at, n);
}

// Runs `edit` on the first page with its mask taken off, then puts the mask back.
template <class Edit>
void editHeader(std::string& file, Edit edit) {
    // The range ends before 0x96 for Jet 3 and before 0x98 otherwise, so it covers the key at
    // 0x3E, the password at 0x42 and the date at 0x72.
    auto masked = bytes(file, 0x18, isJet3(file) ? 126 : 128);
    // RC4 XORs the data with a stream that depends on the key alone, so the same call removes the
    // mask here and restores it below.
    jet::Rc4(kMaskKey, masked);
    // The edit gets the start of the page, not of the masked range, so its offsets are file
    // offsets.
    edit(reinterpret_cast<std::uint8_t*>(file.data()));
    jet::Rc4(kMaskKey, masked);
}

// A CSV text as mdb-export writes it: fields in double quotes may hold commas, newlines and
// doubled quotes; unquoted fields are taken as they are.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // wasQuoted remembers that the current field had quotes, which tells an empty quoted field at
    // the end of the text from no field at all.
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: "a""b" yields a"b, and the second quote of
            // the pair is skipped.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no newline: "a," still gives two fields, the second empty. After a
    // final newline all three conditions are false and no extra row appears.
    if (!field.empty() || wasQuoted || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// A program found along PATH, as a shell finds it.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // Without another colon find gives npos, which is cut to the length; start then passes the
        // end and stops the loop. For "/usr/bin:/bin" the ends are 8 and 13.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    throw std::runtime_error(program + " is not on PATH (Debian package mdbtools)");
}

}  // namespace

std::string OnTerminal(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<std::string>& password) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Runs in the child, so the test's own environment stays as it is; unsetting keeps an
        // inherited password from reaching the program.
        if (password) {
            ::setenv("KELVANE_DB_PASSWORD", password->c_str(), 1);
        } else {
            ::unsetenv("KELVANE_DB_PASSWORD");
        }
        // execv does not search PATH, so the program must be given as a path.
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buf[512];
    // Reads until the terminal's other side is closed, which Linux reports as a read error rather
    // than end of file. Waiting for the child first could hang, as a child with much output blocks
    // until someone reads it.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return shown;
}

const std::map<std::vector<std::string>, std::string> kBeyondMdbExport = {
    {{"DateTestDatabase.mdb", "DateTest", "2", "DateTimeCol"}, "9999-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "2", "DateCol"}, "9999-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "2", "TimeCol"}, "9999-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "3", "DateTimeCol"}, "1898-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "3", "DateCol"}, "1899-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "4", "DateTimeCol"}, "0632-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "4", "DateCol"}, "0633-01-01 00:00:00"},
    {{"DateTestDatabase.mdb", "DateTest", "4", "TimeCol"}, "0634-01-01 00:00:00"},
    // Before the day count's base the whole days count back and the fraction still counts
    // forward: -1.1 is 1899-12-29 02:24.
    {{"testIndexCodesV1997.mdb", "Table6", "row3", "data"}, "1899-12-07 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6", "row4", "data"}, "1805-06-12 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6", "row8", "data"}, "1668-07-20 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6", "row14", "data"}, "1899-09-27 10:19:15"},
    {{"testIndexCodesV1997.mdb", "Table6", "row19", "data"}, "1899-12-29 02:24:00"},
    {{"testIndexCodesV1997.mdb", "Table6_desc", "row3", "data"}, "1899-12-07 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6_desc", "row4", "data"}, "1805-06-12 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6_desc", "row8", "data"}, "1668-07-20 00:00:00"},
    {{"testIndexCodesV1997.mdb", "Table6_desc", "row14", "data"}, "1899-09-27 10:19:15"},
    {{"testIndexCodesV1997.mdb", "Table6_desc", "row19", "data"}, "1899-12-29 02:24:00"},
};

std::string JetDataFile(const std::string& name) {
    return std::string(KELVANE_JET_DATA) + "/" + name;
}

void StoreJetPassword(std::string& file, std::string_view password) {
    editHeader(file, [&](std::uint8_t* page) {
        if (isJet3(file)) {
            std::memset(page + 0x42, 0, 20);
            std::memcpy(page + 0x42, password.data(), std::min<std::size_t>(password.size(), 20));
            return;
        }
        double created;
        std::memcpy(&created, page + 0x72, 8);
        // The cast drops the time of day: 36000.75 gives 36000, or 0x8CA0, whose bytes from the
        // lowest are A0 8C 00 00.
        const auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        for (std::size_t i = 0; i < 40; ++i) {
            const std::size_t c = i / 2;
            // Even bytes hold the character and odd bytes zero, which is right for ASCII only.
            // Units past the password's end are zero, and characters after the twentieth are
            // dropped.
            const std::uint8_t unit =
                i % 2 == 0 && c < password.size() ? static_cast<std::uint8_t>(password[c]) : 0;
            // The four mask bytes repeat every two characters. With 0x8CA0 a leading 'a' (0x61) is
            // stored as C1 8C, and an unused unit shows the mask itself.
            page[0x42 + i] = unit ^ static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
        }
    });
}

void StoreJetEncodingKey(std::string& file, std::uint32_t key) {
    editHeader(file, [&](std::uint8_t* page) { std::memcpy(page + 0x3E, &key, 4); });
}

void EncodeJetPages(std::string& file, std::uint32_t key) {
    StoreJetEncodingKey(file, key);
    const std::size_t pageSize = isJet3(file) ? 2048 : 4096;
    // Starts at 1 because the first page has its own mask and must stay readable without the key.
    // The file must be a whole number of pages, since each span is a full page long.
    for (std::size_t page = 1; page * pageSize < file.size(); ++page) {
        // With key 0x12345678 page 2 gets 0x1234567A. Each page starts its own RC4 stream, so it
        // can be decoded alone.
        const std::uint32_t pageKey = key ^ static_cast<std::uint32_t>(page);
        std::array<std::uint8_t, 4> k;
        std::memcpy(k.data(), &pageKey, 4);
        jet::Rc4(k, bytes(file, page * pageSize, pageSize));
    }
}

std::vector<std::string> MdbTables(const std::string& file) {
    const auto result = RunProcess(onPath("mdb-tables"), {"-1", file});
    if (result.exitStatus != 0)
        throw std::runtime_error("mdb-tables failed (is mdbtools installed?): " + result.err);
    std::vector<std::string> names;
    std::size_t start = 0;
    // Only text ended by a newline counts as a line, and blank lines are skipped.
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        if (end > start) names.push_back(result.out.substr(start, end - start));
    return names;
}

std::map<std::string, std::map<std::string, std::string>> MdbProp(const std::string& file,
                                                                  const std::string& table) {
    const auto result = RunProcess(onPath("mdb-prop"), {file, table});
    if (result.exitStatus != 0)
        throw std::runtime_error("mdb-prop failed (is mdbtools installed?): " + result.err);
    std::map<std::string, std::map<std::string, std::string>> objects;
    // Points at the object whose properties are being read. Map elements stay in place when others
    // are inserted, so it remains valid until the next name line moves it.
    std::map<std::string, std::string>* object = nullptr;
    std::size_t start = 0;
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = result.out.substr(start, end - start);
        if (line.rfind("name: ", 0) == 0) {
            object = &objects[line.substr(6)];
        } else if (line.size() > 1 && line[0] == '\t' && object != nullptr) {
            // Splits at the first ": ", so a value may contain another: a tab and "Required: yes"
            // give "Required" and "yes". Lines without the separator are passed over.
            const std::size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            (*object)[line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }
    return objects;
}

std::vector<std::vector<std::string>> MdbExport(const std::string& file, const std::string& table) {
    // Both date options get the same format, so columns shown as dates alone print their time too
    // and compare as one form of text.
    const auto result =
        RunProcess(onPath("mdb-export"), {"-b", "hex", "-0", kNullMark, "-T", "%Y-%m-%d %H:%M:%S",
                                          "-D", "%Y-%m-%d %H:%M:%S", file, table});
    if (result.exitStatus != 0)
        throw std::runtime_error("mdb-export failed (is mdbtools installed?): " + result.err);
    return parseCsv(result.out);
}

}  // namespace kelvane::test
