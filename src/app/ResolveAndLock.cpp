#include "ResolveAndLock.h"

#include <stdexcept>

#include "db/Error.h"
#include "db/files/RealFile.h"

namespace kelvane {

namespace {

[[noreturn]] void refuse(const db::Error& e, const std::string& name, const std::string& which) {
    std::string text = "Cannot open the " + which + " database: " + e.what();
    if (text.find(name) == std::string::npos) text += " (" + name + ")";
    throw std::runtime_error(text);
}

}  // namespace

db::DatabaseName ResolveName(const std::string& name, const std::string& which) {
    if (db::DatabaseName::NamesServer(name)) {
        try {
            return db::DatabaseName::Parse(name);
        } catch (const db::Error& e) {
            // The engine's text shows the name only without its password.
            throw std::runtime_error("Cannot open the " + which + " database: " + e.what());
        }
    }
    try {
        // Resolved first, so that a missing file is refused in the words it always was.
        return db::DatabaseName::Parse(db::RealPath(name));
    } catch (const db::Error& e) {
        refuse(e, name, which);
    }
}

db::DatabaseName Lock(KelvaneState& state, const db::DatabaseName& name, const std::string& which) {
    if (name.isServer()) return name;
    try {
        for (const auto& lock : state.fileLocks) {
            // The other file is this one under another name: one lock, one name for both.
            if (lock.id() == name.id()) return name.withPath(lock.path());
        }
        // On the file the name was found to be: one put in its place since is refused.
        state.fileLocks.emplace_back(name.path(), name.id());
        return name;
    } catch (const db::Error& e) {
        refuse(e, name.given(), which);
    }
}

db::DatabaseName ResolveAndLock(KelvaneState& state, const std::string& name,
                                const std::string& which) {
    return Lock(state, ResolveName(name, which), which);
}

}  // namespace kelvane
