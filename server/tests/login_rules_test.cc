// The allow rules of a login: host rules (names, addresses, CIDR ranges), the glob patterns of
// users and databases, the refusal texts and the words as records show them. Nothing here dials:
// the addresses are loopback ones throughout.
#include <string>

#include <gtest/gtest.h>

#include "login_rules.h"
#include "settings.h"

namespace dbferry::gateway {
namespace {

TEST(HostRule, NamesAddressesAndRanges) {
    const struct {
        const char *rule, *host;
        bool admits;
    } cases[] = {
        {"localhost", "localhost", true},
        {"localhost", "LocalHost", true},
        {"localhost", "localhost.", false},
        {"localhost", "localhost2", false},
        {"localhost", "", false},
        {"db.internal", "x.db.internal", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.5.6.7", true},
        {"127.1.0.0/16", "127.1.200.3", true},
        {"127.1.0.0/16", "127.2.0.1", false},
        {"::1/128", "::1", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"::1/128", "::2", false},
        {"127.0.0.0/8", "::1", false},
        {"::1/128", "127.0.0.1", false},
        // A range admits address literals only: a name is never resolved to be matched, and
        // other spellings of a number that the resolver would take are names here.
        {"127.0.0.0/8", "localhost", false},
        {"127.0.0.0/8", "2130706433", false},
        {"127.0.0.0/8", "127.1", false},
        {"127.0.0.0/8", "0x7f.0.0.1", false},
        {"127.0.0.1", "127.000.000.001", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " / " + c.host);
        EXPECT_EQ(HostRuleAdmits(c.rule, c.host), c.admits);
    }
}

// A pattern has to cover the whole text, case included; a star takes any run, also an empty one,
// and a question mark exactly one character. For a*b on abab the matcher must not settle for the
// first b, which leaves "ab" over: the star has to grow to "ba".
TEST(Glob, StarsQuestionMarksAndCase) {
    const struct {
        const char *pattern, *text;
        bool matches;
    } cases[] = {
        {"shop", "shop", true},
        {"shop", "Shop", false},
        {"shop", "shop2", false},
        {"shop_*", "shop_app", true},
        {"shop_*", "shop_", true},
        {"shop_*", "shop", false},
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"app?", "app1", true},
        {"app?", "app", false},
        {"app?", "app12", false},
        {"*_ro", "report_ro", true},
        {"*_ro", "report_rw", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"a*b", "abab", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"?*", "", false},
        {"**x", "yx", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches);
    }
}

// An empty result lets the login go on. The rules are asked in the order host, user, database: for
// db.internal, root and mysql all three lists of strict refuse, yet the text names the host alone.
TEST(LoginRefusal, TheFirstRuleThatRefusesIsNamed) {
    Settings open;
    Settings strict;
    strict.allow_hosts = {{"localhost", "127.0.0.0/8"}};
    strict.allow_users = {{"app_*", "report"}};
    strict.allow_databases = {{"shop"}};
    const struct {
        const char *name;
        // Refers to open or strict above, which therefore have to be declared before the table and
        // outlive it.
        const Settings &run;
        std::string host, user, database, refusal;
    } cases[] = {
        {"unset rules allow all", open, "127.9.9.9", "root", "mysql", ""},
        {"allowed", strict, "localhost", "app_web", "shop", ""},
        {"allowed by range", strict, "127.0.0.1", "report", "shop", ""},
        {"host", strict, "db.internal", "app_web", "shop",
         "allow_hosts does not name host db.internal"},
        {"host before user", strict, "db.internal", "root", "mysql",
         "allow_hosts does not name host db.internal"},
        {"user", strict, "localhost", "root", "shop", "allow_users does not match user root"},
        {"database", strict, "localhost", "app_web", "mysql",
         "allow_databases does not match database mysql"},
        {"missing word", strict, "localhost", "app_web", "",
         "allow_databases does not match an "
         "empty database"},
        {"a word with control bytes", strict, "local\nhost", "app_web", "shop",
         "allow_hosts does not name host local\\x0Ahost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoginRefusal(c.run, c.host, c.user, c.database), c.refusal);
    }
    Settings none;
    // The vector is spelled out because assigning {} would clear the optional, and an unset rule
    // allows everybody.
    none.allow_users = std::vector<std::string>{};
    EXPECT_EQ(LoginRefusal(none, "localhost", "app_web", "shop"),
              "allow_users does not match user app_web")
        << "an empty list allows nobody";
}

// Space and backslash are escaped although they are printable. With the backslash written as \x5C,
// an escape in the output can't be mistaken for text the client sent.
TEST(RecordableWord, OnlyPrintableAsciiStaysAsItIs) {
    EXPECT_EQ(RecordableWord("shop_app-1"), "shop_app-1");
    // The explicit length keeps the NUL and the b behind it; built from the bare literal, the
    // string would end after the a.
    EXPECT_EQ(RecordableWord(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(RecordableWord("a\r\nb\x7f\\\xff"), "a\\x0D\\x0Ab\\x7F\\x5C\\xFF");
    EXPECT_EQ(RecordableWord("a b\tc"), "a\\x20b\\x09c");
}

}  // namespace
}  // namespace dbferry::gateway
