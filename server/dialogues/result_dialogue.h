// The result-set dialogue of a query (first word SELECT or SHOW).
#ifndef DBFERRY_SERVER_RESULT_DIALOGUE_H
#define DBFERRY_SERVER_RESULT_DIALOGUE_H

#include <cstdint>

#include "session.h"

namespace dbferry::gateway {

// Runs session.line() as a query and hands its rows to the client under the acknowledgement
// dialogue:
//   server BEGIN, client READY; per row: server STRING, client WAIT, server the row text,
//   client OK; then server END, client any line (OK_END expected).
// "ERROR SELECT" when the query failed (or no database is logged in), "ERROR STORE" when no
// result could be stored. A client answer other than the expected word ends the dialogue
// quietly: nothing more is sent and the next line is a request. The result is released
// whichever way the dialogue ends; only it and the current row are held.
//
// The run-time settings shape it: with result_buffering "stream" the rows are read from the
// database one at a time (a row that cannot be read ends the dialogue with "ERROR STORE" in
// place of the next STRING or END); max_result_rows and max_result_bytes (the bytes of the rows
// on the wire) end the dialogue with END before the row that would pass them, recorded; with
// statement_timeout set, a query the database stopped at that limit is answered "ERROR SELECT".
Flow RunQuery(Session &session);

// The reply for a result that cannot be had, sent in place of BEGIN, or in place of the next
// STRING or END when a streamed row cannot be read: "ERROR SELECT" when the statement limit
// asked for by statement_timeout stopped the query (the database failed it), else "ERROR STORE".
Flow ReplyNoResult(Session &session);

// The setting whose limit (max_result_rows, max_result_bytes) a row of `size` bytes on the wire
// would pass, given the rows and bytes of the result sent before it; null when the row may go.
// Both result dialogues end a result with END before such a row.
const char *ResultLimitPassed(const Settings &run, std::uint64_t rows_sent,
                              std::uint64_t bytes_sent, std::uint64_t size);

// Runs session.line() as a query (result_buffering chooses a stored or a streamed result) and
// reads its first row into first_row (null when it has none). When the query has no result to
// offer, the reply that says so is sent and result is left null.
Flow OpenResult(Session &session, std::unique_ptr<QueryResult> &result,
                const char *const *&first_row);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_RESULT_DIALOGUE_H
