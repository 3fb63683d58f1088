// The client's reading of the wire: how the gateway cuts and classifies requests, which texts
// can be sent, the decoding of statement replies, and finding and decoding rows.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire.h"

namespace dbferry::client::detail {
namespace {

using ::testing::ElementsAre;
using namespace std::string_view_literals;

// Words are numbered from 1. Number 0, and a number past the last word, give an empty word and no
// error. A tab is part of a word, so "SELECT\t1" is a single one.
TEST(RequestWords, OnlyBlanksSeparateAndRunsCountOnce) {
    struct Case {
        std::string_view text;
        int n;
        std::string_view word;
    };
    const Case cases[] = {
        {"  DROP  DATABASE x", 1, "DROP"},
        {"  DROP  DATABASE x", 2, "DATABASE"},
        {"  DROP  DATABASE x", 3, "x"},
        {"  DROP  DATABASE x", 4, ""},
        {"SELECT\t1", 1, "SELECT\t1"},
        {"", 1, ""},
        {"   ", 1, ""},
        {"a b", 0, ""},
    };
    for (const Case &k : cases)
        EXPECT_EQ(request_word(k.text, k.n), k.word) << k.text << " #" << k.n;
}

// The first word is compared whole and without regard to case. "SELECT\t1" is therefore `other`,
// since its first word includes the tab, and so is a WITH statement, although it returns rows.
TEST(RequestWords, ClassifiedAsTheGatewayDispatchesThem) {
    struct Case {
        std::string_view text;
        RequestKind kind;
    };
    const Case cases[] = {
        {"SELECT 1", RequestKind::query},
        {"  select 1", RequestKind::query},
        {"ShOw TABLES", RequestKind::query},
        {"SELECT\t1", RequestKind::other},
        {"SELECTX 1", RequestKind::other},
        {"WITH x AS (SELECT 1) SELECT * FROM x", RequestKind::other},
        {"connectdb h u p d", RequestKind::login},
        {"DISCONNECTDB now", RequestKind::logout},
        {"INSERT INTO t VALUES (1)", RequestKind::other},
        {"", RequestKind::other},
    };
    for (const Case &k : cases)
        EXPECT_EQ(classify(k.text), k.kind) << k.text;
    // The public is_query() must agree with classify(), also when blanks come before the word.
    EXPECT_TRUE(client::is_query(" SHOW DATABASES"));
    EXPECT_FALSE(client::is_query("DELETE FROM t"));
}

TEST(RequestChecks, RefuseWhatTheGatewayCannotReadOrWouldDropTheConnectionFor) {
    // These two lengths lie on either side of the limit for a word: 90 bytes pass and 91 are
    // refused, in the first word and in the second word of DROP or LOAD.
    const std::string w90(90, 'w'), w91(91, 'w');
    struct Case {
        std::string text;
        bool sendable;
    };
    // The last two entries test the limit for the whole text. "INSERT INTO " has 12 bytes, so 4998
    // - 12 more make 4998, which can be sent, and one more makes 4999, which cannot. CR LF inside
    // a text is refused while a lone LF passes. The explicit length 8 keeps the NUL in its string.
    const Case cases[] = {
        {"INSERT INTO t VALUES (1)", true},
        {w90 + " x", true},
        {w91 + " x", false},
        {"DROP " + w90, true},
        {"drop " + w91, false},
        {"LOAD " + w91, false},
        // Only a statement's second word is examined by the gateway.
        {"SELECT " + w91, true},
        {"FROB " + w91, true},
        {"INSERT INTO t VALUES ('a\r\nb')", false},
        {"INSERT INTO t VALUES ('a\nb')", true},
        {std::string("INSERT \0", 8), false},
        {"INSERT INTO " + std::string(4998 - 12, 'v'), true},
        {"INSERT INTO " + std::string(4998 - 11, 'v'), false},
    };
    for (const Case &k : cases) {
        // check_request() returns the error or nothing, so an empty optional means the text can be
        // sent.
        const auto error = check_request(k.text, "statement");
        EXPECT_EQ(!error.has_value(), k.sendable) << k.text.substr(0, 30);
        if (error) {
            EXPECT_EQ(error->code, Errc::invalid_request);
        }
    }
}

TEST(RequestChecks, LoginWordsNeverShowTheirValue) {
    // The sv suffix keeps the NUL inside the last word; from a plain literal the view would end
    // before it. A lone LF is refused here, though a statement may hold one.
    for (std::string_view word : {""sv, "two words"sv, "cr\r"sv, "lf\n"sv, "nul\0x"sv}) {
        const auto error = check_login_word(word, "password");
        ASSERT_TRUE(error) << word;
        EXPECT_EQ(error->code, Errc::invalid_request);
        // The word may be a password, so the message must not repeat it. The empty word is left
        // out because find() reports it at position 0 of every string.
        if (!word.empty()) {
            EXPECT_EQ(error->message.find(word), std::string::npos);
        }
    }
    EXPECT_TRUE(check_login_word(std::string(91, 'p'), "password"));
    EXPECT_FALSE(check_login_word(std::string(90, 'p'), "password"));
    EXPECT_FALSE(check_login_word("S3cret!#%", "password"));
}

TEST(ExecuteReplies, DecodeIntoCountOrTypedRefusal) {
    // `error` decides which half counts: Errc{} stands for a statement that ran. In that case an
    // empty `count` is a valid result too, the bare EXECUTE_OK that tells no number.
    struct Case {
        std::string_view reply;
        std::optional<std::int64_t> count;  // when it ran
        Errc error;                         // when it did not
    };
    // The number must fill the rest of the reply: a minus sign is read, but a plus sign, trailing
    // text or nothing after the comma is a violation. The words themselves must match in case.
    const Case cases[] = {
        {"EXECUTE_OK,3", 3, {}},
        {"EXECUTE_OK,0", 0, {}},
        {"EXECUTE_OK,-1", -1, {}},
        {"EXECUTE_OK,2147483647", 2147483647, {}},
        {"EXECUTE_OK", std::nullopt, {}},
        {"EXECUTE_NO", std::nullopt, Errc::statement_refused},
        {"Cannot drop database", std::nullopt, Errc::drop_refused},
        {"WRONG_OPERATOR", std::nullopt, Errc::unknown_operator},
        {"EXECUTE_OK,", std::nullopt, Errc::protocol_violation},
        {"EXECUTE_OK,+3", std::nullopt, Errc::protocol_violation},
        {"EXECUTE_OK,3x", std::nullopt, Errc::protocol_violation},
        {"EXECUTE_OK3", std::nullopt, Errc::protocol_violation},
        {"execute_ok,3", std::nullopt, Errc::protocol_violation},
        {"", std::nullopt, Errc::protocol_violation},
    };
    for (const Case &k : cases) {
        const auto r = decode_execute_reply(k.reply);
        if (k.error == Errc{}) {
            ASSERT_TRUE(r) << k.reply;
            EXPECT_EQ(r->affected_rows, k.count) << k.reply;
        } else {
            ASSERT_FALSE(r) << k.reply;
            EXPECT_EQ(r.error().code, k.error) << k.reply;
        }
    }
}

TEST(RowEnds, TheFirstPairEndsTheRowWithOrWithoutAFieldEndBeforeIt) {
    struct Case {
        std::string_view bytes;
        std::size_t end;
    };
    constexpr auto npos = std::string_view::npos;
    // A row ends at the first 0x06 directly followed by 0x05, and the result is the index of the
    // 0x06. In 06 06 05 the first byte has no partner, so the search must go on with the second
    // and find 1. A lone 0x06 at the end gives npos, as its partner may still arrive.
    const Case cases[] = {
        {"1\x03x\x03\x06\x05", 4},
        {"1\x03x\x06\x05", 3},  // the last field without its field end
        {"\x06\x05", 0},
        {"a\x06\x05\x03\x06\x05", 1},  // a value holding 0x06 0x05 ends its row there
        {"\x05\x06\x05", 1},
        {"\x06\x06\x05", 1},
        {"1\x03x\x03\x06", npos},
        {"1\x03x\x05\x06", npos},
        {"1\x03x", npos},
        {"", npos},
    };
    for (const Case &k : cases) {
        std::size_t from = 0;
        EXPECT_EQ(find_row_end(k.bytes, from), k.end) << printable(k.bytes);
    }
}

TEST(RowEnds, APairSplitAcrossArrivalsIsFound) {
    // With and without the field end before the row end, and with a 0x06 that is no row end.
    struct Case {
        std::string_view row;
        std::size_t end;
    };
    // The literals are split because a hex escape takes in all hex digits that follow: "\x03abc"
    // would be read as one escape, not as 0x03 and three letters.
    const Case cases[] = {
        {"12\x03"
         "abc\x03\x06\x05",
         7},
        {"12\x03"
         "a\x06"
         "c\x06\x05",
         6},
    };
    for (const Case &k : cases) {
        // Each possible cut is tried, from nothing received to the whole row. With the first row
        // cut at 8, the part ends in the 0x06 at index 7. The first call finds no end, and the
        // second must still look at index 7 again.
        for (std::size_t cut = 0; cut <= k.row.size(); ++cut) {
            std::size_t from = 0;
            std::size_t end = find_row_end(k.row.substr(0, cut), from);
            // The second call goes on with the same `from`, as a reader does when more bytes
            // arrive. A position moved past a trailing 0x06 would miss a pair that the cut had
            // split.
            if (end == std::string_view::npos)
                end = find_row_end(k.row, from);
            EXPECT_EQ(end, k.end) << printable(k.row) << " cut at " << cut;
        }
    }
}

TEST(Rows, DecodeFromTheirWireForm) {
    struct Case {
        std::string_view bytes;  // a row less its row end
        bool ok;
        std::vector<std::string> fields;
    };
    // A field end closes a field, so 0x03 alone is one empty field and no bytes at all are a row
    // without fields. "1\x03x" and "1\x03x\x03" would both give 1 and x.
    const Case cases[] = {
        {"1\x03x\x03\x03", true, {"1", "x", ""}},
        {"\x03", true, {""}},
        {"", true, {}},
        // The bytes after the last field end form the last field.
        {"1\x03x", true, {"1", "x"}},
        {"1\x03\x03x", true, {"1", "", "x"}},
        {"x", true, {"x"}},
        {"\x06", true, {"\x06"}},
        {"a\x05\x06\x03", true, {"a\x05\x06"}},
        // No row holds its own row end.
        {"1\x03\x06\x05\x03", false, {}},
        {"1\x03x\x06\x05", false, {}},
    };
    // One row is used for all cases and starts with other fields, so leftovers would show. A
    // refused input must leave it empty, as the last two cases expect.
    Row row{"left", "over"};
    for (const Case &k : cases) {
        EXPECT_EQ(row.assign_wire(k.bytes), k.ok) << printable(k.bytes);
        EXPECT_EQ(row.to_strings(), k.fields) << printable(k.bytes);
    }
    const Row built{"a", "", "bc"};
    EXPECT_EQ(built.size(), 3u);
    EXPECT_EQ(built[2], "bc");
}

TEST(Rows, NullIsAFieldOfItsOwnApartFromTheEmptyValue) {
    Row row;
    row.push_back("a");
    row.push_back(std::nullopt);
    row.push_back("");
    // A field set through push_back may hold a NUL or the wire's own field end 0x03. It comes back
    // whole, so the row cannot be storing its fields by separators.
    row.push_back(std::string_view("\0\x03", 2));
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row.value(0), std::optional<std::string_view>("a"));
    EXPECT_EQ(row.value(1), std::nullopt);
    // Through operator[] a NULL and an empty value look the same; code that must tell them apart
    // has to use value() or is_null().
    EXPECT_EQ(row[1], "") << "operator[] shows NULL as empty";
    EXPECT_EQ(row.value(2), std::optional<std::string_view>(""));
    EXPECT_EQ(row.value(3), std::optional<std::string_view>(std::string_view("\0\x03", 2)));
    EXPECT_FALSE(row.is_null(2));
    // The former row had a NULL at index 1. After clear() new fields start at index 0 again, and
    // an old mark must not stick to them.
    row.clear();
    row.push_back("b");
    EXPECT_EQ(row.size(), 1u);
    EXPECT_FALSE(row.is_null(0)) << "clear() forgets the NULLs";
    ASSERT_TRUE(row.assign_wire("1\x03\x03"));
    EXPECT_EQ(row.value(1), std::optional<std::string_view>("")) << "the stock rows have no NULL";
}

TEST(BatchReplies, TheOfferAndTheCountsDecodeOrAreRefused) {
    const struct {
        std::string_view reply;
        std::optional<std::size_t> rows;
    } offers[] = {
        {"FEATURES_ON BATCHES:1000", 1000},
        {"FEATURES_ON  X BATCHES:7", 7},
        {"FEATURES_ON", 0},
        {"WRONG_OPERATOR", 0},
        {"FEATURES_ON BATCHES:0", 0},
        {"FEATURES_ON BATCHES:x", 0},
        {"EXECUTE_NO", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : offers)
        EXPECT_EQ(detail::batches_offered(c.reply), c.rows) << c.reply;
    EXPECT_EQ(detail::count_after("ROWS 12", "ROWS "), 12u);
    // The prefix must match and the rest must be digits up to the end: no digits, a trailing blank
    // or a sign give no value.
    EXPECT_EQ(detail::count_after("ROWS ", "ROWS "), std::nullopt);
    EXPECT_EQ(detail::count_after("ROWS 1 ", "ROWS "), std::nullopt);
    EXPECT_EQ(detail::count_after("ROWS -1", "ROWS "), std::nullopt);
    EXPECT_EQ(detail::count_after("COLUMNS 3", "ROWS "), std::nullopt);
    // The four bytes are read with the highest first, so 00 01 02 03 give 0x010203. The view needs
    // its explicit length because the first byte is a NUL. Four 0xff bytes are no length but the
    // mark for NULL.
    EXPECT_EQ(detail::length_at(std::string_view("\x00\x01\x02\x03", 4)), 0x010203u);
    EXPECT_EQ(detail::length_at("\xff\xff\xff\xff"), detail::kNullLength);
}

TEST(DetailsReplies, TheOfferAndTheDetailLinesDecodeOrAreRefused) {
    EXPECT_TRUE(detail::details_offered("FEATURES_ON BATCHES:1000 DETAILS"));
    EXPECT_TRUE(detail::details_offered("FEATURES_ON DETAILS"));
    EXPECT_FALSE(detail::details_offered("FEATURES_ON BATCHES:1000"));
    // The feature's name is matched with its case, unlike the first word of a request.
    EXPECT_FALSE(detail::details_offered("FEATURES_ON details"));
    EXPECT_FALSE(detail::details_offered("WRONG_OPERATOR"));

    // The line must be the word, an unsigned number and an SQLSTATE of five characters, with
    // nothing after it. "42S0" is one character short, and a sign before the number is refused.
    const struct {
        std::string_view line;
        bool good;
        unsigned code;
        const char *sqlstate;
    } errors[] = {
        {"ERROR_DETAILS 1146 42S02", true, 1146, "42S02"},
        {"ERROR_DETAILS 0 HY000", true, 0, "HY000"},
        {"ERROR_DETAILS 1146 42S0", false, 0, ""},
        {"ERROR_DETAILS 1146", false, 0, ""},
        {"ERROR_DETAILS -1 HY000", false, 0, ""},
        {"ERROR_DETAILS +1 HY000", false, 0, ""},
        {"ERROR_DETAILS 1 HY000 x", false, 0, ""},
        {"OK_DETAILS 1 0 0", false, 0, ""},
    };
    for (const auto &c : errors) {
        // A fresh error for each line, so that the expected 0 and empty text show that a refused
        // line leaves both fields untouched.
        client::Error e{client::Errc::query_failed, "m"};
        EXPECT_EQ(detail::decode_error_details(c.line, e), c.good) << c.line;
        EXPECT_EQ(e.db_code, c.code) << c.line;
        EXPECT_EQ(e.sqlstate, c.sqlstate) << c.line;
    }

    const struct {
        std::string_view line;
        std::optional<std::int64_t> affected;
        std::optional<std::uint64_t> insert_id;
        std::optional<std::uint64_t> warnings;
    } oks[] = {
        {"OK_DETAILS 2 7 1", 2, 7, 1},
        {"OK_DETAILS -1 0 0", -1, 0, 0},
        {"OK_DETAILS 0 18446744073709551615 0", 0, 18446744073709551615u, 0},
        {"OK_DETAILS -2 0 0", std::nullopt, std::nullopt, std::nullopt},
        {"OK_DETAILS 1 0", std::nullopt, std::nullopt, std::nullopt},
        {"OK_DETAILS 1 0 0 0", std::nullopt, std::nullopt, std::nullopt},
        {"OK_DETAILS 1 x 0", std::nullopt, std::nullopt, std::nullopt},
        {"EXECUTE_OK", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : oks) {
        client::ExecuteResult r;
        // A case with an expected count is one that must decode, so `affected` also serves as the
        // expected success.
        EXPECT_EQ(detail::decode_ok_details(c.line, r), c.affected.has_value()) << c.line;
        // A refused line must leave the result wholly unset. In "OK_DETAILS 1 x 0" the first
        // number is good, yet it must not appear once the second one fails.
        EXPECT_EQ(r.affected_rows, c.affected) << c.line;
        EXPECT_EQ(r.insert_id, c.insert_id) << c.line;
        EXPECT_EQ(r.warnings, c.warnings) << c.line;
    }
}

TEST(Printable, ShowsControlBytesAndCutsLongReplies) {
    // Control bytes become \x and two lower-case hex digits: 0x03 turns into \x03 and CR into
    // \x0d, inside double quotes.
    EXPECT_EQ(printable("OK\x03\r"), "\"OK\\x03\\x0d\"");
    std::string cut = "\"";
    // Of the 70 letters 60 are shown. The dots stand after the closing quote, so they cannot be
    // taken for part of the reply.
    cut.append(60, 'a').append("\"...");
    EXPECT_EQ(printable(std::string(70, 'a')), cut);
}

}  // namespace
}  // namespace dbferry::client::detail
