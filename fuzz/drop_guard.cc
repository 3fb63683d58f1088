// Fuzz target: the drop guard against a small model written here from the rule it enforces.
//
// The rule: a statement is refused when, in some reading of it, a token DROP, or the tokens
// CREATE OR REPLACE, are directly followed by a token DATABASE or SCHEMA (any letter case).
// String literals ('...', "...", with backslash escapes and doubled quotes) and quoted
// identifiers (`...`) are tokens whose contents are never read; white space and plain comments (/* to the next */, "--" before white
// space, a control byte or the end, # to the line end) are gaps. An executable comment (/*! or
// /*M!, each with an optional version number) is read both ways, each one on its own, as the
// database server may run it or skip it by its version:
//  - run: its text is read as everywhere else, up to the "*/" that is no part of a literal or
//    comment in it;
//  - skipped: it is passed over as the server skips it, byte by byte to the first "*/", a plain
//    "/* ... */" inside it taken whole; quotes mean nothing there.
// A statement that nests executable comments more than 32 deep is refused.
// Every reading is also taken in each way a session can read literals: a client character set
// whose lead byte takes the next byte into one character (gbk: 81-FE then 40-7E, 80-FE; big5:
// A1-F9 then 40-7E, A1-FE; sjis: 81-9F, E0-FC then 40-7E, 80-FC) or none; "..." an identifier
// (ANSI_QUOTES) or a string; backslashes escapes or bytes (NO_BACKSLASH_ESCAPES); [...] an
// identifier, "]]" one "]" (MSSQL), or not. A backslash escapes the one byte after it.
//
// The model walks the readings as a search over (position, open executable comments, the last
// tokens as far as they begin a drop), once for each way of reading literals, visiting each
// state once. It is slow and plain on purpose: its job
// is to be obviously right.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "drop_guard.h"

namespace {

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

// A client character set: the lead bytes and the bytes that may follow one in a character.
struct Charset {
    unsigned char lead_low[2], lead_high[2];
    unsigned char trail_low[2], trail_high[2];
};
constexpr Charset kSingleByte = {{1, 1}, {0, 0}, {1, 1}, {0, 0}};
constexpr Charset kCharsets[] = {
    kSingleByte,
    {{0x81, 0x81}, {0xFE, 0xFE}, {0x40, 0x80}, {0x7E, 0xFE}},  // gbk
    {{0xA1, 0xA1}, {0xF9, 0xF9}, {0x40, 0xA1}, {0x7E, 0xFE}},  // big5
    {{0x81, 0xE0}, {0x9F, 0xFC}, {0x40, 0x80}, {0x7E, 0xFC}},  // sjis, cp932
};

bool InRanges(unsigned char c, const unsigned char (&low)[2], const unsigned char (&high)[2]) {
    return (c >= low[0] && c <= high[0]) || (c >= low[1] && c <= high[1]);
}

struct Reading {
    Charset charset;
    bool ansi_quotes;
    bool backslash_escapes;
    bool brackets;
};

// The length of the character at i: 2 for a lead byte and a byte that may follow it, else 1.
std::size_t CharLength(std::string_view text, std::size_t i, const Reading &reading) {
    if (i + 1 < text.size() &&
        InRanges(static_cast<unsigned char>(text[i]), reading.charset.lead_low,
                 reading.charset.lead_high) &&
        InRanges(static_cast<unsigned char>(text[i + 1]), reading.charset.trail_low,
                 reading.charset.trail_high)) {
        return 2;
    }
    return 1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsKeyword(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    return true;
}

std::size_t LineEnd(std::string_view text, std::size_t from) {
    const std::size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// Behind the first "*/" from `from`; the end of the text when there is none.
std::size_t PlainCommentEnd(std::string_view text, std::size_t from) {
    const std::size_t close = text.find("*/", from);
    return close == std::string_view::npos ? text.size() : close + 2;
}

// Behind an executable comment opened at `open`, skipped as the server skips it.
std::size_t SkippedCommentEnd(std::string_view text, std::size_t open) {
    std::size_t i = open + 2;
    while (i < text.size()) {
        if (text.substr(i).starts_with("/*")) {
            i = PlainCommentEnd(text, i + 2);
        } else if (text.substr(i).starts_with("*/")) {
            return i + 2;
        } else {
            ++i;
        }
    }
    return text.size();
}

// One past the closing quote (a doubled quote, and in a string a backslash escape where the
// reading has them, do not close); the end of the text when nothing closes.
std::size_t QuotedEnd(std::string_view text, std::size_t open, const Reading &reading) {
    const char quote = text[open] == '[' ? ']' : text[open];
    const bool string = text[open] == '\'' || (text[open] == '"' && !reading.ansi_quotes);
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (CharLength(text, i, reading) == 2) {
            i += 2;
        } else if (text[i] == '\\' && string && reading.backslash_escapes) {
            i += 2;
        } else if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote)
                i += 2;
            else
                return i + 1;
        } else {
            ++i;
        }
    }
    return text.size();
}

