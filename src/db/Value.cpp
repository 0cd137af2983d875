/*
 * Gives typed access to a stored value and turns it into text. The typed getters convert nothing:
 * each returns the held kind or throws, while toText accepts every kind except null.
 */
#include "Value.h"

#include <cstdio>

#include "Error.h"

namespace kelvane::db {

namespace {

const char* kindName(const Value& v) {
    if (v.isNull()) return "no value";
    if (v.isInteger()) return "an integer";
    if (v.isReal()) return "a real number";
    if (v.isText()) return "a text";
    return "a binary value";
}

[[noreturn]] void mismatch(const Value& v, const char* wanted) {
    // Null is tested first, so it gets its own message whatever kind was wanted.
    if (v.isNull()) throw Error("Invalid use of Null");
    throw Error(std::string("Type mismatch: the value is ") + kindName(v) + ", not " + wanted);
}

}  // namespace

std::int64_t Value::integer() const {
    if (const auto* p = std::get_if<std::int64_t>(&v_)) return *p;
    mismatch(*this, "an integer");
}

double Value::real() const {
    if (const auto* p = std::get_if<double>(&v_)) return *p;
    // A value holding the integer 5 ends here too, since it is not widened to a real.
    mismatch(*this, "a real number");
}

const std::string& Value::text() const {
    if (const auto* p = std::get_if<std::string>(&v_)) return *p;
    mismatch(*this, "a text");
}

const Blob& Value::blob() const {
    if (const auto* p = std::get_if<Blob>(&v_)) return *p;
    mismatch(*this, "a binary value");
}

std::string Value::toText() const {
    if (const auto* p = std::get_if<std::string>(&v_)) return *p;
    if (const auto* p = std::get_if<std::int64_t>(&v_)) return std::to_string(*p);
    if (const auto* p = std::get_if<double>(&v_)) {
        char buf[32];
        // Fifteen significant digits turn 0.1 into "0.1" and 2.0 into "2"; even with sign and
        // exponent the result fits in 32 bytes.
        std::snprintf(buf, sizeof buf, "%.15g", *p);
        return buf;
    }
    if (const auto* p = std::get_if<Blob>(&v_)) return std::string(p->begin(), p->end());
    throw Error("Invalid use of Null");
}

}  // namespace kelvane::db
