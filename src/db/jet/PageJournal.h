#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/files/Fd.h"

namespace kelvane::db::detail {

// The journal a transaction on an Access file keeps beside it (NAME.mdb-journal): the old
// image of every page the commit is about to write, as the file stores it, and how many pages
// the file had. Access files have no log of their own; this one makes a commit all or nothing.
//
// Layout: a header (marker, page size, page count, the number of images, a checksum of the
// first page, so that a journal is known to belong to its file, and a seal byte), then the
// images, each its page number, its bytes and a checksum. The seal is set, and synced, only
// once every image is on disk: until then the file has not been touched, and a journal
// without its seal is stale.
class PageJournal {
public:
    // The journal's path for the database file `path`.
    static std::string PathFor(const std::string& path);

    // Writes the journal for a commit of the file open at `file` (its descriptor, read
    // with pread) that changes `pages`, all below `pageCount`: every image synced, then the
    // seal, then the folder, so that the journal is found after a crash. Held with a lock
    // while the object lives, so that another program does not take it for a leftover one.
    // Throws Error naming the journal.
    PageJournal(const std::string& path, int file, std::uint32_t pageSize, std::uint32_t pageCount,
                const std::vector<std::uint32_t>& pages);
    PageJournal(const PageJournal&) = delete;
    PageJournal& operator=(const PageJournal&) = delete;
    ~PageJournal();

    // Puts the old images back into the file, cuts it to its old page count and syncs it:
    // what a commit that failed half-way does. Throws Error.
    void restore();
    // Removes the journal and syncs its folder: the commit is then done.
    void remove();

private:
    std::string path_;
    std::string journal_;
    int file_;
    Fd fd_;
    bool removed_ = false;
};

// A journal found beside the database file `path` when it is opened to be written, left by a
// program that stopped inside a commit:
// - another process holds it: Error "in use by another program";
// - nothing in it (empty, or never sealed: the file was not touched yet): removed;
// - sealed, whole and of this file: its images are put back, the file cut to its old size
//   and synced, and the journal removed; the file is then as it was after its last commit;
// - sealed but damaged, or of another file: the file and the journal are left as they were,
//   Error (code kLeftoverLogDoesNotFit) names the journal.
// Nothing happens when there is no journal.
void SettleJetJournal(const std::string& path);

}  // namespace kelvane::db::detail
