#pragma once

#include <string>

namespace kelvane {

// The source path cut before the first occurrence of the file's title (exact comparison):
// C:\data\acc.mdb with title acc.mdb gives C:\data\, /data/acc.mdb gives /data/. A title
// that does not occur in the path gives the path up to its last '\' or '/' (empty without
// one).
std::string ImpFilePath(const std::string& fileName, const std::string& fileTitle);

}  // namespace kelvane
