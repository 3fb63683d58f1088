// The drop guard: a walk through a statement as the database server's lexer reads it, taking
// both ways at every executable comment (run, or skipped as the server skips it), in search of
// a DROP that some reading puts directly before DATABASE or SCHEMA.
#include "drop_guard.h"
#include "fault_switch.h"

#include <array>
#include <cstddef>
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
        if ((Fault("drop-guard-case-sensitive") ? token[i] : Upper(token[i])) != keyword[i])
            return false;
    }
    return true;
}

// Deeper nesting of executable comments than this is refused outright: no statement needs it,
// and the search stays bounded by the text's length times this.
constexpr std::size_t kDeepestNesting = 32;

// Behind the first "*/" from `from`, or the end of the text.
std::size_t BehindClose(std::string_view text, std::size_t from) {
    const std::size_t end = text.find("*/", from);
    return end == std::string_view::npos ? text.size() : end + 2;
}

// Behind the executable comment that opens at `open`, passed over as the server passes over a
// comment gated on a version it does not reach: byte by byte to the first "*/", taking a plain
// "/* ... */" inside whole. Quotes mean nothing there, so this end can differ from the one found
// by reading the comment's contents ("/*!999999 '*/ ... '*/").
std::size_t BehindSkipped(std::string_view text, std::size_t open) {
    std::size_t i = open + 2;
    while (i + 1 < text.size()) {
        if (text[i] == '/' && text[i + 1] == '*') {
            i = BehindClose(text, i + 2);
        } else if (text[i] == '*' && text[i + 1] == '/') {
            return i + 2;
        } else {
            ++i;
        }
    }
    return text.size();
}

// Behind a literal or quoted identifier that opens at `open`; a backslash escapes the next byte
// where `escapes` says so, a doubled quote stands for one. The end of the text when unclosed.
std::size_t BehindQuoted(std::string_view text, std::size_t open, bool escapes) {
    const char quote = text[open];
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (escapes && text[i] == '\\') {
            i += 2;
        } else if (text[i] != quote) {
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            i += 2;
        } else {
            return i + 1;
        }
    }
    return text.size();
}

// Where a reading stands: at a byte, inside `open` executable comments that are being run, and
// whether the last token was DROP. Every reading passes through such points, and from each the
// rest of the walk depends on nothing else, so each is visited once.
struct Point {
    std::size_t pos;
    std::size_t open;
    bool after_drop;
};

class ReadingSearch {
  public:
    explicit ReadingSearch(std::string_view text)
        : text_(text), seen_((text.size() + 1) * (kDeepestNesting + 1) * 2) {}

    // true when some reading shows DROP directly before DATABASE or SCHEMA, or nests executable
    // comments deeper than kDeepestNesting.
    bool FindsDrop() {
        Visit({0, 0, false});
        while (!pending_.empty()) {
            const Point p = pending_.back();
            pending_.pop_back();
            if (Step(p))
                return true;
        }
        return false;
    }

  private:
    bool At(std::size_t i, char c) const { return i < text_.size() && text_[i] == c; }

    void Visit(Point p) {
        if (p.pos >= text_.size())
            return;
        const std::size_t key = (p.pos * (kDeepestNesting + 1) + p.open) * 2 + p.after_drop;
        if (seen_[key])
            return;
        seen_[key] = true;
        pending_.push_back(p);
    }

    std::size_t LineEnd(std::size_t from) const {
        const std::size_t end = text_.find('\n', from);
        return end == std::string_view::npos ? text_.size() : end + 1;
    }

    // Reads what starts at p and visits where the reading goes on; true when it finds the drop.
    bool Step(Point p) {
        const std::size_t i = p.pos;
        const char c = text_[i];
        if (Is(c, kSpace)) {
            Visit({i + 1, p.open, p.after_drop});
        } else if (c == '*' && At(i + 1, '/') && p.open > 0) {
            Visit({i + 2, p.open - 1, p.after_drop});
        } else if (c == '#' || (c == '-' && At(i + 1, '-') &&
                                (i + 2 == text_.size() || Is(text_[i + 2], kSpace) ||
                                 Is(text_[i + 2], kControl)))) {
            Visit({LineEnd(i), p.open, p.after_drop});
        } else if (c == '/' && At(i + 1, '*')) {
            std::size_t after = i + 2;
            if (At(after, 'M') && At(after + 1, '!'))
                ++after;
            if (!At(after, '!')) {
                Visit({BehindClose(text_, i + 2), p.open, p.after_drop});
                return false;
            }
            if (p.open == kDeepestNesting)
                return true;
            ++after;
            while (after < text_.size() && text_[after] >= '0' && text_[after] <= '9')
                ++after;
            Visit({after, p.open + 1, p.after_drop});                // run
            Visit({BehindSkipped(text_, i), p.open, p.after_drop});  // skipped
        } else if (c == '\'' || c == '"' || c == '`') {
            Visit({BehindQuoted(text_, i, c != '`'), p.open, false});
        } else if (Is(c, kWord)) {
            std::size_t end = i;
            while (end < text_.size() && Is(text_[end], kWord))
                ++end;
            const std::string_view word = text_.substr(i, end - i);
            if (p.after_drop && (IsKeyword(word, "DATABASE") ||
                                 (IsKeyword(word, "SCHEMA") && !Fault("drop-schema-allowed"))))
                return true;
            Visit({end, p.open, IsKeyword(word, "DROP")});
        } else {
            Visit({i + 1, p.open, false});
        }
        return false;
    }

    std::string_view text_;
    std::vector<bool> seen_;
    std::vector<Point> pending_;
};

}  // namespace

bool WouldDropDatabase(std::string_view text) {
    return ReadingSearch(text).FindsDrop();
}

}  // namespace dbferry::gateway
