// The gateway's wire protocol as the client sees it: request words, request checks, reply
// decoding and the search for a row's end.
#include "wire.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace dbferry::client::detail {

namespace {

// Tells check_request whether the second word has to be measured too. The loop tries each word of
// kFullStatementKeywords and stops at the first match.
bool is_statement_keyword(std::string_view word) noexcept {
    // Every build's statements are among the longest table's words.
    for (const char *keyword : protocol::kFullStatementKeywords)
        if (protocol::equals_upper(word, keyword))
            return true;
    return false;
}

}  // namespace

// Looks at the first word only, so the rest of the text has no say in the kind. A first word that
// matches none of the four tried here gives `other`, which is an answer and not an error.
RequestKind classify(std::string_view text) noexcept {
    const std::string_view first = request_word(text, 1);
    if (protocol::equals_upper(first, kConnect))
        return RequestKind::login;
    if (protocol::equals_upper(first, protocol::kSelect) ||
        protocol::equals_upper(first, protocol::kShow))
        return RequestKind::query;
    if (protocol::equals_upper(first, kDisconnect))
        return RequestKind::logout;
    return RequestKind::other;
}

// Returns nullopt when the text may be sent, otherwise the first rule it breaks, in the order
// tested here. `what` only names the text in the message.
std::optional<Error> check_request(std::string_view text, std::string_view what) {
    const std::string kind(what);
    if (text.find('\0') != std::string_view::npos)
        return Error{Errc::invalid_request, "the " + kind + " holds a NUL byte"};
    // Only the whole line end is refused; a CR or an LF standing alone passes.
    if (text.find(kLineEnd) != std::string_view::npos)
        return Error{Errc::invalid_request, "the " + kind + " holds a CR LF line end"};
    // The line end counts against the limit. With a limit of 100 and a line end of 2 bytes, a text
    // of 98 bytes passes and one of 99 is refused, and the message gives 98 as the most.
    if (text.size() + kLineEnd.size() > kRequestLimit) {
        return Error{Errc::invalid_request, "the " + kind + " is " + std::to_string(text.size()) +
                                                " bytes long; the gateway takes at most " +
                                                std::to_string(kRequestLimit - kLineEnd.size())};
    }
    if (request_word(text, 1).size() > kWordLimit) {
        return Error{Errc::invalid_request, "the first word of the " + kind + " is longer than " +
                                                std::to_string(kWordLimit) + " bytes"};
    }
    // The second word is limited only after a statement keyword; after other first words it may be
    // longer than kWordLimit.
    if (is_statement_keyword(request_word(text, 1)) && request_word(text, 2).size() > kWordLimit) {
        return Error{Errc::invalid_request, "the second word of the " + kind + " is longer than " +
                                                std::to_string(kWordLimit) + " bytes"};
    }
    return std::nullopt;
}

std::optional<Error> check_login_word(std::string_view word, std::string_view what) {
    const std::string name(what);
    if (word.empty())
        return Error{Errc::invalid_request, "the " + name + " is empty"};
    if (word.size() > kWordLimit) {
        return Error{Errc::invalid_request,
                     "the " + name + " is longer than " + std::to_string(kWordLimit) + " bytes"};
    }
    // The explicit length 4 keeps the NUL in the set; built from the literal alone, the view would
    // end before it and a NUL in the word would go unnoticed.
    if (word.find_first_of(std::string_view(" \r\n\0", 4)) != std::string_view::npos) {
        return Error{Errc::invalid_request,
                     "the " + name +
                         " holds a blank, CR, LF or NUL, which the login line cannot "
                         "carry"};
    }
    return std::nullopt;
}

// Takes the bare OK (a result without a count), OK with a comma and a count, or one of three known
// refusals. Whatever matches none of these ends as protocol_violation, with the reply quoted by
// printable().
Result<ExecuteResult> decode_execute_reply(std::string_view reply) {
    if (reply == kExecuteOk)
        return ExecuteResult{std::nullopt};
    if (reply.starts_with(kExecuteOk) && reply.size() > kExecuteOk.size() &&
        reply[kExecuteOk.size()] == ',') {
        const std::string_view digits = reply.substr(kExecuteOk.size() + 1);
        std::int64_t count = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // from_chars stops quietly at the first byte it cannot use, so `end` must be the end of
        // the text. After the comma, "12" gives 12, while "12x", an empty rest or a number too big
        // for 64 bits falls through to the protocol error below.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
            digits.front() != '+')
            return ExecuteResult{count};
    }
    if (reply == kExecuteNo)
        return Error{Errc::statement_refused, "the database refused the statement (EXECUTE_NO)"};
    if (reply == kDropRefused) {
        return Error{Errc::drop_refused,
                     "the gateway refuses to drop a database (Cannot drop database)"};
    }
    if (reply == kWrongOperator) {
        return Error{Errc::unknown_operator,
                     "the gateway does not know the statement's first word (WRONG_OPERATOR)"};
    }
    return Error{Errc::protocol_violation, "unexpected reply to a statement: " + printable(reply)};
}

