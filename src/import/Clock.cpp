#include "Clock.h"
// Being written.
