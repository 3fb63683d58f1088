// Reading the authentication methods of an account from the database server's SHOW CREATE USER
// line: "CREATE USER <account> [IDENTIFIED {BY ... | VIA|WITH <method> [USING|AS|BY <text>]
// [OR <method> [USING|AS|BY <text>]]...}] [further clauses]".
#include "auth_methods.h"

#include <string>

namespace dbferry::gateway {
namespace {

constexpr std::string_view kPasswordMethods[] = {
    "mysql_native_password", "ed25519", "parsec", "caching_sha2_password", "sha256_password",
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// The line's tokens one at a time: a quoted text ('...', "..." or `...`, its quotes taken off
// and doubled quotes and backslash escapes resolved) or a run of other bytes up to a blank or a
// quote (so the '@' between an account's quoted user and host is a token of its own).
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // false at the end of the line, or in a quoted text that is not closed.
    bool Next(std::string &token, bool &quoted) {
        token.clear();
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ == text_.size())
            return false;
        const char quote = text_[pos_];
        quoted = IsQuote(quote);
        if (!quoted) {
            while (pos_ < text_.size() && !IsBlank(text_[pos_]) && !IsQuote(text_[pos_]))
                token.push_back(text_[pos_++]);
            return true;
        }
        for (++pos_; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '\\' && quote != '`' && pos_ + 1 < text_.size()) {
                token.push_back(text_[++pos_]);
            } else if (c == quote) {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
                    token.push_back(text_[++pos_]);
                } else {
                    ++pos_;
                    return true;
                }
            } else {
                token.push_back(c);
            }
        }
        return false;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool IsWord(const std::string &token, bool quoted, std::string_view word) {
    if (quoted || token.size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Upper(token[i]) != word[i])
            return false;
    }
    return true;
}

bool IsPasswordMethod(const std::string &name) {
    for (std::string_view method : kPasswordMethods) {
        if (name == method)
            return true;
    }
    return false;
}

}  // namespace

bool OnlyPasswordMethods(std::string_view create_user) {
    Tokens tokens(create_user);
    std::string token;
    bool quoted = false;
    // The account's name is quoted, so the first unquoted IDENTIFIED starts the clause.
    do {
        if (!tokens.Next(token, quoted))
            return true;  // no IDENTIFIED clause: no password, checked as an empty one
    } while (!IsWord(token, quoted, "IDENTIFIED"));

    if (!tokens.Next(token, quoted))
        return false;
    if (IsWord(token, quoted, "BY"))
        return true;  // IDENTIFIED BY [PASSWORD] '...': the native method
    if (!IsWord(token, quoted, "VIA") && !IsWord(token, quoted, "WITH"))
        return false;
    for (;;) {
        if (!tokens.Next(token, quoted) || !IsPasswordMethod(token))
            return false;
        if (!tokens.Next(token, quoted))
            return true;
        if (IsWord(token, quoted, "USING") || IsWord(token, quoted, "AS") ||
            IsWord(token, quoted, "BY")) {
            if (!tokens.Next(token, quoted))
                return false;  // the method's text is missing or not closed
            if (!tokens.Next(token, quoted))
                return true;
        }
        if (!IsWord(token, quoted, "OR"))
            return true;  // the next clause (REQUIRE, WITH, PASSWORD, ACCOUNT ...)
    }
}

}  // namespace dbferry::gateway
