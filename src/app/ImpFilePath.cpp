#include "ImpFilePath.h"

namespace kelvane {

std::string ImpFilePath(const std::string& fileName, const std::string& fileTitle) {
    if (!fileTitle.empty()) {
        const auto at = fileName.find(fileTitle);
        if (at != std::string::npos) return fileName.substr(0, at);
    }
    // A title that is not in the path: the folder up to and with its last separator.
    const auto slash = fileName.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

}  // namespace kelvane
