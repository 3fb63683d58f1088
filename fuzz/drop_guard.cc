// Fuzz target: the drop guard against a small model written here from the rule it enforces.
//
// The rule: a statement is refused when, in some reading of it, a token DROP is directly
// followed by a token DATABASE or SCHEMA (any letter case). String literals ('...', "...",
// with backslash escapes and doubled quotes) and quoted identifiers (`...`) are tokens whose
// contents are never read; white space and plain comments (/* to the next */, "--" before white
// space, a control byte or the end, # to the line end) are gaps. An executable comment (/*! or
// /*M!, each with an optional version number) is read both ways, each one on its own, as the
// database server may run it or skip it by its version:
//  - run: its text is read as everywhere else, up to the "*/" that is no part of a literal or
//    comment in it;
//  - skipped: it is passed over as the server skips it, byte by byte to the first "*/", a plain
//    "/* ... */" inside it taken whole; quotes mean nothing there.
// A statement that nests executable comments more than 32 deep is refused.
//
// The model walks the readings as a search over (position, open executable comments, whether
// the last token was DROP), visiting each state once. It is slow and plain on purpose: its job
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

// One past the closing quote (a doubled quote, and but for ` a backslash escape, do not close);
// the end of the text when nothing closes.
std::size_t QuotedEnd(std::string_view text, std::size_t open) {
    const char quote = text[open];
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (text[i] == '\\' && quote != '`') {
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

struct State {
    std::size_t at;
    std::size_t open;  // executable comments being run
    bool after_drop;
    bool operator<(const State &other) const {
        return std::tie(at, open, after_drop) < std::tie(other.at, other.open, other.after_drop);
    }
};

bool ModelRefuses(std::string_view text) {
    std::set<State> seen;
    std::vector<State> work{{0, 0, false}};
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
            go({i + 1, s.open, s.after_drop});
        } else if (s.open > 0 && rest.starts_with("*/")) {
            go({i + 2, s.open - 1, s.after_drop});
        } else if (c == '#' || (rest.starts_with("--") &&
                                (rest.size() == 2 || IsSpace(static_cast<unsigned char>(rest[2])) ||
                                 static_cast<unsigned char>(rest[2]) < 0x20 || rest[2] == 0x7F))) {
            go({LineEnd(text, i), s.open, s.after_drop});
        } else if (rest.starts_with("/*!") || rest.starts_with("/*M!")) {
            if (s.open == 32)
                return true;  // nested deeper than any statement needs
            std::size_t body = i + (rest[2] == 'M' ? 4 : 3);
            while (body < text.size() && IsDigit(text[body]))
                ++body;
            go({body, s.open + 1, s.after_drop});                    // run
            go({SkippedCommentEnd(text, i), s.open, s.after_drop});  // skipped
        } else if (rest.starts_with("/*")) {
            go({PlainCommentEnd(text, i + 2), s.open, s.after_drop});
        } else if (c == '\'' || c == '"' || c == '`') {
            go({QuotedEnd(text, i), s.open, false});
        } else if (IsWordByte(c)) {
            std::size_t end = i;
            while (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end])))
                ++end;
            const std::string_view word = text.substr(i, end - i);
            if (s.after_drop && (IsKeyword(word, "DATABASE") || IsKeyword(word, "SCHEMA")))
                return true;
            go({end, s.open, IsKeyword(word, "DROP")});
        } else {
            go({i + 1, s.open, false});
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
