/*
 * Opens the import's audit log and writes lines to it. The log and the clock that dates its lines
 * both live in the shared state. OpenAuditFile turns a failure into a false result with its cause
 * in failureCause, while the writers let exceptions through to their caller.
 */
#include "OpenAuditFile.h"

#include <exception>
#include <vector>

namespace kelvane {

namespace {

// The files of the open databases, which the log must never be.
std::vector<db::FileId> DatabaseFiles(const KelvaneState& state) {
    std::vector<db::FileId> ids;
    // A database that is unset or closed adds no id, so the list holds two at most.
    for (const auto* db : {&state.dbSource, &state.dbTarget}) {
        if (!*db || !(*db)->isOpen()) continue;
        try {
            ids.push_back(db::IdOf((*db)->Name()));
        } catch (const std::exception&) {
        }
    }
    return ids;
}

}  // namespace

bool OpenAuditFile(KelvaneState& state) {
    bool result = false;
    try {
        state.nextFile.open(state.impFilePath + "Import.Aud", DatabaseFiles(state));
    } catch (const std::exception& e) {
        state.failureCause = e.what();
        return result;
    }
    try {
        WriteAudit(state, "Audit File Opened");
    } catch (const std::exception& e) {
        state.failureCause = e.what();
        // The file is already open at this point; without the close, a false result would leave an
        // open log behind.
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
