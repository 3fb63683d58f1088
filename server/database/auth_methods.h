// Which ways of authentication a database login through the gateway may use: only those in which
// the database server checks the password the client gave, never one that takes the gateway's
// own identity (socket credentials, Kerberos tickets) in its place.
#ifndef DBFERRY_SERVER_AUTH_METHODS_H
#define DBFERRY_SERVER_AUTH_METHODS_H

#include <string_view>

namespace dbferry::gateway {

// The client library's plugins that a login may run, for its restricted-authentication option:
// each proves that the client knows the password. Left out are the plugins that send nothing of
// the password (Kerberos) and those that send it as it is (clear text, the PAM dialogue).
inline constexpr const char *kPasswordClientPlugins =
    "mysql_native_password,client_ed25519,parsec,caching_sha2_password,sha256_password";

// true when the account that `create_user` describes (the one line the database server answers
// to SHOW CREATE USER) authenticates only by methods that check a password:
// mysql_native_password (also when the line names no method, an account without a password),
// ed25519, parsec, caching_sha2_password, sha256_password. Every other method, above all
// unix_socket, which lets in whoever runs as the account's name on the server's machine, and
// every line that cannot be read, gives false.
//   OnlyPasswordMethods("CREATE USER `u`@`localhost` IDENTIFIED BY PASSWORD '*A1'") == true
//   OnlyPasswordMethods("CREATE USER `root`@`localhost` IDENTIFIED VIA unix_socket OR "
//                       "mysql_native_password USING '*A1'") == false
bool OnlyPasswordMethods(std::string_view create_user);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_AUTH_METHODS_H
