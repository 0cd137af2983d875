#pragma once

#include <string>

#include "jet/JetHeader.h"

namespace kelvane::db::detail {

// The first page of the Access file at `path`. Throws Error when it does not read as one.
jet::JetHeader ReadAccessHeader(const std::string& path);

// Checks the Access file at `path`, whose first page is `header`, as every open of one checks
// it first: it is not under Office encryption (which Kelvane cannot read), and `password`
// opens it. Throws Error naming the file; the password is never in the text.
void CheckAccessOpens(const std::string& path, const jet::JetHeader& header,
                      const std::string& password);

// Both of the above.
jet::JetHeader OpenedAccessHeader(const std::string& path, const std::string& password);

}  // namespace kelvane::db::detail
