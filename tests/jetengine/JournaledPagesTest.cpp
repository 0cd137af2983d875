#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "PlainFilePages.h"
#include "db/Error.h"
#include "db/jet/JournaledPages.h"
#include "db/jet/PageJournal.h"
#include "jet/JetFiles.h"
#include "support/TestFiles.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::detail::JournaledPages;
using db::detail::PageJournal;
using db::detail::SettleJetJournal;

constexpr std::uint32_t kPage = 4096;

std::unique_ptr<JournaledPages> Journaled(const std::string& path, int failAfter = -1) {
    return std::make_unique<JournaledPages>(
        path,
        [path, failAfter, first = true]() mutable -> std::unique_ptr<jet::PageStore> {
            // Only the first store fails: the one opened again after a failed commit is sound.
            const int fail = first ? failAfter : -1;
            first = false;
            return std::make_unique<PlainFilePages>(path, fail);
        },
        [](jet::PageStore& s) { static_cast<PlainFilePages&>(s).sync(); });
}

// The pages a test transaction changes, and what it writes into each.
constexpr std::uint32_t kChanged[] = {3, 7, 20, 2};
std::uint8_t Mark(std::uint32_t page, std::size_t at) {
    return static_cast<std::uint8_t>((page * 31 + at * 7) & 0xFF);
}

// Writes over the changed pages and adds two pages, the second of them written.
void Change(JournaledPages& pages) {
    pages.begin();
    std::vector<std::uint8_t> bytes(kPage);
    for (const std::uint32_t n : kChanged) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = Mark(n, i);
        pages.write(n, bytes);
    }
    pages.extend();
    const std::uint32_t added = pages.extend();
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = Mark(added, i);
    pages.write(added, bytes);
}

// The file's bytes after Change is committed on a file of these bytes.
std::string Changed(std::string file) {
    const std::uint32_t pages = static_cast<std::uint32_t>(file.size() / kPage);
    file.resize(file.size() + 2 * kPage, '\0');
    for (const std::uint32_t n : {kChanged[0], kChanged[1], kChanged[2], kChanged[3], pages + 1})
        for (std::size_t i = 0; i < kPage; ++i) file[n * kPage + i] = static_cast<char>(Mark(n, i));
    return file;
}

class JournaledPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(JetDataFile("complaints/complaints-target-jet4.mdb"), path);
        before = ReadFileBytes(path);
    }
    bool journalLeft() const { return fs::exists(journal); }

    // A child process that runs the test transaction's commit on `file` and is stopped at
    // `place` inside it; its pid.
    static pid_t StoppedCommit(const std::string& file, const char* place) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KELVANE_STOP_AT", place, 1);
            try {
                auto pages = Journaled(file);
                Change(*pages);
                pages->commit();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(status)) << "the child did not stop at " << place;
        return pid;
    }
    static void Kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    TempDir dir;
    std::string path = dir.file("target.mdb");
    std::string journal = PageJournal::PathFor(path);
    std::string before;
};

TEST_F(JournaledPagesTest, RollbackForgetsEveryPageWrittenAndAdded) {
    auto pages = Journaled(path);
    const std::uint32_t count = pages->pageCount();
    const jet::Page old7 = pages->page(7);
    const std::vector<std::uint8_t> page7(old7.bytes().begin(), old7.bytes().end());
    Change(*pages);
    EXPECT_EQ(pages->pageCount(), count + 2);
    EXPECT_EQ(pages->page(7).u8(100), Mark(7, 100)) << "the transaction reads its own writes";
    EXPECT_EQ(pages->page(count).u32(0), 0u) << "an added page starts zero-filled";
    EXPECT_TRUE(ReadFileBytes(path) == before) << "nothing reaches the file before the commit";

    pages->rollback();
    EXPECT_EQ(pages->pageCount(), count);
    const jet::Page now7 = pages->page(7);
    EXPECT_TRUE(std::equal(page7.begin(), page7.end(), now7.bytes().begin()));
    EXPECT_THROW(pages->page(count), jet::ReadError);
    EXPECT_TRUE(ReadFileBytes(path) == before);
    EXPECT_FALSE(journalLeft());
}

