#include "MasterFileRecord.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AsciiCase.h"
#include "OpenAuditFile.h"
#include "UpdateMatchKey.h"
#include "db/Database.h"
#include "db/Error.h"
#include "db/StopHook.h"
#include "db/TableCopy.h"

namespace kelvane {

namespace {

// A column of the target table, found once per table: by position when its name is found
// among the target columns, otherwise by name through the recordset.
struct TargetColumn {
    int position = -1;
    std::string name;

    db::Field in(const db::Recordset& rs) const {
        return position >= 0 ? rs.Fields(position) : rs.Fields(name);
    }
};

// How a table's records are copied, worked out at its first record: for each target column
// the source field of the same name, and the stamp columns.
struct Pairing {
    std::vector<std::pair<db::Field, db::Field>> columns;  // target field, source field
    TargetColumn luseDate, lastUser, account;
};

TargetColumn FindColumn(const db::Recordset& target, const std::vector<std::string>& names,
                        const char* name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (SameNameIgnoringCase(names[i], name))
            return TargetColumn{static_cast<int>(i), names[i]};
    }
    target.Fields(name);  // raises the engine's error for a column the table lacks
    return TargetColumn{-1, name};
}

Pairing PairColumns(const db::Recordset& target, const db::Recordset& source) {
    Pairing pairing;
    const db::FieldList targetFields = target.Fields();
    const db::FieldList sourceFields = source.Fields();
    const int count = targetFields.Count();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        names.push_back(targetFields.Item(t).Name());
        // Every target column must exist in the source table.
        pairing.columns.emplace_back(targetFields.Item(t), sourceFields.Item(names.back()));
    }
    pairing.luseDate = FindColumn(target, names, "LUseDate");
    pairing.lastUser = FindColumn(target, names, "LastUser");
    pairing.account = FindColumn(target, names, "Account");
    return pairing;
}

// SIGINT, SIGTERM and SIGHUP held back while it lives: a stop asked for while a batch is
// logged and committed ends the program after both, never between the two.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// The saves of a table copy, committed a batch at a time, since a commit costs as much as
// many saves. The log is written ahead: the audit lines of a batch are made as its records
// are saved, and written and synced before the batch is committed, so that after any stop
// the log shows every record the target holds, and at most the last batch's lines more (a
// run without "Import Completed" was stopped). A batch whose lines cannot be written is
// rolled back; one whose commit fails has its lines cut from the log again. The progress of
// a batch's records is reported once it is committed, so that the counts shown are of
// records the target kept.
class SaveBatch {
public:
    SaveBatch(KelvaneState& state, WindowControls& controls, const std::string& table, long total)
        : state_(state),
          controls_(controls),
          table_(table),
          total_(total),
          source_(SourceDatabase(state)),
          target_(TargetDatabase(state)) {}
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;
    ~SaveBatch() {
        if (!open_) return;
        source_.Rollback();
        target_.Rollback();
    }

    // Before a record: opens a batch when none is open. The source is read under one lock for
    // the batch too, not one per read.
    void begin() {
        if (open_) return;
        target_.BeginTrans();
        try {
            source_.BeginTrans(db::TransKind::Read);
        } catch (...) {
            target_.Rollback();
            throw;
        }
        open_ = true;
        started_ = std::chrono::steady_clock::now();
    }

    // After a save: its audit line, and the commit when the batch is full or has been open
    // long enough.
    void saved(std::string_view auditText, bool wroteOver) {
        add(auditText, wroteOver);
        // The clock is read every few records: a record takes microseconds.
        const long records = static_cast<long>(wroteOver_.size());
        if (records >= state_.saveBatchRecords ||
            (records % 8 == 0 &&
             std::chrono::steady_clock::now() - started_ >= state_.saveBatchTime)) {
            commit();
        }
    }

    // A record saved in the open batch, committed with it by commit().
    void add(std::string_view auditText, bool wroteOver) {
        lines_ += AuditEntry(state_, auditText);
        wroteOver_.push_back(wroteOver);
    }

