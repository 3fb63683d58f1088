// The drop guard's small lexer: just enough of the database server's rules for white space,
// comments and words to find the first two tokens of a statement as the server finds them.
#include "drop_guard.h"

#include <array>
#include <cstddef>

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

// ASCII upper-casing by table: the server matches keywords without regard to letter case.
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

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token: a run of word bytes, or a single other byte; empty at the end.
    std::string_view Next() {
        SkipGaps();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && Is(text_[pos_], kWord))
            ++pos_;
        if (pos_ == start && pos_ < text_.size())
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

  private:
    bool At(std::size_t i, char c) const { return i < text_.size() && text_[i] == c; }

    // Moves past the end of the line (or to the end of the text).
    void SkipLine() {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    // Moves past white space and comments; an executable comment's opening and closing marks
    // count as gaps and its contents as text.
    void SkipGaps() {
        while (pos_ < text_.size()) {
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
            } else if (c == '*' && At(pos_ + 1, '/') && executable_depth_ > 0) {
                pos_ += 2;
                --executable_depth_;
            } else {
                return;
            }
        }
    }

    // At "/*": enters an executable comment or skips a plain one (an unclosed one runs to the
    // end of the text, where the server refuses the statement anyway).
    void OpenComment() {
        std::size_t after = pos_ + 2;
        if (At(after, 'M') && At(after + 1, '!'))
            ++after;
        if (At(after, '!')) {
            pos_ = after + 1;
            // The version number, if any: the server skips it, then runs the contents when it
            // is new enough. Counting the contents always errs on the side of refusing.
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            ++executable_depth_;
            return;
        }
        const std::size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int executable_depth_ = 0;
};

}  // namespace

bool WouldDropDatabase(std::string_view text) {
    Lexer lexer(text);
    if (!IsKeyword(lexer.Next(), "DROP"))
        return false;
    const std::string_view second = lexer.Next();
    return IsKeyword(second, "DATABASE") || IsKeyword(second, "SCHEMA");
}

}  // namespace dbferry::gateway
