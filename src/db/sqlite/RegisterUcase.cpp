#include "RegisterUcase.h"

#include <string>

#include "db/Error.h"
#include "db/Ucase.h"

namespace kelvane::db::detail {

namespace {

void ucase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Read before the text: reading it may give a number a text form too.
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!p) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    const auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    // A text with no lower-case letter and nothing beyond ASCII (an account name, a key as
    // typed) is its own upper case: handed back without a copy.
    if (type == SQLITE_TEXT) {
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            same = c < 0x80 && !(c >= 'a' && c <= 'z');
        }
        if (same) {
            sqlite3_result_value(ctx, argv[0]);
            return;
        }
    }
    const std::string out = UpperCase(std::string_view(p, n));
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void RegisterUcase(sqlite3* db) {
    if (sqlite3_create_function_v2(db, "ucase", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   ucase, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
}

}  // namespace kelvane::db::detail
