#pragma once

#include <memory>
#include <optional>

#include "FileDialog.h"

class QFileDialog;
class QWidget;

namespace kelvane {

// The window's file-open dialog, made afresh for every choice from the dialog settings:
// the filter's patterns match without regard to letter case (the filter's text stays as
// given), the initial folder is used only where it exists, and flag 0x1000 allows only an
// existing file. Qt's own dialog is used, whose filter matching does not depend on the desktop.
std::unique_ptr<QFileDialog> MakeOpenDialog(const FileDialogSettings& settings, QWidget* parent);

// Shows the dialog modally. No choice when the operator cancels.
std::optional<FileChoice> ShowOpenDialog(const FileDialogSettings& settings, QWidget* parent);

}  // namespace kelvane
