#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/files/Fd.h"
#include "jet/PageStore.h"

namespace kelvane::db::detail {

// The pages of an Access file as a transaction sees them. Between begin() and commit() every
// page written or added is kept here, not in the file: the file is first changed by the
// commit, which writes the old image of every page it changes to a journal beside the file
// (PageJournal) and syncs it, writes the pages, syncs the file, and only then removes the
// journal. A kill at any moment thus leaves the file as it was after the last commit, or a
// journal that puts it back (SettleJetJournal). rollback() forgets what was kept.
class JournaledPages : public jet::PageStore {
public:
    // Opens the store over the file (a page store that writes the file itself).
    using OpenFile = std::function<std::unique_ptr<jet::PageStore>()>;
    // Syncs what the store has written to the file to disk.
    using SyncFile = std::function<void(jet::PageStore&)>;

    // `path` is the database file, which `open` opens. Throws Error when it cannot be opened.
    JournaledPages(std::string path, OpenFile open, SyncFile sync);
    ~JournaledPages() override;

    const jet::JetHeader& header() const noexcept override { return header_; }
    const jet::JetLayout& layout() const noexcept override { return layout_; }
    std::uint32_t pageCount() const noexcept override;
    jet::Page page(std::uint32_t n) const override;
    // Only inside a transaction: WriteError otherwise.
    void write(std::uint32_t n, std::span<const std::uint8_t> bytes) override;
    std::uint32_t extend() override;

    void begin();
    // Throws Error when the file cannot take the pages; the file is then put back as it was
    // (or, when even that fails, left with its journal, which puts it back at the next open)
    // and the transaction is over.
    void commit();
    void rollback() noexcept;
    bool inTransaction() const noexcept { return begun_; }

    // One save's changes inside the transaction, undone alone when the save fails half-way:
    // savepoint() starts them, undoSavepoint() puts every page back as it was then.
    void savepoint();
    void undoSavepoint() noexcept;

    // Pages the transaction changed or added so far.
    std::size_t pagesChanged() const noexcept { return changed_.size(); }

private:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    // The store over the file; Error when a failed commit left none.
    jet::PageStore& file() const;

    std::string path_;
    OpenFile open_;
    SyncFile sync_;
    std::unique_ptr<jet::PageStore> file_;
    jet::JetHeader header_;
    jet::JetLayout layout_;
    // The file read as it is on disk, for the journal's old images.
    Fd raw_;
    bool begun_ = false;
    std::uint32_t filePages_ = 0;  // pages of the file when the transaction began
    std::uint32_t added_ = 0;
    std::map<std::uint32_t, Bytes> changed_;
    // Since savepoint(): each page's image in changed_ before (null: none).
    bool marked_ = false;
    std::uint32_t addedAtMark_ = 0;
    std::map<std::uint32_t, Bytes> undo_;
    void remember(std::uint32_t n);
};

}  // namespace kelvane::db::detail
