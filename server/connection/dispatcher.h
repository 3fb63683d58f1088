// The dispatcher: chooses what a request means by its first word and runs it.
#ifndef DBFERRY_SERVER_DISPATCHER_H
#define DBFERRY_SERVER_DISPATCHER_H

#include "session.h"

namespace dbferry::gateway {

// Handles the request text in session.line(): cuts the first blank-separated word (more than
// 90 characters: the record "Too long 1-st word." and status 1), upper-cases it and tests it, in
// this order, against CONNECTDB, SELECT and SHOW, extra_query_words, the build's statement
// keywords, extra_statement_words, DISCONNECTDB, and, when result_batches or reply_details is
// on, DBFERRY-FEATURES; anything else is answered "WRONG_OPERATOR". A query takes the batched
// dialogue once the connection has asked for it. A query of extra_query_words that would drop
// a database is refused as a statement is; a statement of extra_statement_words has every
// result read (a CALL's).
Flow Dispatch(Session &session);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DISPATCHER_H