TEST_F(JournaledPagesTest, CommitWritesThePagesAndRemovesItsJournal) {
    {
        auto pages = Journaled(path);
        Change(*pages);
        pages->commit();
        EXPECT_FALSE(pages->inTransaction());
        EXPECT_EQ(pages->page(kChanged[0]).u8(9), Mark(kChanged[0], 9));
    }
    EXPECT_TRUE(ReadFileBytes(path) == Changed(before));
    EXPECT_FALSE(journalLeft());
    EXPECT_EQ(Journaled(path)->pageCount(), before.size() / kPage + 2);
}

// A save that fails half-way is undone alone: the saves before it stay in the transaction.
TEST_F(JournaledPagesTest, ASavepointUndoesOnlyTheChangesAfterIt) {
    auto pages = Journaled(path);
    const std::uint32_t count = pages->pageCount();
    pages->begin();
    pages->write(3, std::vector<std::uint8_t>(kPage, 0xA1));
    pages->savepoint();
    pages->write(3, std::vector<std::uint8_t>(kPage, 0xB2));
    pages->write(7, std::vector<std::uint8_t>(kPage, 0xB2));
    pages->write(pages->extend(), std::vector<std::uint8_t>(kPage, 0xB2));
    pages->undoSavepoint();
    EXPECT_EQ(pages->pageCount(), count);
    EXPECT_EQ(pages->page(3).u8(10), 0xA1);
    EXPECT_EQ(pages->page(7).u8(10), static_cast<std::uint8_t>(before[7 * kPage + 10]));
    pages->commit();
    std::string want = before;
    want.replace(3 * kPage, kPage, std::string(kPage, '\xA1'));
    EXPECT_TRUE(ReadFileBytes(path) == want);
}

