// Logging in to a database (CONNECTDB) and out of it (DISCONNECTDB).
#ifndef DBFERRY_SERVER_LOGIN_H
#define DBFERRY_SERVER_LOGIN_H

#include <string>
#include <string_view>

#include "session.h"

namespace dbferry::gateway {

// CONNECTDB host user password database: connects the session's database handle the build's
// way. "CONNECTDB_OK" goes on with the next request; "CONNECTDB_NO" closes the connection and
// ends with status 0. A word over 90 characters is recorded and ends with status 1, no reply.
// With failed-login blocking (max_login_failures), a client it holds is answered CONNECTDB_NO
// before any rule or the database sees the login, and every other refusal counts towards a
// block; the refusal that starts one records "Client ADDR blocked for N s after M failed
// logins".
Flow LogIn(Session &session);

// DISCONNECTDB: closes the database connection (if one is open), answers "DISCONNECTDB_OK",
// closes the client's connection and ends with status 0.
Flow LogOut(Session &session);

// The request text with the password (word 4) and the blanks in front of it left out, as the
// trace shows a CONNECTDB. "CONNECTDB h u secret db" -> "CONNECTDB h u db".
std::string WithoutPassword(std::string_view request);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LOGIN_H
