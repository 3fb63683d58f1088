// The refusal of a database drop: tells whether a statement would drop a whole database.
//
// This guards against accidents, not against intent: it is no access control. Where it
// matters, the gateway's database users are given no DROP privilege.
#ifndef DBFERRY_SERVER_DROP_GUARD_H
#define DBFERRY_SERVER_DROP_GUARD_H

#include <string_view>

namespace dbferry::gateway {

// true when the first two tokens of text, read as the database server's lexer reads them, are
// DROP and DATABASE or SCHEMA (any case). Between and before the tokens it passes over every
// kind of white space and the comments /* ... */, "-- " to the line end and # to the line end;
// an executable comment /*! ... */ (also /*M! ... */, with or without a version number) counts
// as its contents, since the server runs them.
//   WouldDropDatabase("drop  database shop") == true
//   WouldDropDatabase("DROP /* x */ SCHEMA shop") == true
//   WouldDropDatabase("DROP TABLE t") == false
bool WouldDropDatabase(std::string_view text);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DROP_GUARD_H
