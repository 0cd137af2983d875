#include "OpenDB.h"
namespace kelvane {
bool OpenDB(KelvaneState&, WindowControls&) { return false; }
}  // namespace kelvane
