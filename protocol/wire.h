// The wire's grammar, the one home of every byte the gateway and its clients exchange: the
// request and reply words, the line, field and row ends, the limits, how a request is cut into
// words and compared, the row framing of the stock dialogue and the frames of the batched one.
//
// Header-only and dependency-free, so that the gateway, the client library, the checker and the
// benchmarks all include it without linking anything; the Python driver keeps its own copy of
// these rules and is held to them by the shared cases in protocol/wire_cases.txt.
#ifndef DBFERRY_PROTOCOL_WIRE_H
#define DBFERRY_PROTOCOL_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbferry::protocol {

// ---- Framing -----------------------------------------------------------------------------------

// Every request and reply line ends with CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";
// The stock dialogue's row: each value followed by the field end, the row closed by the row end.
inline constexpr char kFieldEnd = '\x03';
inline constexpr std::string_view kRowEnd = "\x06\x05";
// The gateway reads at most this many bytes of one request line, the line end included.
inline constexpr std::size_t kRequestLimit = 5000;
// The gateway ends the connection, unanswered, on a longer word where it examines one.
inline constexpr std::size_t kWordLimit = 90;
// Words of a request are separated by runs of this byte and of nothing else (a tab is part of
// a word).
inline constexpr char kWordSeparator = ' ';

// ---- Requests and the client's answers ----------------------------------------------------------

inline constexpr std::string_view kConnect = "CONNECTDB";
inline constexpr std::string_view kDisconnect = "DISCONNECTDB";
inline constexpr std::string_view kSelect = "SELECT";
inline constexpr std::string_view kShow = "SHOW";
// The stock result dialogue.
inline constexpr std::string_view kReady = "READY";
inline constexpr std::string_view kWait = "WAIT";
inline constexpr std::string_view kRowOk = "OK";
inline constexpr std::string_view kEndOk = "OK_END";
// Any other answer stops a result; this is the one our clients send.
inline constexpr std::string_view kStop = "STOP";

// The statement first words of each build, in the order the gateway tests them.
inline constexpr const char *kFullStatementKeywords[] = {
    "CREATE", "ALTER", "DROP",   "INSERT",   "UPDATE", "DELETE", "SET",
    "LOCK",   "BEGIN", "COMMIT", "ROLLBACK", "GRANT",  "LOAD",
};
inline constexpr const char *kShortStatementKeywords[] = {
    "CREATE", "ALTER", "DROP", "INSERT", "UPDATE", "DELETE", "LOAD",
};

// ---- Replies ------------------------------------------------------------------------------------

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

// ---- Features and the batched dialogue ----------------------------------------------------------

// The request that asks for features (compared like any first word), the feature words after it
// (in any case), and the reply.
inline constexpr std::string_view kFeatures = "DBFERRY-FEATURES";
inline constexpr std::string_view kBatchesFeature = "BATCHES";
inline constexpr std::string_view kDetailsFeature = "DETAILS";
inline constexpr std::string_view kFeaturesOn = "FEATURES_ON";
// "BATCHES:N" in the reply: N the most rows of one batch.
inline constexpr std::string_view kBatchesOffered = "BATCHES:";
// The client's answer after NEXT: "MORE k" (exactly one blank, k decimal).
inline constexpr std::string_view kMore = "MORE ";
inline constexpr std::string_view kColumns = "COLUMNS ";
inline constexpr std::string_view kRows = "ROWS ";
inline constexpr std::string_view kNext = "NEXT";
// A frame is a 4-byte length, most significant byte first, then that many bytes; this length
// stands for NULL and is followed by no bytes.
inline constexpr std::uint32_t kNullLength = 0xffffffff;
inline constexpr std::size_t kLengthBytes = 4;
// With DETAILS: the line after every failure reply, "ERROR_DETAILS <code> <sqlstate>", then
// the message as a framed text; and the line after every EXECUTE_OK, "OK_DETAILS <affected
// rows> <insert id> <warnings>".
inline constexpr std::string_view kErrorDetails = "ERROR_DETAILS";
inline constexpr std::string_view kOkDetails = "OK_DETAILS";

// ---- Words and case -----------------------------------------------------------------------------

// ASCII upper-casing: keywords are ASCII, and a byte above 127 never upper-cases to an ASCII
// letter, so no locale takes part.
constexpr char upper_ascii(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `word` upper-cased equals `upper` (which is upper-case already).
//   equals_upper("select", "SELECT") == true;  equals_upper("SELECT\t", "SELECT") == false
constexpr bool equals_upper(std::string_view word, std::string_view upper) noexcept {
    if (word.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper_ascii(word[i]) != upper[i])
            return false;
    return true;
}

// Word n (1-based) of a request: runs of blanks separate words, nothing else does; a word the
// text does not have is empty.
//   request_word("  DROP  DATABASE x", 2) == "DATABASE"
constexpr std::string_view request_word(std::string_view text, int n) noexcept {
    std::size_t pos = 0;
    for (int i = 1;; ++i) {
        pos = text.find_first_not_of(kWordSeparator, pos);
        if (pos == std::string_view::npos)
            return {};
        std::size_t end = text.find(kWordSeparator, pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (i == n)
            return text.substr(pos, end - pos);
        pos = end;
    }
}

// ---- Rows and frames ----------------------------------------------------------------------------

// Finds the end of a stock row in the bytes received so far, scanning from `from` (bytes before
// it were scanned already). A row ends at its first 06 05, whether a field end 03 comes before
// it or not. Returns the offset of the row end, or npos; `from` is moved on for the next call
// (a pair may straddle what has arrived and what is still to come).
constexpr std::size_t find_row_end(std::string_view bytes, std::size_t &from) noexcept {
    const std::size_t p = bytes.find(kRowEnd, from);
    if (p == std::string_view::npos)
        from = bytes.empty() ? 0 : bytes.size() - 1;
    return p;
}

// Appends one value of a stock row: its bytes and the field end.
inline void append_field(std::string &row, std::string_view value) {
    row.append(value);
    row.push_back(kFieldEnd);
}

// Appends n as a frame's 4-byte length, most significant byte first.
inline void append_length(std::string &out, std::uint32_t n) {
    const char bytes[kLengthBytes] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                      static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(bytes, sizeof bytes);
}

// Appends a framed text: its length, then its bytes.
inline void append_framed(std::string &out, std::string_view bytes) {
    append_length(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// The frame length in the first 4 bytes of `four` (fewer bytes count as what they hold).
constexpr std::uint32_t length_at(std::string_view four) noexcept {
    std::uint32_t n = 0;
    for (const char c : four.substr(0, kLengthBytes))
        n = n << 8 | static_cast<unsigned char>(c);
    return n;
}

}  // namespace dbferry::protocol

#endif
