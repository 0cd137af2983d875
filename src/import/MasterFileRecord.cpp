#include "MasterFileRecord.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AsciiCase.h"
#include "OpenAuditFile.h"
#include "db/CaseFold.h"
#include "db/Database.h"
#include "db/Error.h"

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
// committed and logged ends the program after both, never between the two.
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
// many saves. The audit line of each save is made when it is saved and written when its
// batch has been committed, so that the log never reports a record the target does not hold;
// a batch not committed (the program killed, the commit refused) leaves neither rows nor
// lines.
class SaveBatch {
public:
    SaveBatch(KelvaneState& state, db::Database& source, db::Database& target)
        : state_(state), source_(source), target_(target) {}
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
    void saved(std::string_view auditText) {
        lines_ += AuditEntry(state_, auditText);
        // The clock is read every few records: a record takes microseconds.
        if (++records_ >= state_.saveBatchRecords ||
            (records_ % 8 == 0 &&
             std::chrono::steady_clock::now() - started_ >= state_.saveBatchTime)) {
            commit();
        }
    }

    // Commits the open batch, then writes its lines. When the commit fails, none of the
    // batch's records is in the target and their lines are dropped.
    void commit() {
        if (!open_) return;
        open_ = false;
        std::string lines = std::move(lines_);
        lines_.clear();
        records_ = 0;
        // The source's lock goes first: when source and target are one file, the commit needs
        // the file to itself. Ending a transaction that only read undoes nothing.
        source_.Rollback();
        const EndingSignalsHeld held;
        target_.CommitTrans();
        WriteAuditEntries(state_, lines);
    }

private:
    KelvaneState& state_;
    db::Database& source_;
    db::Database& target_;
    bool open_ = false;
    long records_ = 0;
    std::string lines_;
    std::chrono::steady_clock::time_point started_;
};

// A key as update mode matches it: texts without regard to letter case, numbers by their
// text, a binary value only to a binary value. No value matches nothing.
std::optional<std::string> MatchKey(const db::Value& key) {
    if (key.isNull()) return std::nullopt;
    std::string match(1, key.isBlob() ? 'b' : 't');
    match += key.isText() ? db::CaseFold(key.text()) : key.toText();
    return match;
}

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
            if (auto k = MatchKey(key.GetValue()))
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

void CloseQuietly(std::optional<db::Recordset>& rs) noexcept {
    try {
        if (rs) rs->Close();
    } catch (const std::exception&) {
    }
    rs.reset();
}

}  // namespace

bool MasterFileRecord(KelvaneState& state, WindowControls& controls, const std::string& TableName,
                      int FieldKey) {
    bool result = false;
    // A failure to commit the records saved before another failure.
    std::string pendingFailure;
    try {
        WriteAudit(state, "MasterFileRecord Function entered for Table " + TableName);
        const std::string sourceAccount = controls.text(Control::cmboAccountSource);
        const std::string targetAccount = controls.text(Control::cmboAccountTarget);

        controls.setText(Control::Mess1, "Getting Target Recordset");
        state.rsTarget.reset();
        state.sqlTarget = "select * from " + TableName + " where ucase(Account) = ucase(?)";
        state.rsTarget.emplace(
            TargetDatabase(state).OpenRecordset(state.sqlTarget, {targetAccount}));

        controls.setText(Control::Mess1, "Getting Source Recordset");
        state.rsSource.reset();
        state.sqlSource = "select * from " + TableName + " where ucase(Account) = ucase(?)";
        state.rsSource.emplace(
            SourceDatabase(state).OpenRecordset(state.sqlSource, {sourceAccount}));
        db::Recordset& source = *state.rsSource;

        const long total = source.RecordCount();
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
        db::Recordset& target = *state.rsTarget;
        SaveBatch batch(state, SourceDatabase(state), TargetDatabase(state));
        TargetKeys targetKeys;
        std::optional<Pairing> pairing;
        long done = 0;
        try {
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
                    matchKey = MatchKey(keyValue);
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
                    if (auto k = MatchKey(keyValue))
                        targetKeys.added(std::move(*k), target.LastModified());
                }
                batch.saved(TableName + ": " + keyText + " Transfered");
                controls.recordProgress(TableName, ++done, total);
                source.MoveNext();
            }
            batch.commit();
        } catch (const std::exception&) {
            // Every save before the failure stays in the target, as if each had been
            // committed on its own: the batch up to it is committed and logged, then the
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
