#include "NewAccount.h"
namespace kelvane {
bool NewAccount(KelvaneState&, const WindowControls&) { return false; }
}  // namespace kelvane
