#pragma once

#include <string>

namespace kelvane {

// The source file's own folder, with its closing separator, where the audit log goes:
// C:\data\acc.mdb with title acc.mdb gives C:\data\, /data/acc.mdb gives /data/, and
// D:\acc.mdb\acc.mdb gives D:\acc.mdb\ (never a folder further up, where another run's log may
// lie). A title that does not end the path gives the path up to its last '\' or '/' (empty
// without one). A database on a server has no folder: its name gives the empty folder, so the
// log goes into the current folder.
std::string ImpFilePath(const std::string& fileName, const std::string& fileTitle);

}  // namespace kelvane