    // Undoes the open batch: none of its records stays, none is logged.
    void rollback() noexcept {
        if (!open_) return;
        open_ = false;
        lines_.clear();
        wroteOver_.clear();
        source_.Rollback();
        target_.Rollback();
    }

    // Writes the open batch's lines, then commits it. When the lines cannot be written the
    // batch is rolled back; when the commit fails, none of the batch's records is in the
    // target and their lines are cut from the log.
    void commit() {
        if (!open_) return;
        open_ = false;
        std::string lines = std::move(lines_);
        lines_.clear();
        std::vector<bool> wroteOver = std::move(wroteOver_);
        wroteOver_.clear();
        // The source's lock goes first: when source and target are one file, the commit needs
        // the file to itself. Ending a transaction that only read undoes nothing.
        source_.Rollback();
        const EndingSignalsHeld held;
        const std::uint64_t logged = state_.nextFile.size();
        try {
            WriteAuditEntries(state_, lines);
            state_.nextFile.sync();
        } catch (...) {
            target_.Rollback();
            TakeBackLines(logged);
            throw;
        }
        db::StopHook("before-commit");
        try {
            target_.CommitTrans();
        } catch (...) {
            TakeBackLines(logged);
            throw;
        }
        db::StopHook("after-commit");
        // A front end may end the copy from a progress call (a stop asked for): every record
        // the batch committed is reported all the same, so that the count it ends with is what
        // the target holds, and the copy then ends with that call's failure.
        std::exception_ptr stop;
        for (const bool over : wroteOver) {
            try {
                controls_.recordProgress(table_, ++kept_, total_, over);
            } catch (...) {
                if (!stop) stop = std::current_exception();
            }
        }
        if (stop) std::rethrow_exception(stop);
    }

private:
    // Cuts the log back to `size`; a log that cannot be cut shows, as ever, at most the
    // lines of the batch that is not in the target.
    void TakeBackLines(std::uint64_t size) noexcept {
        try {
            state_.nextFile.truncate(size);
        } catch (const std::exception&) {
        }
    }

    KelvaneState& state_;
    WindowControls& controls_;
    const std::string& table_;
    const long total_;
    db::Database& source_;
    db::Database& target_;
    bool open_ = false;
    long kept_ = 0;
    std::string lines_;
    std::vector<bool> wroteOver_;  // of each record of the open batch
    std::chrono::steady_clock::time_point started_;
};

// Where each key of the target account stands in the target recordset, read in one walk
// over it when update mode first needs it and kept current as records are added: the first
// row of a key is the one a record of that key writes over.
class TargetKeys {
public:
    void read(db::Recordset& target, const std::string& keyColumn) {
        if (read_) return;
        read_ = true;
        if (target.RecordCount() == 0) return;
        const db::Field key = target.Fields(keyColumn);
        for (target.MoveFirst(); !target.Eof(); target.MoveNext()) {
            if (auto k = UpdateMatchKey(key.GetValue()))
                places_.emplace(std::move(*k), target.GetBookmark());
        }
    }
    bool isRead() const { return read_; }

    const db::Bookmark* find(const std::string& key) const {
        const auto it = places_.find(key);
        return it == places_.end() ? nullptr : &it->second;
    }
    void added(std::string key, const db::Bookmark& place) {
        places_.emplace(std::move(key), place);
    }

private:
    bool read_ = false;
    std::unordered_map<std::string, db::Bookmark> places_;
};

