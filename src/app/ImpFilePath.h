#pragma once

#include <string>

namespace kelvane {

// The source path cut before the first occurrence of the file's title (exact comparison):
// C:\data\acc.mdb with title acc.mdb gives C:\data\, /data/acc.mdb gives /data/.
std::string ImpFilePath(const std::string& fileName, const std::string& fileTitle);

}  // namespace kelvane
