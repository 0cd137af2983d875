#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvane::db {

using Blob = std::vector<std::uint8_t>;

// One column value as the engine stores it: no value (null), an integer, a real, a text
// (bytes as stored, normally UTF-8) or a binary value. Texts and blobs travel byte for byte.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Blob v) : v_(std::move(v)) {}

    bool isNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    bool isInteger() const noexcept { return std::holds_alternative<std::int64_t>(v_); }
    bool isReal() const noexcept { return std::holds_alternative<double>(v_); }
    bool isText() const noexcept { return std::holds_alternative<std::string>(v_); }
    bool isBlob() const noexcept { return std::holds_alternative<Blob>(v_); }

    // Typed access; throws Error when the value is of another kind.
    std::int64_t integer() const;
    double real() const;
    const std::string& text() const;
    const Blob& blob() const;

    // The value as text: a text or blob as its bytes, a number in decimal. Throws Error
    // ("Invalid use of Null") for no value, as joining a null into a text does.
    std::string toText() const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

}  // namespace kelvane::db
