// A copy of rows inside the engine reads its source through the target's handle: it must only
// read it. Choosing the target's journal on its first write leaves the source's alone (no log
// made beside it, its journal as it was), on a plain and on an encrypted pair of files.
#include <filesystem>

#include "DbTestHelpers.h"
#include "db/TableCopy.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using db::Value;

TEST(TableCopy, OnlyReadsItsSource) {
    for (const std::string key : {"", "s3cret pass"}) {
        SCOPED_TRACE(key.empty() ? "plain files" : "encrypted files");
        TempDir dir;
        const std::string sourcePath = dir.file("source.mdb"), targetPath = dir.file("target.mdb");
        std::string rows;
        for (int i = 0; i < 30; ++i) {
            rows += "INSERT INTO cProdgrp VALUES ('ACME',' ','01012020','ann','K" +
                    std::to_string(i) + "','Group');";
        }
        MakeComplaintDb(sourcePath, rows, key);
        MakeComplaintDb(targetPath, "", key);
        const std::string before = ReadFileBytes(sourcePath);
        {
            auto source = OpenDb(sourcePath, key);
            auto target = OpenDb(targetPath, key);
            db::TableCopyRequest request;
            request.table = "cProdgrp";
            request.where = "ucase(Account) = ucase(?)";
            request.params = {Value("acme")};
            request.fixed = {{"Account", Value("TGT")}};
            request.reportColumn = 4;
            request.expectedRows = 1L << 40;
            auto copy = target.OpenTableCopy(source, request);
            ASSERT_TRUE(copy);
            std::vector<Value> reported;
            std::vector<bool> wroteOver;
            for (long copied = 0; copied < 30;) {
                target.BeginTrans();
                copied += copy->copyNext(10, reported, wroteOver);
                for (const char* ending : {"-wal", "-shm", "-journal"}) {
                    EXPECT_FALSE(fs::exists(sourcePath + ending)) << ending;
                }
                target.CommitTrans();
            }
            EXPECT_EQ(reported.size(), 30u);
            EXPECT_EQ(reported.back(), Value("K29"));
        }
        EXPECT_TRUE(ReadFileBytes(sourcePath) == before);
        EXPECT_EQ(
            QueryRows(targetPath, "SELECT count(*) FROM cProdgrp WHERE Account = 'TGT'", key)[0][0],
            Value(std::int64_t{30}));
    }
}

}  // namespace
}  // namespace kelvane::test