// Copies the records of a table copy inside the engine, a batch of them to one statement,
// where the engine can (two files of an engine that copies rows itself): every target column
// from the source column of its name, the stamps and the target account set in the statement,
// the records in the source recordset's order. In update mode a record whose key the target
// account holds (matched as record by record: UpdateMatchKey, a key added earlier in the run
// included) writes over the first row of that key. Each batch is logged ahead of its commit,
// as record by record. Returns how many of the source's records it copied, all of them
// committed and logged; a batch that the target refuses (or one whose key has no value) is
// rolled back, and the caller copies it, and whatever follows, record by record, so that the
// refused record fails as it does there.
long CopyInsideEngine(KelvaneState& state, WindowControls& controls, SaveBatch& batch,
                      const std::string& TableName, int FieldKey, long total,
                      const std::string& sourceAccount, const std::string& targetAccount,
                      bool update) {
    db::TableCopyRequest request;
    request.table = TableName;
    request.where = "ucase(Account) = ucase(?)";
    request.params = {sourceAccount};
    request.fixed = {
        {"LUseDate", state.LUseDate}, {"LastUser", state.LastUser}, {"Account", targetAccount}};
    request.reportColumn = FieldKey;
    request.expectedRows = state.copyInsideEngineAlways ? std::numeric_limits<long>::max() : total;
    if (update) {
        request.writeOver = db::TableCopyRequest::WriteOver{
            "ucase(Account) = ucase(?)", {targetAccount}, &UpdateMatchKey};
    }
    std::unique_ptr<db::TableCopy> copy;
    try {
        copy = TargetDatabase(state).OpenTableCopy(SourceDatabase(state), request);
    } catch (const db::Error&) {
        return 0;
    }
    if (!copy) return 0;

    std::vector<db::Value> keys;
    std::vector<bool> wroteOver;
    std::vector<std::string> keyTexts;
    long committed = 0;
    while (committed < total) {
        batch.begin();
        keys.clear();
        wroteOver.clear();
        keyTexts.clear();
        try {
            const long rows =
                std::min(copy->rowsPerCommit(state.engineBatchRecords), total - committed);
            if (copy->copyNext(rows, keys, wroteOver) == 0) {
                batch.rollback();
                break;
            }
            for (const db::Value& key : keys) keyTexts.push_back(key.toText());
        } catch (const std::exception&) {
            batch.rollback();
            break;
        }
        for (std::size_t i = 0; i < keyTexts.size(); ++i) {
            batch.add(TableName + ": " + keyTexts[i] + " Transfered", wroteOver[i]);
        }
        batch.commit();
        committed += static_cast<long>(keyTexts.size());
        // The window shows the record it has come to, once a batch.
        controls.setText(Control::Mess1,
                         "Transfering MasterFile " + TableName + " Record: " + keyTexts.back());
        controls.redraw();
    }
    return committed;
}

void CloseQuietly(std::optional<db::Recordset>& rs) noexcept {
    try {
        if (rs) rs->Close();
    } catch (const std::exception&) {
    }
    rs.reset();
}

}  // namespace

std::string AccountRowsSql(const std::string& TableName) {
    return "select * from " + TableName + " where ucase(Account) = ucase(?)";
}

