#include "FindFileButtons.h"
namespace kelvane {
FileDialogSettings SourceDialogSettings() { return {}; }
FileDialogSettings TargetDialogSettings() { return {}; }
void cmdFindSourceDBFile_Click(KelvaneState&, WindowControls&, FileDialog&) {}
void cmdFindTargetFile_Click(KelvaneState&, WindowControls&, FileDialog&) {}
}  // namespace kelvane
