#include "cSetSea2.h"
namespace kelvane {
void cSetSea2(KelvaneState&) {}
}  // namespace kelvane
