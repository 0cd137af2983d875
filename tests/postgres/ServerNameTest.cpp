#include <gtest/gtest.h>

#include "db/Error.h"
#include "db/postgres/ServerName.h"

namespace kelvane::db::postgres {
namespace {

TEST(ServerNameTest, TellsServerNamesFromFiles) {
    for (const char* name : {"postgresql://h/db", "postgres://u@h:5433/db", "POSTGRESQL://h/db",
                             "host=/run/pg dbname=acc"}) {
        EXPECT_TRUE(IsServerName(name)) << name;
    }
    for (const char* name : {"/data/acc.mdb", "acc.mdb", "postgresql.mdb", "hosts.mdb", "",
                             "C:\\complain\\data\\acc.mdb"}) {
        EXPECT_FALSE(IsServerName(name)) << name;
    }
}

TEST(ServerNameTest, ReadsTheUriAndTheKeywordForm) {
    const ServerName uri = ServerName::Parse("postgresql://alice@db.example.org:5433/acc");
    EXPECT_EQ(uri.host(), "db.example.org");
    EXPECT_EQ(uri.port(), "5433");
    EXPECT_EQ(uri.user(), "alice");
    EXPECT_EQ(uri.database(), "acc");
    EXPECT_EQ(uri.describe(), "database 'acc' on server 'db.example.org:5433'");
    EXPECT_EQ(uri.fileStem(), "db.example.org-5433-acc");

    const ServerName socket = ServerName::Parse("host=/run/kel\\ pg dbname=acc user=bob");
    EXPECT_EQ(socket.host(), "/run/kel pg");
    EXPECT_EQ(socket.port(), "5432");
    EXPECT_EQ(socket.database(), "acc");
}

TEST(ServerNameTest, RefusesAPasswordInTheNameWithoutShowingIt) {
    for (const char* name :
         {"postgresql://alice:s3cr3t@h/acc", "postgres://h/acc?password=s3cr3t",
          "host=/run/pg dbname=acc password=s3cr3t", "postgresql://alice:s3cr3t@h:notaport/acc",
          "host=/run/pg password = 's3cr3t and more' dbname=acc",
          R"(host=/run/pg password='s3cr3t \' more' port=x)",
          "host=/run/pg password=s3cr3t port=x"}) {
        try {
            ServerName::Parse(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("more"), std::string::npos) << e.what();
        }
    }
}

TEST(ServerNameTest, FileStemsAreSafeAndDistinct) {
    const std::string a = ServerName::Parse("host=/tmp/a\\ b dbname=x/y").fileStem();
    const std::string b = ServerName::Parse("host=/tmp/a_b dbname=x_y").fileStem();
    EXPECT_NE(a, b);
    for (const std::string& stem : {a, b}) {
        EXPECT_EQ(stem.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789._-"),
                  std::string::npos)
            << stem;
        EXPECT_NE(stem.front(), '.');
    }
    EXPECT_EQ(ServerName::Parse("host=.. dbname=d").fileStem().front(), '_');
}

}  // namespace
}  // namespace kelvane::db::postgres
