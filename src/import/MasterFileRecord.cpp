#include "MasterFileRecord.h"
namespace kelvane {
bool MasterFileRecord(KelvaneState&, WindowControls&, const std::string&, int) { return false; }
}  // namespace kelvane
