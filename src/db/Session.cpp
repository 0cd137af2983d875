/*
 * Supplies the closed-object error and the open check built on it.
 */
#include "Session.h"

#include "Error.h"

namespace kelvane::db::detail {

void ThrowClosed() { throw Error("Object is closed."); }

void Session::checkOpen() const {
    if (!isOpen()) ThrowClosed();
}

}  // namespace kelvane::db::detail
