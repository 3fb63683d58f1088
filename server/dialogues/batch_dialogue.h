// The batched result dialogue, which a client gets only when it asks for it and the setting
// result_batches is on: the request DBFERRY-FEATURES that turns it on for the connection, and
// the dialogue of its queries (a header with the column names and types, then rows in batches
// of length-framed values that keep every byte and tell NULL from the empty text).
//
//   client  DBFERRY-FEATURES BATCHES          server  FEATURES_ON BATCHES:1000
//   client  SELECT id, name FROM item         server  COLUMNS 2, the two column entries, NEXT
//   client  MORE 500                          server  ROWS 2, the two rows, END
//
// docs/protocol.md gives the byte layout and the state table.
#ifndef DBFERRY_SERVER_BATCH_DIALOGUE_H
#define DBFERRY_SERVER_BATCH_DIALOGUE_H

#include <string_view>

#include "session.h"

namespace dbferry::gateway {

// The first word of the request. The hyphen keeps it apart from every SQL keyword, so no build
// can ever take it for a statement.
inline constexpr const char *kFeaturesRequest = "DBFERRY-FEATURES";

// Answers the request in session.line() (its first word kFeaturesRequest): "FEATURES_ON", then
// " BATCHES:<most rows of a batch>" when the words after the first ask for BATCHES (any case)
// and result_batches is on: from now on the connection's queries take the batched dialogue;
// then " DETAILS" when they ask for DETAILS and reply_details is on: from now on every failure
// reply carries its details and every EXECUTE_OK the statement's counts (Session::ReplyFailure,
// ReplyExecuted). A request that does not ask for a feature turns it off again. The dispatcher
// calls this only when result_batches or reply_details is on.
Flow Negotiate(Session &session);

// Runs session.line() as a query under the batched dialogue. The errors are the stock
// dialogue's: "ERROR SELECT" when the query failed (or no database is logged in), "ERROR STORE"
// when no result could be had, or, in place of a later batch, when a streamed row could not be
// read. The run-time settings shape it as they shape the stock dialogue (result_buffering;
// max_result_rows, max_result_bytes counting the bytes of the values and their lengths;
// row_timeout). The next batch is read from the result while the one before
// is on its way to the client, before its MORE has come; a streamed result costs the gateway
// the batch being sent, the batch read ahead and one row.
Flow RunBatchedQuery(Session &session);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_BATCH_DIALOGUE_H