TEST_F(JournaledPagesTest, WritesOutsideATransactionAndWrongPagesAreRefused) {
    auto pages = Journaled(path);
    const std::vector<std::uint8_t> bytes(kPage, 1);
    EXPECT_THROW(pages->write(3, bytes), jet::WriteError);
    EXPECT_THROW(pages->extend(), jet::WriteError);
    pages->begin();
    EXPECT_THROW(pages->write(0, bytes), jet::WriteError) << "the first page is never written";
    EXPECT_THROW(pages->write(pages->pageCount(), bytes), jet::WriteError);
    EXPECT_THROW(pages->write(3, std::vector<std::uint8_t>(100)), jet::WriteError);
    EXPECT_THROW(pages->begin(), db::Error);
    pages->rollback();
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

// A store that fails half-way through the commit's page writes (a full disk): the file is put
// back from the journal at once and the store is opened again, ready for the next commit.
TEST_F(JournaledPagesTest, ACommitThatFailsHalfWayPutsTheFileBack) {
    auto pages = Journaled(path, 2);
    Change(*pages);
    try {
        pages->commit();
        ADD_FAILURE() << "the commit did not fail";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no space left on device"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("undone"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ReadFileBytes(path) == before);
    EXPECT_FALSE(journalLeft());
    Change(*pages);
    pages->commit();
    EXPECT_TRUE(ReadFileBytes(path) == Changed(before));
}

// Killed at each moment of a commit, the file opens as it was after the last commit: the
// journal left beside it is put back (or, never sealed, dropped) when it is next opened.
TEST_F(JournaledPagesTest, AKillAtEachMomentOfACommitLeavesTheLastCommit) {
    for (const char* place :
         {"journal-unsealed", "journal-written", "pages-written", "file-synced"}) {
        SCOPED_TRACE(place);
        WriteFileBytes(path, before);
        Kill(StoppedCommit(path, place));
        EXPECT_TRUE(journalLeft());
        SettleJetJournal(path);
        EXPECT_TRUE(ReadFileBytes(path) == before);
        EXPECT_FALSE(journalLeft());
        // The next commit works.
        auto pages = Journaled(path);
        Change(*pages);
        pages->commit();
        EXPECT_TRUE(ReadFileBytes(path) == Changed(before));
    }
}

// FNV-1a one byte a step: the sums of a journal of the earlier kind (version 1).
std::uint64_t ByteSum(std::string_view bytes, std::uint64_t h = 0xcbf29ce484222325ull) {
    for (const char c : bytes) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

void Put64At(std::string& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A journal left by the program before this one, which summed its bytes one at a time, is put
// back as well: the file is the last commit's again.
TEST_F(JournaledPagesTest, AJournalOfTheEarlierKindIsPutBack) {
    Kill(StoppedCommit(path, "pages-written"));
    std::string earlier = ReadFileBytes(journal);
    ASSERT_GT(earlier.size(), 64u);
    constexpr std::size_t kHeader = 64, kSumAt = 48;
    earlier[8] = 1;  // the version
    Put64At(earlier, 24, ByteSum(std::string_view(before).substr(0, kPage)));
    Put64At(earlier, kSumAt, ByteSum(std::string_view(earlier).substr(0, kSumAt)));
    for (std::size_t at = kHeader; at < earlier.size(); at += 4 + kPage + 8) {
        const std::string_view number = std::string_view(earlier).substr(at, 4);
        const std::string_view image = std::string_view(earlier).substr(at + 4, kPage);
        Put64At(earlier, at + 4 + kPage, ByteSum(image, ByteSum(number)));
    }
    WriteFileBytes(journal, earlier);
    EXPECT_FALSE(ReadFileBytes(path) == before) << "the kill came after pages were written";
    SettleJetJournal(path);
    EXPECT_TRUE(ReadFileBytes(path) == before);
    EXPECT_FALSE(journalLeft());
}

TEST_F(JournaledPagesTest, LeftoverJournalsThatHoldNothingAreRemoved) {
    for (const std::string& content :
         {std::string(), std::string(64, '\0'), std::string(9000, 'x')}) {
        SCOPED_TRACE(content.size());
        WriteFileBytes(journal, content);
        SettleJetJournal(path);
        EXPECT_FALSE(journalLeft());
        EXPECT_TRUE(ReadFileBytes(path) == before);
    }
    SettleJetJournal(path);  // none there: nothing happens
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

// A sealed journal that cannot be put back as it is leaves the file and the journal as they
// were and says why; the file then shows the state the kill left (here, the last commit's,
// since the kill came before any page was written).
TEST_F(JournaledPagesTest, ADamagedOrForeignJournalIsRefusedAndKept) {
    Kill(StoppedCommit(path, "journal-written"));
    const std::string sealed = ReadFileBytes(journal);
    const std::string other = dir.file("other.mdb");
    fs::copy_file(JetDataFile("complaints/complaints-source-jet4.mdb"), other);

    struct Case {
        const char* name;
        std::string file;
        std::string journal;
        const char* saying;
    };
    std::string flipped = sealed;
    flipped[64 + 4 + 1000] ^= 0x40;
    const std::vector<Case> cases = {
        {"an old image damaged", path, flipped, "the old image of page"},
        {"cut short", path, sealed.substr(0, sealed.size() - 100), "cut short"},
        {"header damaged", path, std::string(sealed).replace(12, 1, "\x08"), "header is damaged"},
        {"another file's journal", other, sealed, "written for another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = PageJournal::PathFor(c.file);
        WriteFileBytes(at, c.journal);
        const std::string file = ReadFileBytes(c.file);
        try {
            SettleJetJournal(c.file);
            ADD_FAILURE() << "not refused";
        } catch (const db::Error& e) {
            EXPECT_EQ(e.code(), db::kLeftoverLogDoesNotFit);
            EXPECT_NE(std::string(e.what()).find(c.saying), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("does not fit the file"), std::string::npos);
        }
        EXPECT_TRUE(ReadFileBytes(c.file) == file);
        EXPECT_TRUE(ReadFileBytes(at) == c.journal);
        fs::remove(at);
    }
}

TEST_F(JournaledPagesTest, AJournalBeingWrittenByAnotherProcessIsInUse) {
    const pid_t pid = StoppedCommit(path, "journal-written");
    try {
        SettleJetJournal(path);
        ADD_FAILURE() << "not refused";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("is in use by another program"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(journalLeft());
    Kill(pid);
    SettleJetJournal(path);
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

}  // namespace
}  // namespace kelvane::test
