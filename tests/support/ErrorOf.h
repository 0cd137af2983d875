#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/Error.h"

namespace kelvane::test {

// The description of the db::Error that `action` throws; a test failure when it throws none.
template <class Action>
std::string ErrorOf(Action&& action) {
    try {
        action();
    } catch (const db::Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no db::Error was thrown";
    return {};
}

}  // namespace kelvane::test
