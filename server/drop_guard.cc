// The drop guard: a small lexer that cuts a statement into tokens and comments as the database
// server's lexer does, and the search for a DROP that some reading of the executable comments
// puts directly before DATABASE or SCHEMA.
#include "drop_guard.h"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace dbferry::gateway {
namespace {

enum ByteClass : unsigned char {
    kOther = 0,
    kSpace = 1,    // blank, tab, LF, VT, FF, CR
    kWord = 2,     // letters, digits, '_', '$' and every byte from 0x80 (multi-byte characters)
    kControl = 4,  // the bytes below the blank and DEL, after which "--" starts a comment
};

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        unsigned char k = kOther;
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            k |= kSpace;
        if (c < 0x20 || c == 0x7F)
            k |= kControl;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '$' || c >= 0x80) {
            k |= kWord;
        }
        classes[static_cast<std::size_t>(c)] = k;
    }
    return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

bool Is(char c, ByteClass k) {
    return (kClasses[static_cast<unsigned char>(c)] & k) != 0;
}

// ASCII upper-casing: the server matches keywords without regard to letter case.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsKeyword(std::string_view token, std::string_view keyword) {
    if (token.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (Upper(token[i]) != keyword[i])
            return false;
    }
    return true;
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

enum class Kind { kDrop, kTarget, kOther };  // kTarget: DATABASE or SCHEMA

struct Token {
    std::size_t pos;
    Kind kind;
    std::size_t comment;  // the innermost executable comment around the token, or kNone
};

// Where an executable comment starts (its "/*") and where its closing "*/" is (kNone when it
// runs to the end of the text).
struct Comment {
    std::size_t open;
    std::size_t close;
};

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    void Run() {
        while (pos_ < text_.size())
            Step();
    }
    const std::vector<Token> &tokens() const { return tokens_; }
    const std::vector<Comment> &comments() const { return comments_; }

  private:
    bool At(std::size_t i, char c) const { return i < text_.size() && text_[i] == c; }

    // Moves past the end of the line (or to the end of the text).
    void SkipLine() {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    void Add(std::size_t start, Kind kind) {
        tokens_.push_back({start, kind, open_.empty() ? kNone : open_.back()});
    }

    // Moves past a literal or quoted identifier that starts at pos_ with quote; a backslash
    // escapes the next byte where `escapes` says so.
    void SkipQuoted(char quote, bool escapes) {
        std::size_t i = pos_ + 1;
        while (i < text_.size()) {
            const char c = text_[i];
            if (escapes && c == '\\') {
                i += 2;
            } else if (c == quote) {
                if (!At(i + 1, quote)) {
                    ++i;
                    break;
                }
                i += 2;
            } else {
                ++i;
            }
        }
        pos_ = i < text_.size() ? i : text_.size();
    }

    // At "/*": opens an executable comment or skips a plain one.
    void OpenComment() {
        std::size_t after = pos_ + 2;
        if (At(after, 'M') && At(after + 1, '!'))
            ++after;
        if (!At(after, '!')) {
            const std::size_t end = text_.find("*/", pos_ + 2);
            pos_ = end == std::string_view::npos ? text_.size() : end + 2;
            return;
        }
        open_.push_back(comments_.size());
        comments_.push_back({pos_, kNone});
        pos_ = after + 1;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
    }

    void Step() {
        const char c = text_[pos_];
        if (Is(c, kSpace)) {
            ++pos_;
        } else if (c == '#') {
            SkipLine();
        } else if (c == '-' && At(pos_ + 1, '-') &&
                   (pos_ + 2 == text_.size() || Is(text_[pos_ + 2], kSpace) ||
                    Is(text_[pos_ + 2], kControl))) {
            SkipLine();
        } else if (c == '/' && At(pos_ + 1, '*')) {
            OpenComment();
        } else if (c == '*' && At(pos_ + 1, '/') && !open_.empty()) {
            comments_[open_.back()].close = pos_;
            open_.pop_back();
            pos_ += 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            Add(pos_, Kind::kOther);
            SkipQuoted(c, c != '`');
        } else if (Is(c, kWord)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && Is(text_[pos_], kWord))
                ++pos_;
            const std::string_view word = text_.substr(start, pos_ - start);
            Add(start, IsKeyword(word, "DROP")                                    ? Kind::kDrop
                       : IsKeyword(word, "DATABASE") || IsKeyword(word, "SCHEMA") ? Kind::kTarget
                                                                                  : Kind::kOther);
        } else {
            Add(pos_, Kind::kOther);
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Token> tokens_;
    std::vector<Comment> comments_;
    std::vector<std::size_t> open_;  // the executable comments open at pos_, innermost last
};

// Whether some reading puts the DROP at tokens[drop] directly before a DATABASE or SCHEMA.
//
// The two tokens must stay, so every executable comment around either is run; a token between
// them vanishes only when a comment around it is skipped, and that comment must not be around
// either of them. As comments nest, such a one exists exactly when the token's innermost comment
// is around neither: it starts behind the DROP and must end before the target.
bool DropReachesTarget(const std::vector<Token> &tokens, const std::vector<Comment> &comments,
                       std::size_t drop) {
    const std::size_t at = tokens[drop].pos;
    std::size_t must_close_before = 0;  // the latest end of a comment that has to be skipped
    for (std::size_t i = drop + 1; i < tokens.size(); ++i) {
        const Token &token = tokens[i];
        if (token.kind == Kind::kTarget && must_close_before < token.pos)
            return true;
        if (token.comment == kNone)
            return false;
        const Comment &around = comments[token.comment];
        if (around.open < at)  // the innermost comment is around the DROP as well
            return false;
        if (around.close > must_close_before)
            must_close_before = around.close;
    }
    return false;
}

}  // namespace

bool WouldDropDatabase(std::string_view text) {
    Lexer lexer(text);
    lexer.Run();
    const std::vector<Token> &tokens = lexer.tokens();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Kind::kDrop && DropReachesTarget(tokens, lexer.comments(), i))
            return true;
    }
    return false;
}

}  // namespace dbferry::gateway
