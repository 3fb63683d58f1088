// Fuzz target: the drop guard against a small model written here from the rule it enforces.
//
// The rule: a statement is refused when a token DROP is followed by a token DATABASE or SCHEMA
// (any letter case), with nothing but gaps between them. String literals ('...', "...", with
// backslash escapes and doubled quotes) and quoted identifiers (`...`) are tokens whose contents
// are never read; white space and the plain comments (/* */, "--" before white space, a control
// byte or the end, # to the line end) are gaps. An executable comment (/*!, /*M!, each with an
// optional version number) may be run by the server or skipped, each one on its own, so every
// one is read both ways: the pair counts when the tokens between DROP and the keyword all lie in
// executable comments that can be skipped without skipping DROP or the keyword.
//
// The model lexes the text once into tokens, each with the executable comments it lies in, and
// then tries the pairs. It is slow and plain on purpose: its job is to be obviously right.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "drop_guard.h"

namespace {

struct Token {
    std::string_view text;
    bool quoted;                // a string literal or a quoted identifier
    std::vector<int> comments;  // the executable comments it lies in, outermost first
};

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

class ModelLexer {
  public:
    std::vector<Token> tokens;

    // Lexes text, which lies in the executable comments `inside`.
    void Lex(std::string_view text, const std::vector<int> &inside) {
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            const std::string_view rest = text.substr(i);
            if (IsSpace(c)) {
                ++i;
            } else if (c == '#') {
                i = LineEnd(text, i);
            } else if (rest.starts_with("--") &&
                       (rest.size() == 2 || IsSpace(static_cast<unsigned char>(rest[2])) ||
                        static_cast<unsigned char>(rest[2]) < 0x20 || rest[2] == 0x7F)) {
                i = LineEnd(text, i);
            } else if (rest.starts_with("/*")) {
                // The comment's text runs to the first "*/" or the end.
                const std::size_t close = text.find("*/", i + 2);
                const std::size_t body_end = close == std::string_view::npos ? text.size() : close;
                std::size_t body = i + 2;
                if (text.substr(body).starts_with("M!"))
                    ++body;
                if (body < body_end && text[body] == '!') {
                    ++body;
                    while (body < body_end && IsDigit(text[body]))
                        ++body;
                    std::vector<int> deeper = inside;
                    deeper.push_back(next_comment_++);
                    Lex(text.substr(body, body_end - body), deeper);
                }
                i = close == std::string_view::npos ? text.size() : close + 2;
            } else if (c == '\'' || c == '"' || c == '`') {
                const std::size_t end = QuotedEnd(text, i);
                tokens.push_back({text.substr(i, end - i), true, inside});
                i = end;
            } else if (IsWordByte(c)) {
                std::size_t end = i;
                while (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end])))
                    ++end;
                tokens.push_back({text.substr(i, end - i), false, inside});
                i = end;
            } else {
                tokens.push_back({text.substr(i, 1), false, inside});
                ++i;
            }
        }
    }

  private:
    static std::size_t LineEnd(std::string_view text, std::size_t from) {
        const std::size_t end = text.find('\n', from);
        return end == std::string_view::npos ? text.size() : end + 1;
    }

    // One past the closing quote (a doubled quote and, but for `, a backslash escape do not
    // close); the end of the text when nothing closes.
    static std::size_t QuotedEnd(std::string_view text, std::size_t open) {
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

    int next_comment_ = 0;
};

bool IsKeyword(const Token &token, std::string_view keyword) {
    if (token.quoted || token.text.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = token.text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    return true;
}

bool Contains(const std::vector<int> &comments, int comment) {
    for (int c : comments) {
        if (c == comment)
            return true;
    }
    return false;
}

// Between DROP at i and a keyword at j, a token can be skipped when some executable comment
// holds it but neither end; as comments nest, it is enough to look at its innermost one.
// Such a comment that holds the keyword but not DROP holds no skippable token before it, so
// the tokens between fail exactly when one of them lies outside every comment or directly in
// a comment that holds DROP (which then blocks every later keyword too), or lies directly in
// a comment that holds the keyword and not DROP.
bool ModelRefuses(std::string_view text) {
    ModelLexer lexer;
    lexer.Lex(text, {});
    const std::vector<Token> &t = lexer.tokens;
    // The first token that lies directly in each executable comment (innermost there).
    std::vector<std::size_t> first_direct;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].comments.empty())
            continue;
        const auto c = static_cast<std::size_t>(t[k].comments.back());
        if (first_direct.size() <= c)
            first_direct.resize(c + 1, t.size());
        if (first_direct[c] == t.size())
            first_direct[c] = k;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!IsKeyword(t[i], "DROP"))
            continue;
        for (std::size_t j = i + 1; j < t.size(); ++j) {
            if (IsKeyword(t[j], "DATABASE") || IsKeyword(t[j], "SCHEMA")) {
                bool gap = true;
                for (int c : t[j].comments) {
                    const auto direct = first_direct[static_cast<std::size_t>(c)];
                    if (!Contains(t[i].comments, c) && direct > i && direct < j)
                        gap = false;
                }
                if (gap)
                    return true;
            }
            if (t[j].comments.empty() || Contains(t[i].comments, t[j].comments.back()))
                break;  // this token can never be skipped with DROP kept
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
