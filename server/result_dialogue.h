// The result-set dialogue of a query (first word SELECT or SHOW).
#ifndef DBFERRY_SERVER_RESULT_DIALOGUE_H
#define DBFERRY_SERVER_RESULT_DIALOGUE_H

#include "session.h"

namespace dbferry::gateway {

// Runs session.line() as a query and hands its rows to the client under the acknowledgement
// dialogue:
//   server BEGIN, client READY; per row: server STRING, client WAIT, server the row text,
//   client OK; then server END, client any line (OK_END expected).
// "ERROR SELECT" when the query failed (or no database is logged in), "ERROR STORE" when no
// result could be stored. A client answer other than the expected word ends the dialogue
// quietly: nothing more is sent and the next line is a request. The stored result is released
// whichever way the dialogue ends; only it and the current row are held.
Flow RunQuery(Session &session);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_RESULT_DIALOGUE_H
