#pragma once

#include <optional>
#include <string>

namespace kelvane {

// The file-open dialog's settings, in the order they are applied before it is shown.
struct FileDialogSettings {
    bool cancelError = true;  // a cancel is reported to the caller (as no choice)
    std::string fileName;     // initial file name, "*.MDB"
    std::string filter;       // "DB Files (*.MDB)|*.MDB"
    std::string initDir;      // used where the folder exists on this machine
    unsigned flags = 0;       // 0x1004: only an existing file; read-only box hidden
    std::string dialogTitle;  // "Find Database"
};

struct FileChoice {
    std::string fileName;   // the full path
    std::string fileTitle;  // the file's name without its folder
};

// The window's file-open dialog. No choice (nullopt) when the operator cancels.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual std::optional<FileChoice> showOpen(const FileDialogSettings& settings) = 0;
};

}  // namespace kelvane
