#include "FormEvents.h"
namespace kelvane {
void Form_Load(KelvaneState&, WindowControls&) {}
void Form_Unload(KelvaneState&) {}
void ReadINI() {}
}  // namespace kelvane
