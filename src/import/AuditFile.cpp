#include "AuditFile.h"
// Being written.
