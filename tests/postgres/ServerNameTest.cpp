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

// Names that hold a password however libpq spells or decodes it, or that libpq cannot read
// at all: each is refused, and neither the message nor the name as shown holds the secret or
// anything of the name after its user part (the host "h0st", the database "d8base").
TEST(ServerNameTest, RefusesAPasswordInTheNameShowingNothingAfterTheUser) {
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"postgresql://alice:s3cr3t@h0st/d8base", "postgresql://alice@..."},
             {"postgresql://alice:s3cr3t@h0st:notaport/d8base", "postgresql://alice@..."},
             {"postgres://h0st/d8base?password=s3cr3t", "postgres://..."},
             {"postgresql://h0st/d8base?pass%77ord=s3cr3t", "postgresql://..."},
             {"postgresql://h0st/d8base?%70assword=s3cr3t", "postgresql://..."},
             {"postgresql://h0st/d8base?sslpassword=s3cr3t", "postgresql://..."},
             {"postgresql://h0st/d8base?password=s3cr3t&bogus", "postgresql://..."},
             {"postgresql://h0st/d8base?PASSWORD=s3cr3t", "postgresql://..."},
             {"host=h0st dbname=d8base password=s3cr3t", "host=..."},
             {"host=h0st dbname=d8base password\t=s3cr3t", "host=..."},
             {"host=h0st dbname=d8base password\n=\ns3cr3t", "host=..."},
             {"host=h0st dbname=d8base password = 's3cr3t and more'", "host=..."},
             {R"(host=h0st password='s3cr3t \' more' port=x)", "host=..."},
             {"host=h0st password=s3cr3t port=x", "host=..."},
             {"host=h0st password='s3cr3t", "host=..."},
             {"host=h0st dbname=d8base s3cr3t", "host=..."},
             {"host=h0st PASSWORD=s3cr3t", "host=..."},
             {"host=h0st dbname=d8base password=''", "host=..."},
             {"host=h0st dbname='postgresql://u:s3cr3t@x/d8base'", "host=..."},
             {"host=h0st dbname='host=x password=s3cr3t'", "host=..."},
         }) {
        try {
            ServerName::Parse(c.name);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const Error& e) {
            const std::string text = e.what();
            for (const char* hidden : {"s3cr3t", "more", "h0st", "d8base"})
                EXPECT_EQ(text.find(hidden), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(std::string("'") + c.shown + "'"), std::string::npos)
                << c.name << ": " << text;
        }
        EXPECT_EQ(WithoutPassword(c.name), c.shown) << c.name;
    }
    // A name without a password is shown as it is.
    EXPECT_EQ(WithoutPassword("host=/run/pg dbname=acc"), "host=/run/pg dbname=acc");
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
