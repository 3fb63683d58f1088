// The gateway's wire protocol as the client sees it: the words of the dialogue, how the gateway
// cuts and classifies a request, which texts can be sent, and the decoding of replies.
#ifndef DBFERRY_CLIENT_WIRE_H
#define DBFERRY_CLIENT_WIRE_H

#include <dbferry/client.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbferry::client::detail {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kFieldEnd = '\x03';
inline constexpr std::string_view kRowEnd = "\x06\x05";
// The gateway reads at most this many bytes per line, the line end included.
inline constexpr std::size_t kRequestLimit = 5000;
// The gateway drops the connection on a longer word where it examines one.
inline constexpr std::size_t kWordLimit = 90;
// No reply of the gateway comes near this; a longer line is no reply.
inline constexpr std::size_t kReplyLimit = 4096;

// Requests and answers the client sends.
inline constexpr std::string_view kConnect = "CONNECTDB";
inline constexpr std::string_view kDisconnect = "DISCONNECTDB";
inline constexpr std::string_view kReady = "READY";
inline constexpr std::string_view kWait = "WAIT";
inline constexpr std::string_view kRowOk = "OK";
// OK for a row and WAIT for the next, as one send of two lines (the send adds the last CR LF).
inline constexpr std::string_view kRowOkWait = "OK\r\nWAIT";
inline constexpr std::string_view kEndOk = "OK_END";
// Any answer other than the expected one stops a result dialogue; this is the one we send.
inline constexpr std::string_view kStop = "STOP";

// The batched result dialogue: the request that asks for it, the client's answers, and the
// gateway's replies.
inline constexpr std::string_view kAskFeatures = "DBFERRY-FEATURES";
inline constexpr std::string_view kBatchesFeature = "BATCHES";
inline constexpr std::string_view kDetailsFeature = "DETAILS";
inline constexpr std::string_view kMore = "MORE ";
inline constexpr std::string_view kFeaturesOn = "FEATURES_ON";
inline constexpr std::string_view kColumns = "COLUMNS ";
inline constexpr std::string_view kRows = "ROWS ";
inline constexpr std::string_view kNext = "NEXT";
// The length that stands for NULL in place of a value's length.
inline constexpr std::uint32_t kNullLength = 0xffffffff;

// Replies of the gateway.
inline constexpr std::string_view kConnectOk = "CONNECTDB_OK";
inline constexpr std::string_view kConnectNo = "CONNECTDB_NO";
inline constexpr std::string_view kExecuteOk = "EXECUTE_OK";
inline constexpr std::string_view kExecuteNo = "EXECUTE_NO";
inline constexpr std::string_view kDropRefused = "Cannot drop database";
inline constexpr std::string_view kWrongOperator = "WRONG_OPERATOR";
inline constexpr std::string_view kDisconnectOk = "DISCONNECTDB_OK";
inline constexpr std::string_view kErrorSelect = "ERROR SELECT";
inline constexpr std::string_view kErrorStore = "ERROR STORE";
inline constexpr std::string_view kBegin = "BEGIN";
inline constexpr std::string_view kString = "STRING";
inline constexpr std::string_view kEnd = "END";

// Word n (1-based) of a request as the gateway cuts it: runs of blanks separate, nothing else
// does; a word the text does not have is empty.
//   request_word("  DROP  DATABASE x", 2) == "DATABASE"
std::string_view request_word(std::string_view text, int n) noexcept;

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

// Finds the end of a row in the bytes received so far, scanning from `from` (bytes before it
// were scanned already). A row ends at the first 0x06 0x05, whether a field end 0x03 comes
// before it or not. Returns the offset of the row end, or npos; `from` is moved on for the next
// call.
std::size_t find_row_end(std::string_view bytes, std::size_t &from) noexcept;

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

// A 4-byte length, most significant byte first.
std::uint32_t length_at(std::string_view four) noexcept;

// A reply for people: quoted, with unprintable bytes as \xNN, cut after 60 bytes.
std::string printable(std::string_view bytes);

}  // namespace dbferry::client::detail

#endif
