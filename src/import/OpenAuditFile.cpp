#include "OpenAuditFile.h"

#include <exception>

namespace kelvane {

bool OpenAuditFile(KelvaneState& state) {
    bool result = false;
    try {
        state.nextFile.open(state.impFilePath + "Import.Aud");
    } catch (const std::exception&) {
        return result;
    }
    try {
        WriteAudit(state, "Audit File Opened");
    } catch (const std::exception&) {
        state.nextFile.close();
        return result;
    }
    result = true;
    return result;
}

void WriteAudit(KelvaneState& state, std::string_view text) {
    state.nextFile.writeLine(text, *state.clock);
}

std::string AuditEntry(KelvaneState& state, std::string_view text) {
    return state.nextFile.entry(text, *state.clock);
}

void WriteAuditEntries(KelvaneState& state, const std::string& entries) {
    state.nextFile.writeEntries(entries);
}

void WriteAudit(KelvaneState& state, std::string_view first, std::string_view second) {
    state.nextFile.writeLine(first, second, *state.clock);
}

}  // namespace kelvane
