// The accounts a gateway login may reach: only those whose every method checks a password, read
// from the database server's SHOW CREATE USER line.
#include <gtest/gtest.h>

#include "auth_methods.h"

namespace dbferry::gateway {
namespace {

TEST(AuthMethods, OnlyAccountsThatCheckAPasswordPass) {
    const struct {
        const char *line;
        bool passes;
    } cases[] = {
        {"CREATE USER `u`@`localhost` IDENTIFIED BY PASSWORD '*2B60229'", true},
        {"CREATE USER `u`@`localhost`", true},
        {"CREATE USER `u`@`%` IDENTIFIED VIA mysql_native_password USING '*2B6' REQUIRE SSL", true},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA ed25519 USING 'nWPZ' OR "
         "mysql_native_password USING '*2B6'",
         true},
        {"CREATE USER 'u'@'localhost' IDENTIFIED WITH 'caching_sha2_password' AS '$A$005$x' "
         "REQUIRE NONE PASSWORD EXPIRE DEFAULT ACCOUNT UNLOCK",
         true},
        {"CREATE USER `u`@`localhost` IDENTIFIED BY PASSWORD '*2B6' WITH MAX_QUERIES_PER_HOUR 9",
         true},
        // Socket credentials, alone or anywhere in a chain.
        {"CREATE USER `root`@`localhost` IDENTIFIED VIA unix_socket", false},
        {"CREATE USER `root`@`localhost` IDENTIFIED VIA unix_socket OR mysql_native_password "
         "USING '*79D0CF9'",
         false},
        {"CREATE USER `root`@`localhost` IDENTIFIED VIA mysql_native_password USING '*79D' OR "
         "unix_socket",
         false},
        {"CREATE USER 'u'@'localhost' IDENTIFIED WITH 'auth_socket'", false},
        // Other methods that do not check the client's password here.
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA gssapi", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA pam USING 'mariadb'", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA named_pipe", false},
        // Names that only look like clauses, and lines that cannot be read.
        {"CREATE USER `x IDENTIFIED BY PASSWORD`@`localhost` IDENTIFIED VIA unix_socket", false},
        {"CREATE USER `u`@`h IDENTIFIED BY y` IDENTIFIED VIA unix_socket", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA mysql_native_password USING '*2B6", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED SOMEHOW", false},
        {"CREATE USER `u`@`localhost` IDENTIFIED VIA mysql_native_password OR", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(OnlyPasswordMethods(c.line), c.passes);
    }
}

}  // namespace
}  // namespace dbferry::gateway
