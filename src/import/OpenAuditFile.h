#pragma once

#include <string>
#include <string_view>

#include "KelvaneState.h"

namespace kelvane {

// Creates impFilePath + "Import.Aud" afresh and writes "Audit File Opened". False when the
// file cannot be made or written; a file opened whose first line failed is closed again.
bool OpenAuditFile(KelvaneState& state);

// Writes one audit line to the open log; a line that cannot be written throws
// std::runtime_error.
void WriteAudit(KelvaneState& state, std::string_view text);
// The bytes of one audit line, dated now, and lines made so written in one go.
std::string AuditEntry(KelvaneState& state, std::string_view text);
void WriteAuditEntries(KelvaneState& state, const std::string& entries);
// The two-item audit line: `second` starts at the next print zone after `first`.
void WriteAudit(KelvaneState& state, std::string_view first, std::string_view second);

}  // namespace kelvane
