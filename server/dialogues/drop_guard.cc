// The drop guard: a walk through a statement as the database server's lexer reads it, in every
// way the session may read its literals (character set, quote and escape modes) and taking both
// ways at every executable comment (run, or skipped as the server skips it), in search of a
// DROP or CREATE OR REPLACE that some reading puts directly before DATABASE or SCHEMA.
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

// The client character sets whose two-byte characters can end in an ASCII byte (a backslash, a
// backtick, a bracket): there the server takes such a pair as one character, also inside
// literals and quoted identifiers. In every other set the server supports for a client (latin1,
// utf8mb4, the EUC sets, ...) each ASCII byte is a character of its own, as kSingle reads it.
enum class Charset { kSingle, kGbk, kBig5, kSjis };  // kSjis stands for cp932 as well
constexpr Charset kCharsets[] = {Charset::kSingle, Charset::kGbk, Charset::kBig5, Charset::kSjis};

bool IsLead(Charset charset, unsigned char c) {
    switch (charset) {
        case Charset::kGbk:
            return c >= 0x81 && c <= 0xFE;
        case Charset::kBig5:
            return c >= 0xA1 && c <= 0xF9;
        case Charset::kSjis:
            return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        case Charset::kSingle:
            break;
    }
    return false;
}

bool IsTrail(Charset charset, unsigned char c) {
    switch (charset) {
        case Charset::kGbk:
            return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
        case Charset::kBig5:
            return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
        case Charset::kSjis:
            return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
        case Charset::kSingle:
            break;
    }
    return false;
}

// One way the session reads literals and quoted identifiers: its client character set and the
// sql_mode flags that change the lexer (ANSI_QUOTES, NO_BACKSLASH_ESCAPES, MSSQL).
struct LiteralReading {
    Charset charset = Charset::kSingle;
    bool ansi_quotes = false;       // "..." is an identifier
    bool backslash_escapes = true;  // a backslash takes the next byte into a string literal
    bool bracket_names = false;     // [...] is an identifier, "]]" standing for "]"
};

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
// by reading the comment's contents ("/*!999999 '*/ ... '*/"). No byte of "/*" or "*/" ends a
// two-byte character, so the character set does not matter here.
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

// The last token that can begin a database drop.
enum class Lead : unsigned char { kNone, kDrop, kCreate, kCreateOr, kCreateOrReplace };
constexpr std::size_t kLeads = 5;

// Where a reading stands: at a byte, inside `open` executable comments that are being run, and
// the tokens before it. Every reading passes through such points, and from each the rest of the
// walk depends on nothing else, so each is visited once.
struct Point {
    std::size_t pos;
    std::size_t open;
    Lead lead;
};

class ReadingSearch {
  public:
    ReadingSearch(std::string_view text, LiteralReading reading)
        : text_(text),
          reading_(reading),
          seen_((text.size() + 1) * (kDeepestNesting + 1) * kLeads) {}

