#include "PickLists.h"
namespace kelvane {
void GetSourceAccounts(KelvaneState&, WindowControls&) {}
void GetTargetAccounts(KelvaneState&, WindowControls&) {}
void GetTargetUser(KelvaneState&, WindowControls&) {}
}  // namespace kelvane
