#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Value.h"

namespace kelvane::db::detail {

// A query on one table of an Access file, in the forms the program asks: "select * | cols
// from T [where COND [and COND]...] [order by col [asc|desc], ...]", where COND is
// "ucase(col) = ucase(?)", "col = ?" or "col = 'literal'". Texts compare without regard to
// ASCII letter case in "col = ...", as a text column of a Kelvane file does, and through
// UpperCase in the ucase() form; the order is case-blind as on every file.
struct JetQuery {
    struct Condition {
        std::string column;
        bool upperCased = false;
        // The literal, or nothing for the next parameter.
        std::optional<std::string> literal;
        int parameter = -1;
    };
    struct Order {
        std::string column;
        bool descending = false;
    };
    std::string table;
    std::vector<std::string> columns;  // empty for "*"
    std::vector<Condition> where;
    std::vector<Order> order;

    // Whether a row's values (by column name through `valueOf`) meet every condition.
    template <class ValueOf>
    bool matches(ValueOf valueOf, const std::vector<Value>& params) const;
};

// The query `sql` in that form. Throws Error naming the query when it is not one: an Access
// file is read by the program itself, which knows no other.
JetQuery ParseJetQuery(std::string_view sql);

// Whether `value` meets `condition` with the parameters given.
bool Meets(const JetQuery::Condition& condition, const Value& value,
           const std::vector<Value>& params);

// The order of two values of one column as the layer sorts them: nulls first, then numbers,
// then texts without regard to case, then binary values.
int CompareForOrder(const Value& a, const Value& b);

template <class ValueOf>
bool JetQuery::matches(ValueOf valueOf, const std::vector<Value>& params) const {
    for (const Condition& c : where)
        if (!Meets(c, valueOf(c.column), params)) return false;
    return true;
}

}  // namespace kelvane::db::detail