// The last tokens: how far they go toward DROP or CREATE OR REPLACE.
enum Lead { kNone, kDrop, kCreate, kCreateOr, kCreateOrReplace };

struct State {
    std::size_t at;
    std::size_t open;  // executable comments being run
    Lead lead;
    bool operator<(const State &other) const {
        return std::tie(at, open, lead) < std::tie(other.at, other.open, other.lead);
    }
};

Lead LeadAfter(Lead lead, std::string_view word) {
    if (IsKeyword(word, "DROP"))
        return kDrop;
    if (IsKeyword(word, "CREATE"))
        return kCreate;
    if (lead == kCreate && IsKeyword(word, "OR"))
        return kCreateOr;
    if (lead == kCreateOr && IsKeyword(word, "REPLACE"))
        return kCreateOrReplace;
    return kNone;
}

bool ModelRefusesIn(std::string_view text, const Reading &reading) {
    std::set<State> seen;
    std::vector<State> work{{0, 0, kNone}};
    const auto go = [&](State next) {
        if (seen.insert(next).second)
            work.push_back(next);
    };
    while (!work.empty()) {
        const State s = work.back();
        work.pop_back();
        if (s.at >= text.size())
            continue;
        const std::size_t i = s.at;
        const auto c = static_cast<unsigned char>(text[i]);
        const std::string_view rest = text.substr(i);
        if (IsSpace(c)) {
            go({i + 1, s.open, s.lead});
        } else if (s.open > 0 && rest.starts_with("*/")) {
            go({i + 2, s.open - 1, s.lead});
        } else if (c == '#' || (rest.starts_with("--") &&
                                (rest.size() == 2 || IsSpace(static_cast<unsigned char>(rest[2])) ||
                                 static_cast<unsigned char>(rest[2]) < 0x20 || rest[2] == 0x7F))) {
            go({LineEnd(text, i), s.open, s.lead});
        } else if (rest.starts_with("/*!") || rest.starts_with("/*M!")) {
            if (s.open == 32)
                return true;  // nested deeper than any statement needs
            std::size_t body = i + (rest[2] == 'M' ? 4 : 3);
            while (body < text.size() && IsDigit(text[body]))
                ++body;
            go({body, s.open + 1, s.lead});                    // run
            go({SkippedCommentEnd(text, i), s.open, s.lead});  // skipped
        } else if (rest.starts_with("/*")) {
            go({PlainCommentEnd(text, i + 2), s.open, s.lead});
        } else if (c == '\'' || c == '"' || c == '`' || (c == '[' && reading.brackets)) {
            go({QuotedEnd(text, i, reading), s.open, kNone});
        } else if (IsWordByte(c)) {
            std::size_t end = i;
            while (end < text.size() && (CharLength(text, end, reading) == 2 ||
                                         IsWordByte(static_cast<unsigned char>(text[end]))))
                end += CharLength(text, end, reading);
            const std::string_view word = text.substr(i, end - i);
            if ((s.lead == kDrop || s.lead == kCreateOrReplace) &&
                (IsKeyword(word, "DATABASE") || IsKeyword(word, "SCHEMA")))
                return true;
            go({end, s.open, LeadAfter(s.lead, word)});
        } else {
            go({i + 1, s.open, kNone});
        }
    }
    return false;
}

bool ModelRefuses(std::string_view text) {
    for (const Charset &charset : kCharsets) {
        for (const bool ansi_quotes : {false, true}) {
            for (const bool backslash_escapes : {false, true}) {
                for (const bool brackets : {false, true}) {
                    if (ModelRefusesIn(text, {charset, ansi_quotes, backslash_escapes, brackets}))
                        return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const bool model = ModelRefuses(text);
    const bool guard = dbferry::gateway::WouldDropDatabase(text);
    if (model != guard) {
        std::fprintf(stderr, "drop guard %s, the model %s: [%.*s]\n",
                     guard ? "refuses" : "lets pass", model ? "refuses" : "lets pass",
                     static_cast<int>(size), text.data());
        std::abort();
    }
    return 0;
}
