/*
 * Overlays a transaction's page images on the store that writes the file. page() looks in changed_
 * first and falls through to the store, while write() and extend() touch only the kept state;
 * commit() moves that state out, journals the old images and replays the new ones onto the store.
 * begin() must come before write(), extend() and savepoint(), and commit() or rollback() ends what
 * it began. A savepoint is a second, smaller layer: undo_ holds what changed_ had for a page
 * before its first change since the mark.
 */
#include "JournaledPages.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "PageJournal.h"
#include "db/Error.h"
#include "db/StopHook.h"
#include "jet/ReadError.h"
#include "jet/WriteError.h"

namespace kelvane::db::detail {

namespace {

// The largest file of each format: 1 GB for Jet 3, 2 GB for Jet 4.
std::uint64_t LargestFile(const jet::JetLayout& layout) {
    return layout.jet3 ? (std::uint64_t{1} << 30) : (std::uint64_t{2} << 30);
}

}  // namespace

JournaledPages::JournaledPages(std::string path, OpenFile open, SyncFile sync)
    : path_(std::move(path)), open_(std::move(open)), sync_(std::move(sync)) {
    file_ = open_();
    // Copied out of the store, so that header() and layout() still answer after a failed commit
    // has dropped file_.
    header_ = file_->header();
    layout_ = file_->layout();
    raw_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (raw_.get() < 0)
        throw Error("'" + path_ + "' cannot be opened (" + std::strerror(errno) + ")");
}

JournaledPages::~JournaledPages() = default;

std::uint32_t JournaledPages::pageCount() const noexcept {
    if (!file_) return 0;
    return begun_ ? filePages_ + added_ : file_->pageCount();
}

jet::PageStore& JournaledPages::file() const {
    if (!file_) throw Error("'" + path_ + "' must be opened again: a commit failed to write it.");
    return *file_;
}

jet::Page JournaledPages::page(std::uint32_t n) const {
    if (begun_) {
        const auto at = changed_.find(n);
        if (at != changed_.end()) return jet::Page(n, at->second);
        if (n >= filePages_ && n < filePages_ + added_)
            return jet::Page(n, std::make_shared<const std::vector<std::uint8_t>>(pageSize(), 0));
    }
    return file().page(n);
}

void JournaledPages::write(std::uint32_t n, std::span<const std::uint8_t> bytes) {
    if (!begun_) throw jet::WriteError("a page is written outside a transaction");
    // Page 0 is refused because the journal knows its file by the first page's checksum, which
    // must still match after a commit stopped half-way.
    if (n == 0 || n >= pageCount())
        throw jet::WriteError("page " + std::to_string(n) + " is not a page of the file");
    if (bytes.size() != pageSize())
        throw jet::WriteError("page " + std::to_string(n) + " written with " +
                              std::to_string(bytes.size()) + " bytes");
    remember(n);
    changed_[n] = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

void JournaledPages::remember(std::uint32_t n) {
    // Only the first change since the mark counts: a page written twice must go back to its image
    // before the first write.
    if (!marked_ || undo_.count(n)) return;
    const auto at = changed_.find(n);
    undo_.emplace(n, at == changed_.end() ? nullptr : at->second);
}

void JournaledPages::savepoint() {
    if (!begun_) throw jet::WriteError("a savepoint outside a transaction");
    marked_ = true;
    addedAtMark_ = added_;
    undo_.clear();
}

void JournaledPages::undoSavepoint() noexcept {
    if (!marked_) return;
    for (auto& [n, bytes] : undo_) {
        if (bytes)
            changed_[n] = std::move(bytes);
        else
            changed_.erase(n);
    }
    added_ = addedAtMark_;
    undo_.clear();
    marked_ = false;
}

std::uint32_t JournaledPages::extend() {
    if (!begun_) throw jet::WriteError("a page is added outside a transaction");
    // Counts the page about to be added, in 64 bits: with 4096-byte pages a Jet 4 file may reach
    // exactly 524,288 pages, and the next one is refused.
    if ((static_cast<std::uint64_t>(pageCount()) + 1) * pageSize() > LargestFile(layout()))
        throw jet::WriteError(std::string("the file would grow past the largest size of its "
                                          "format (") +
                              (layout().jet3 ? "1" : "2") + " GB)");
    const std::uint32_t n = pageCount();
    remember(n);
    ++added_;
    changed_[n] = std::make_shared<const std::vector<std::uint8_t>>(pageSize(), 0);
    return n;
}

void JournaledPages::begin() {
    if (begun_) throw Error("A transaction is already under way (BeginTrans twice).");
    filePages_ = file().pageCount();
    added_ = 0;
    changed_.clear();
    begun_ = true;
}

void JournaledPages::rollback() noexcept {
    begun_ = false;
    marked_ = false;
    undo_.clear();
    added_ = 0;
    changed_.clear();
}

void JournaledPages::commit() {
    if (!begun_) throw Error("CommitTrans without BeginTrans.");
    // extend() also puts an image in changed_, so an empty map means that no page was added
    // either.
    if (changed_.empty()) {
        rollback();
        return;
    }
    std::vector<std::uint32_t> old;
    // Added pages have no old image; restore() cuts them off instead. With 100 pages in the file
    // and 7, 40 and 100 changed, only 7 and 40 are journaled.
    for (const auto& [n, bytes] : changed_)
        if (n < filePages_) old.push_back(n);
    auto changed = std::move(changed_);
    const std::uint32_t filePages = filePages_;
    const std::uint32_t added = added_;
    // The kept state is cleared before anything can fail, so the transaction is over however the
    // commit ends.
    rollback();

    // A failure here leaves the file untouched, as no page has been written yet.
    PageJournal journal(path_, raw_.get(), pageSize(), filePages, old);
    try {
        for (std::uint32_t i = 0; i < added; ++i) file_->extend();
        for (const auto& [n, bytes] : changed) file_->write(n, *bytes);
        StopHook("pages-written");
        sync_(*file_);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // What the store holds of the file is no longer what is on disk: opened again after
        // the file is put back.
        file_.reset();
        try {
            journal.restore();
            journal.remove();
            file_ = open_();
        } catch (const Error& second) {
            throw Error("'" + path_ + "' cannot be written (" + why +
                        "), nor put back as it was (" + second.what() +
                        "); close it and open it again, which puts it back");
        }
        throw Error("'" + path_ + "' cannot be written (" + why +
                    "); the transaction's saves were undone and the file is as it was");
    }
    StopHook("file-synced");
    // Until this removal the next open would put the old images back, so it must follow the sync.
    journal.remove();
}

}  // namespace kelvane::db::detail
