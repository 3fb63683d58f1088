// Statements: a request whose first word is one of the build's statement keywords.
#ifndef DBFERRY_SERVER_STATEMENTS_H
#define DBFERRY_SERVER_STATEMENTS_H

#include <cstdint>
#include <string>

#include "session.h"

namespace dbferry::gateway {

// Runs session.line() as a statement: "EXECUTE_OK" (with ",<affected rows>" when the build
// counts them) when it ran, "EXECUTE_NO" when the database refused it or no database is logged
// in, "Cannot drop database" (and the record "Want to drop Database.") for a database drop.
// A second word over 90 characters is recorded and ends with status 1, no reply. With
// every_result, each result after the first (a CALL gives one per result set of the
// procedure) is read and let go too, and a failure among them is answered "EXECUTE_NO".
// For a client with details, every failure is followed by its details and "EXECUTE_OK" by
// the affected rows, the insert id and the warnings (Session::ReplyFailure, ReplyExecuted).
Flow RunStatement(Session &session, bool every_result = false);

// The refusal of a request that would drop a database: the record "Want to drop Database."
// and "Cannot drop database" (with details: code 0, SQLSTATE 42000).
Flow RefuseDrop(Session &session);

// The reply to a statement that ran: the low 32 bits of the affected-row count read as a
// signed number, so the library's "no count" (all bits set) shows as -1.
//   ExecuteOkReply(3, true) == "EXECUTE_OK,3"; ExecuteOkReply(~0ull, true) == "EXECUTE_OK,-1"
std::string ExecuteOkReply(std::uint64_t affected_rows, bool with_count);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_STATEMENTS_H
