#include "OpenAuditFile.h"
namespace kelvane {
bool OpenAuditFile(KelvaneState&) { return false; }
void WriteAudit(KelvaneState&, std::string_view) {}
}  // namespace kelvane
