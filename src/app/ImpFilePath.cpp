#include "ImpFilePath.h"

#include "db/DatabaseName.h"

namespace kelvane {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string ImpFilePath(const std::string& fileName, const std::string& fileTitle) {
    // "postgresql://host/db" is no path: its slashes lead to no folder.
    if (db::DatabaseName::NamesServer(fileName)) return {};
    // The title is the path's last part: what stands before it is the file's own folder, even
    // where the title also occurs earlier in the path or holds a '\' (a name character here).
    if (!fileTitle.empty() && fileName.size() >= fileTitle.size() &&
        fileName.compare(fileName.size() - fileTitle.size(), fileTitle.size(), fileTitle) == 0) {
        const std::size_t folderEnd = fileName.size() - fileTitle.size();
        if (folderEnd == 0 || IsSeparator(fileName[folderEnd - 1]))
            return fileName.substr(0, folderEnd);
    }
    // A title that does not end the path: the folder up to and with its last separator.
    const auto slash = fileName.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

}  // namespace kelvane