// nullopt means only that the line is neither of these two failure lines.
std::optional<Error> result_failure(std::string_view line) {
    if (line == kErrorStore) {
        return Error{Errc::query_not_stored,
                     "the gateway could not read the whole result (ERROR STORE)"};
    }
    if (line == kErrorSelect)
        return Error{Errc::query_failed, "the database stopped the query (ERROR SELECT)"};
    return std::nullopt;
}

// The whole rest of the line must be one number that fits. With the prefix "N=", "N=50" gives 50,
// while "N=", "N=5x" and "N=-5" give nullopt.
std::optional<std::size_t> count_after(std::string_view line, std::string_view prefix) noexcept {
    if (!line.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = line.substr(prefix.size());
    std::size_t count = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return count;
}

// Keeps two answers apart: 0 when the gateway does not know the request or lists no usable batch
// word, nullopt when the reply is neither of the expected kinds.
std::optional<std::size_t> batches_offered(std::string_view reply) noexcept {
    if (reply == kWrongOperator)
        return 0;
    if (request_word(reply, 1) != kFeaturesOn)
        return std::nullopt;
    for (int i = 2;; ++i) {
        const std::string_view word = request_word(reply, i);
        if (word.empty())
            return 0;
        // A count of 0 or a malformed one does not end the search; a later word may still give the
        // size.
        if (const auto rows = count_after(word, protocol::kBatchesOffered); rows && *rows > 0)
            return rows;
    }
}

// The outer optional says whether the line is a batch line at all; the inner Result holds its row
// count or the reason it is refused.
std::optional<Result<std::size_t>> batch_rows(std::string_view line, std::size_t asked) {
    if (!line.starts_with(kRows))
        return std::nullopt;
    const std::optional<std::size_t> rows = count_after(line, kRows);
    if (!rows) {
        return Result<std::size_t>(
            Error{Errc::protocol_violation, "unexpected line in a result: " + printable(line)});
    }
    // With 100 asked, 1 to 100 rows pass, and 0 or 101 is a protocol error.
    if (*rows == 0 || *rows > asked) {
        return Result<std::size_t>(
            Error{Errc::protocol_violation, "the gateway sent a batch of " + std::to_string(*rows) +
                                                " rows for " + std::to_string(asked) + " asked"});
    }
    return Result<std::size_t>(*rows);
}

bool details_offered(std::string_view reply) noexcept {
    if (request_word(reply, 1) != kFeaturesOn)
        return false;
    for (int i = 2;; ++i) {
        const std::string_view word = request_word(reply, i);
        if (word.empty())
            return false;
        if (word == kDetailsFeature)
            return true;
    }
}

namespace {

// A decimal of digits only, whole, that fits T.
template <typename T>
std::optional<T> decimal(std::string_view digits) noexcept {
    T value{};
    // For a signed T a leading minus is read as well, which decode_ok_details needs for -1; for an
    // unsigned T it is refused.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        digits.front() == '+')
        return std::nullopt;
    return value;
}

}  // namespace

// The line must have exactly three words: the tag, the code and a state of five bytes. `error` is
// written only after every check has passed, so a false return leaves it as it was.
bool decode_error_details(std::string_view line, Error &error) {
    if (request_word(line, 1) != protocol::kErrorDetails || !request_word(line, 4).empty())
        return false;
    const auto code = decimal<unsigned>(request_word(line, 2));
    const std::string_view state = request_word(line, 3);
    if (!code || state.size() != 5)
        return false;
    error.db_code = *code;
    error.sqlstate = state;
    return true;
}

// Needs exactly four words, the tag and three numbers, and leaves `result` untouched on false.
bool decode_ok_details(std::string_view line, ExecuteResult &result) {
    if (request_word(line, 1) != protocol::kOkDetails || !request_word(line, 5).empty())
        return false;
    const auto affected = decimal<std::int64_t>(request_word(line, 2));
    const auto insert_id = decimal<std::uint64_t>(request_word(line, 3));
    const auto warnings = decimal<std::uint64_t>(request_word(line, 4));
    // -1 is the one negative count let through.
    if (!affected || !insert_id || !warnings || *affected < -1)
        return false;
    result.affected_rows = *affected;
    result.insert_id = *insert_id;
    result.warnings = *warnings;
    return true;
}

std::string printable(std::string_view bytes) {
    // Counts bytes of input, not of output: each may become four characters, so the text can grow
    // to 245 with its quotes and dots.
    constexpr std::size_t kShown = 60;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        // Where char is signed, a byte such as 0xe9 would be negative and the shift below would
        // index before kHex.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            // High half first: the byte 0x0a gives 0 and then 10, written as \x0a.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
    // The dots stand outside the closing quote, so they cannot be taken for bytes of the input.
    if (bytes.size() > kShown)
        out += "...";
    return out;
}

}  // namespace dbferry::client::detail

namespace dbferry::client {

// Judges the first word only; true does not mean that the text would pass check_request.
bool is_query(std::string_view text) noexcept {
    return detail::classify(text) == detail::RequestKind::query;
}

}  // namespace dbferry::client