    // true when some reading shows DROP or CREATE OR REPLACE directly before DATABASE or
    // SCHEMA, or nests executable comments deeper than kDeepestNesting.
    bool FindsDrop() {
        Visit({0, 0, Lead::kNone});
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

    // Whether a two-byte character of the reading's character set starts at i.
    bool PairAt(std::size_t i) const {
        return i + 1 < text_.size() &&
               IsLead(reading_.charset, static_cast<unsigned char>(text_[i])) &&
               IsTrail(reading_.charset, static_cast<unsigned char>(text_[i + 1]));
    }

    void Visit(Point p) {
        if (p.pos >= text_.size())
            return;
        const std::size_t key =
            (p.pos * (kDeepestNesting + 1) + p.open) * kLeads + static_cast<std::size_t>(p.lead);
        if (seen_[key])
            return;
        seen_[key] = true;
        pending_.push_back(p);
    }

    std::size_t LineEnd(std::size_t from) const {
        const std::size_t end = text_.find('\n', from);
        return end == std::string_view::npos ? text_.size() : end + 1;
    }

    // Behind a literal or quoted identifier that opens at `open` and ends at `close`; a
    // two-byte character is taken whole, a backslash escapes the next byte where `escapes` says
    // so, a doubled closing quote stands for one. The end of the text when unclosed.
    std::size_t BehindQuoted(std::size_t open, char close, bool escapes) const {
        std::size_t i = open + 1;
        while (i < text_.size()) {
            if (PairAt(i) || (escapes && text_[i] == '\\')) {
                i += 2;
            } else if (text_[i] != close) {
                ++i;
            } else if (At(i + 1, close)) {
                i += 2;
            } else {
                return i + 1;
            }
        }
        return text_.size();
    }

    std::size_t WordEnd(std::size_t from) const {
        std::size_t end = from;
        while (end < text_.size()) {
            if (PairAt(end))
                end += 2;
            else if (Is(text_[end], kWord))
                ++end;
            else
                break;
        }
        return end;
    }

    // The tokens before the word that follows `lead`, read through `word`.
    static Lead After(Lead lead, std::string_view word) {
        if (IsKeyword(word, "DROP"))
            return Lead::kDrop;
        if (IsKeyword(word, "CREATE"))
            return Lead::kCreate;
        if (lead == Lead::kCreate && IsKeyword(word, "OR"))
            return Lead::kCreateOr;
        if (lead == Lead::kCreateOr && IsKeyword(word, "REPLACE"))
            return Lead::kCreateOrReplace;
        return Lead::kNone;
    }

    // Reads what starts at p and visits where the reading goes on; true when it finds the drop.
    bool Step(Point p) {
        const std::size_t i = p.pos;
        const char c = text_[i];
        if (Is(c, kSpace)) {
            Visit({i + 1, p.open, p.lead});
        } else if (c == '*' && At(i + 1, '/') && p.open > 0) {
            Visit({i + 2, p.open - 1, p.lead});
        } else if (c == '#' || (c == '-' && At(i + 1, '-') &&
                                (i + 2 == text_.size() || Is(text_[i + 2], kSpace) ||
                                 Is(text_[i + 2], kControl)))) {
            Visit({LineEnd(i), p.open, p.lead});
        } else if (c == '/' && At(i + 1, '*')) {
            std::size_t after = i + 2;
            if (At(after, 'M') && At(after + 1, '!'))
                ++after;
            if (!At(after, '!')) {
                Visit({BehindClose(text_, i + 2), p.open, p.lead});
                return false;
            }
            if (p.open == kDeepestNesting)
                return true;
            ++after;
            while (after < text_.size() && text_[after] >= '0' && text_[after] <= '9')
                ++after;
            Visit({after, p.open + 1, p.lead});                // run
            Visit({BehindSkipped(text_, i), p.open, p.lead});  // skipped
        } else if (c == '\'') {
            Visit({BehindQuoted(i, c, reading_.backslash_escapes), p.open, Lead::kNone});
        } else if (c == '"') {
            const bool escapes = !reading_.ansi_quotes && reading_.backslash_escapes;
            Visit({BehindQuoted(i, c, escapes), p.open, Lead::kNone});
        } else if (c == '`') {
            Visit({BehindQuoted(i, c, false), p.open, Lead::kNone});
        } else if (c == '[' && reading_.bracket_names) {
            Visit({BehindQuoted(i, ']', false), p.open, Lead::kNone});
        } else if (Is(c, kWord)) {
            const std::size_t end = WordEnd(i);
            const std::string_view word = text_.substr(i, end - i);
            if ((p.lead == Lead::kDrop || p.lead == Lead::kCreateOrReplace) &&
                (IsKeyword(word, "DATABASE") ||
                 (IsKeyword(word, "SCHEMA") && !Fault("drop-schema-allowed")))) {
                return true;
            }
            Visit({end, p.open, After(p.lead, word)});
        } else {
            Visit({i + 1, p.open, Lead::kNone});
        }
        return false;
    }

    std::string_view text_;
    LiteralReading reading_;
    std::vector<bool> seen_;
    std::vector<Point> pending_;
};

}  // namespace

bool WouldDropDatabase(std::string_view text) {
    // A reading that differs from another only in bytes the text does not hold walks the same
    // way: it is left out.
    bool high = false;
    for (const char c : text)
        high = high || static_cast<unsigned char>(c) >= 0x81;
    const bool quotes = text.find('"') != std::string_view::npos;
    const bool backslashes = text.find('\\') != std::string_view::npos;
    const bool brackets = text.find('[') != std::string_view::npos;
    for (const Charset charset : kCharsets) {
        if (charset != Charset::kSingle && !high)
            break;
        for (const bool ansi_quotes : {false, true}) {
            if (ansi_quotes && !quotes)
                break;
            for (const bool backslash_escapes : {true, false}) {
                if (!backslash_escapes && !backslashes)
                    break;
                for (const bool bracket_names : {false, true}) {
                    if (bracket_names && !brackets)
                        break;
                    const LiteralReading reading{charset, ansi_quotes, backslash_escapes,
                                                 bracket_names};
                    if (ReadingSearch(text, reading).FindsDrop())
                        return true;
                }
            }
        }
    }
    return false;
}

}  // namespace dbferry::gateway
