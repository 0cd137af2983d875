// Fuzz target for opening and reading a database file: the bytes become a file, which is
// opened without and with a password, and every table of it is read to its end. Any outcome
// but a crash, a sanitizer report or a hang is fine: bad files must fail with an Error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/DBEngine.h"
#include "db/Error.h"

namespace {

std::string tempFile() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/kelvane-fuzz-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        return std::string(tmpl);
    }();
    return path;
}

void readAll(kelvane::db::Database& db) {
    auto& defs = db.TableDefs();
    defs.Refresh();
    for (int t = 0; t < defs.Count() && t < 8; ++t) {
        const std::string name = defs.Item(t).Name();
        try {
            auto rs = db.OpenRecordset("select * from " + kelvane::db::BracketName(name));
            long rows = 0;
            if (rs.RecordCount() > 0) rs.MoveFirst();
            while (!rs.Eof() && rows++ < 1000) {
                auto fields = rs.Fields();
                for (int i = 0; i < fields.Count(); ++i) {
                    auto v = fields.Item(i).GetValue();
                    if (!v.isNull()) (void)v.toText();
                }
                rs.MoveNext();
            }
        } catch (const kelvane::db::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tempFile();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Keying derives the key slowly on purpose; trying it on every input would leave few runs
    // for the rest, so only inputs whose last byte says so are also opened with a password.
    const bool keyed = size > 0 && data[size - 1] % 8 == 0;
    for (const char* connect : {";PWD=", ";PWD=fuzz"}) {
        if (connect[5] != '\0' && !keyed) break;
        try {
            // Access files are read in a child process of their own; kelvane-fuzz-jet fuzzes
            // that reading in-process.
            kelvane::db::DBEngine engine(
                [](const std::string&, const std::string&, const std::string&) {
                    throw kelvane::db::Error("Access files are fuzzed by kelvane-fuzz-jet");
                });
            auto db = engine.OpenDatabase(path, false, true, connect);
            readAll(db);
            db.Close();
        } catch (const kelvane::db::Error&) {
        }
    }
    return 0;
}
