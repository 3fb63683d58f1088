// The gateway's wire protocol as the client sees it: the words of the dialogue, how the gateway
// cuts and classifies a request, which texts can be sent, and the decoding of replies.
#ifndef DBFERRY_CLIENT_WIRE_H
#define DBFERRY_CLIENT_WIRE_H

#include <protocol/wire.h>
#include <dbferry/client.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbferry::client::detail {

// The wire's words and bytes, as protocol/wire.h spells them.
using protocol::kBegin;
using protocol::kColumns;
using protocol::kConnect;
using protocol::kConnectNo;
using protocol::kConnectOk;
using protocol::kDisconnect;
using protocol::kDisconnectOk;
using protocol::kDropRefused;
using protocol::kEnd;
using protocol::kEndOk;
using protocol::kErrorSelect;
using protocol::kErrorStore;
using protocol::kExecuteNo;
using protocol::kExecuteOk;
using protocol::kFeaturesOn;
using protocol::kFieldEnd;
using protocol::kLineEnd;
using protocol::kMore;
using protocol::kNext;
using protocol::kNullLength;
using protocol::kReady;
using protocol::kRequestLimit;
using protocol::kRowEnd;
using protocol::kRowOk;
using protocol::kRows;
using protocol::kStop;
using protocol::kString;
using protocol::kWait;
using protocol::kWordLimit;
using protocol::kWrongOperator;

// No reply of the gateway comes near this; a longer line is no reply.
inline constexpr std::size_t kReplyLimit = 4096;
// OK for a row and WAIT for the next, as one send of two lines (the send adds the last CR LF).
inline constexpr std::string_view kRowOkWait = "OK\r\nWAIT";
static_assert(kRowOkWait.substr(0, 2) == kRowOk && kRowOkWait.substr(4) == kWait);
// The request that asks for features, and the feature words.
using protocol::kBatchesFeature;
using protocol::kDetailsFeature;
inline constexpr std::string_view kAskFeatures = protocol::kFeatures;

using protocol::request_word;

// How the gateway dispatches a request, by its first word upper-cased. The keywords are ASCII,
// and a byte above 127 never upper-cases to an ASCII letter, so ASCII case mapping decides alike.
enum class RequestKind { login, query, logout, other };
RequestKind classify(std::string_view text) noexcept;

// Why `text` cannot be sent as one request line, or nullopt when it can. `what` names the text
// in the message ("statement", "query").
std::optional<Error> check_request(std::string_view text, std::string_view what);

// Why `word` cannot be a word of the login line, or nullopt when it can. The message names the
// word by `what` and never shows its value.
std::optional<Error> check_login_word(std::string_view word, std::string_view what);

// The reply to a statement: EXECUTE_OK with or without ",count", or the refusals.
Result<ExecuteResult> decode_execute_reply(std::string_view reply);

// The error of a failure reply that ends a result after some of its rows (a streamed result
// whose next row the gateway could not read, or that the database stopped at the gateway's
// statement_timeout), in either dialogue; nullopt for any other line. The connection stays
// ready for the next request after it.
//   result_failure("ERROR STORE")->code == Errc::query_not_stored
std::optional<Error> result_failure(std::string_view line);

using protocol::find_row_end;

// Whether the gateway's answer to kAskFeatures turns reply details on: "FEATURES_ON ... DETAILS".
//   details_offered("FEATURES_ON BATCHES:1000 DETAILS") == true
bool details_offered(std::string_view reply) noexcept;

// The line that follows a failure reply on a connection with details:
// "ERROR_DETAILS <code> <sqlstate>"; sets the error's db_code and sqlstate. false for any
// other line.
bool decode_error_details(std::string_view line, Error &error);

// The line that follows EXECUTE_OK on a connection with details:
// "OK_DETAILS <affected rows> <insert id> <warnings>"; sets the three counts of result. false
// for any other line.
bool decode_ok_details(std::string_view line, ExecuteResult &result);

// The most rows of a batch in the gateway's answer to kAskFeatures: N of "FEATURES_ON ...
// BATCHES:N ..."; 0 when the reply offers no batches (WRONG_OPERATOR, or FEATURES_ON without
// it); nullopt for a reply that is neither.
//   batches_offered("FEATURES_ON BATCHES:1000") == 1000;  batches_offered("WRONG_OPERATOR") == 0
std::optional<std::size_t> batches_offered(std::string_view reply) noexcept;

// The decimal count after `prefix` in a reply line such as "ROWS 12"; nullopt when the line is
// no such reply.
std::optional<std::size_t> count_after(std::string_view line, std::string_view prefix) noexcept;

using protocol::length_at;

// The row count of a batch from its first line "ROWS m": m when 1 <= m <= asked; a
// protocol_violation for a ROWS line with any other count (or none); nullopt when the line is
// no ROWS line (END, NEXT or a failure reply in its place).
//   batch_rows("ROWS 3", 1000) == 3;  batch_rows("ROWS 0", 1000) is an error;  batch_rows("END", 1)
//   == nullopt
std::optional<Result<std::size_t>> batch_rows(std::string_view line, std::size_t asked);

// A reply for people: quoted, with unprintable bytes as \xNN, cut after 60 bytes.
std::string printable(std::string_view bytes);

}  // namespace dbferry::client::detail

#endif
