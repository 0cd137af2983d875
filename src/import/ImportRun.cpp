#include "ImportRun.h"
namespace kelvane {
RunOutcome cmdImport_Click(KelvaneState&, WindowControls&) { return RunOutcome::CancelledByFailure; }
}  // namespace kelvane
