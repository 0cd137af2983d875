#include "ResolveAndLock.h"

#include <stdexcept>

#include "db/Error.h"
#include "db/RealFile.h"

namespace kelvane {

std::string ResolveAndLock(KelvaneState& state, const std::string& path, const std::string& which) {
    try {
        std::string real = db::RealPath(path);
        const db::FileId id = db::IdOf(real);
        for (const auto& lock : state.fileLocks) {
            // The other file is this one under another name: one lock, one name for both.
            if (lock.id() == id) return lock.path();
        }
        state.fileLocks.emplace_back(real);
        return real;
    } catch (const db::Error& e) {
        std::string text = "Cannot open the " + which + " database: " + e.what();
        if (text.find(path) == std::string::npos) text += " (" + path + ")";
        throw std::runtime_error(text);
    }
}

}  // namespace kelvane