bool MasterFileRecord(KelvaneState& state, WindowControls& controls, const std::string& TableName,
                      int FieldKey) {
    bool result = false;
    // A failure to commit the records saved before another failure.
    std::string pendingFailure;
    try {
        WriteAudit(state, "MasterFileRecord Function entered for Table " + TableName);
        const std::string sourceAccount = controls.text(Control::cmboAccountSource);
        const std::string targetAccount = controls.text(Control::cmboAccountTarget);

        // The target's rows are read only where update mode matches records to them one by
        // one; otherwise the target's query is checked and its rows are left unread.
        const bool update = controls.isTicked(Control::chkTargetUpdate);
        const bool targetUnread =
            !update || (state.copyInsideEngine && state.dbSource && state.dbSource->isOpen() &&
                        TargetDatabase(state).CopiesTablesFrom(*state.dbSource));
        controls.setText(Control::Mess1, "Getting Target Recordset");
        state.rsTarget.reset();
        state.sqlTarget = AccountRowsSql(TableName);
        state.rsTarget.emplace(TargetDatabase(state).OpenRecordset(
            state.sqlTarget, {targetAccount},
            targetUnread ? db::RecordsetOption::AppendOnly : db::RecordsetOption::Default));

        controls.setText(Control::Mess1, "Getting Source Recordset");
        state.rsSource.reset();
        state.sqlSource = AccountRowsSql(TableName);
        state.rsSource.emplace(
            SourceDatabase(state).OpenRecordset(state.sqlSource, {sourceAccount}));
        db::Recordset& source = *state.rsSource;

        const long total = source.RecordCount();
        controls.tableStarted(TableName, total);
        if (total == 0) {
            // Nothing to copy; the target is not touched.
            WriteAudit(state, "MasterFileRecord Function Exit - Table " + TableName,
                       "+ - No Records");
            result = true;
            state.rsSource->Close();
            state.rsTarget->Close();
            return result;
        }

        source.MoveFirst();
        const db::Field key = source.Fields(FieldKey);
        SaveBatch batch(state, controls, TableName, total);
        TargetKeys targetKeys;
        std::optional<Pairing> pairing;
        try {
            long copied = 0;
            if (state.copyInsideEngine) {
                // What the engine copied is passed over; the rest goes record by record.
                copied = CopyInsideEngine(state, controls, batch, TableName, FieldKey, total,
                                          sourceAccount, targetAccount, update);
                source.Move(copied);
            }
            if (update && (copied > 0 || targetUnread) && !source.Eof()) {
                // The target account as the engine left it: the rows it added are found by
                // their keys like the others, the first row of each key first.
                state.rsTarget.reset();
                state.rsTarget.emplace(
                    TargetDatabase(state).OpenRecordset(state.sqlTarget, {targetAccount}));
            }
            db::Recordset& target = *state.rsTarget;
            while (!source.Eof()) {
                const db::Value keyValue = key.GetValue();
                const std::string keyText = keyValue.toText();
                controls.setText(Control::Mess1,
                                 "Transfering MasterFile " + TableName + " Record: " + keyText);
                controls.redraw();
                batch.begin();

                // Update mode: the record of this key in the target account, if there is one
                // (one written by an earlier record of this run included).
                std::optional<std::string> matchKey;
                if (controls.isTicked(Control::chkTargetUpdate)) {
                    targetKeys.read(target, key.Name());
                    matchKey = UpdateMatchKey(keyValue);
                }
                const db::Bookmark* found = matchKey ? targetKeys.find(*matchKey) : nullptr;
                if (found) {
                    target.SetBookmark(*found);
                    target.Edit();
                } else {
                    target.AddNew();
                }

                if (!pairing) pairing = PairColumns(target, source);
                for (auto& [targetField, sourceField] : pairing->columns) {
                    targetField.SetValue(sourceField);
                }
                pairing->luseDate.in(target).SetValue(state.LUseDate);
                pairing->lastUser.in(target).SetValue(state.LastUser);
                pairing->account.in(target).SetValue(targetAccount);

                target.Update();
                if (!found && targetKeys.isRead()) {
                    if (auto k = UpdateMatchKey(keyValue))
                        targetKeys.added(std::move(*k), target.LastModified());
                }
                batch.saved(TableName + ": " + keyText + " Transfered", found != nullptr);
                source.MoveNext();
            }
            batch.commit();
        } catch (const std::exception&) {
            // Every save before the failure stays in the target, as if each had been
            // committed on its own: the batch up to it is logged and committed, then the
            // failure is.
            try {
                batch.commit();
            } catch (const std::exception& e) {
                pendingFailure = e.what();
            }
            throw;
        }

        result = true;
        WriteAudit(state, "MasterFileRecord Function Complete and Exit");
        state.rsSource->Close();
        state.rsTarget->Close();
    } catch (const std::exception& e) {
        state.failureCause = e.what();
        try {
            WriteAudit(state, std::string("Error Occured: ") + e.what());
            if (!pendingFailure.empty()) WriteAudit(state, "Error Occured: " + pendingFailure);
            WriteAudit(state, "MasterFileRecord Function Complete and Exit");
        } catch (const std::exception&) {
            // A log that cannot be written any more has nothing more to take.
        }
    }
    CloseQuietly(state.rsSource);
    CloseQuietly(state.rsTarget);
    return result;
}

}  // namespace kelvane
