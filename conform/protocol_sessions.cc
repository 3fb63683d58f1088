// Reading the fenced session blocks of the protocol document.
#include "protocol_sessions.h"

#include <charconv>

namespace dbferry::conform {
namespace {

// Strips blanks and tabs only. For "  ab " begin is 2 and the last other character is at 3, so the
// length is 3 + 1 - 2 = 2. Text of blanks alone gives an empty view, which callers use as their
// end or skip test.
std::string_view trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// Takes both letter cases; -1 marks a character that is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the document in one pass, line by line: parse tracks the fenced block it is in and hands
// each line to the handler for that block. Problems are collected in document_.errors and parsing
// goes on, so one run can report several. Because placeholders are filled in as they are met, a
// value has to be defined above its first use. An object serves one parse, since the result is
// moved out at the end, and the overrides map must outlive it.
class Parser {
  public:
    explicit Parser(const std::map<std::string, std::string> &overrides) : overrides_(overrides) {}

    ProtocolDocument parse(std::string_view text) {
        enum class Block { kNone, kOther, kValues, kSetup, kSession } block = Block::kNone;
        int number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            line_ = ++number;
            if (line.starts_with("```")) {
                const std::string_view info = trim(line.substr(3));
                // Inside a block a line that starts with the fence closes it, whatever text
                // follows. Blocks of other languages are tracked as kOther for this reason:
                // otherwise their closing fence would be taken for an opening one.
                if (block != Block::kNone) {
                    if (block == Block::kSession)
                        finish_session();
                    block = Block::kNone;
                } else if (info == "dbferry-values") {
                    block = Block::kValues;
                } else if (info == "dbferry-setup") {
                    block = Block::kSetup;
                } else if (info == "dbferry-session") {
                    block = Block::kSession;
                    // A fresh session is needed for each block, since finish_session moves the
                    // previous one away; closed_ is reset with it.
                    session_ =
                        ProtocolSession{.name = {}, .builds = {}, .steps = {}, .line = line_};
                    closed_ = false;
                } else {
                    block = Block::kOther;
                }
                continue;
            }
            switch (block) {
                case Block::kNone:
                case Block::kOther:
                    break;
                case Block::kValues:
                    value_line(line);
                    break;
                case Block::kSetup:
                    if (!trim(line).empty())
                        document_.setup.push_back(fill(trim(line)));
                    break;
                case Block::kSession:
                    session_line(line);
                    break;
            }
        }
        // A session block still open at the end of the text is reported here and isn't added to
        // the sessions.
        if (block != Block::kNone)
            error("the last block is not closed");
        return std::move(document_);
    }

  private:
    void error(std::string_view what) {
        document_.errors.push_back("line " + std::to_string(line_) + ": " + std::string(what));
    }

    void value_line(std::string_view line) {
        if (trim(line).empty())
            return;
        // Splits at the first ": ", so the value may contain that pair itself: "a: b: c" names a
        // with the value "b: c". Blanks at the end of the line belong to the value.
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) {
            error("a value line is 'name: bytes'");
            return;
        }
        const std::string name(line.substr(0, colon));
        const auto over = overrides_.find(name);
        // An override counts only for a name that the document defines; others are ignored. When a
        // name is defined twice, the later line wins.
        document_.values[name] =
            over != overrides_.end() ? over->second : std::string(line.substr(colon + 2));
    }

    // text with each {name} replaced by its value.
    std::string fill(std::string_view text) {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t open = text.find('{', at);
            // Without a further '{', open is npos and the length open - at is huge; substr cuts it
            // to the rest of the text, which is copied before the loop ends.
            out.append(text.substr(at, open - at));
            if (open == std::string_view::npos)
                break;
            const std::size_t close = text.find('}', open);
            if (close == std::string_view::npos) {
                error("'{' without '}'");
                break;
            }
            out += value(text.substr(open + 1, close - open - 1));
            at = close + 1;
        }
        return out;
    }

    // An unknown name is recorded as an error and stands for no bytes, so the caller can carry on
    // with the line.
    std::string value(std::string_view name) {
        const auto found = document_.values.find(std::string(name));
        if (found == document_.values.end()) {
            error("no value named {" + std::string(name) + "}");
            return {};
        }
        return found->second;
    }

    // The prefixes are matched at the start of the untrimmed line, so an indented "C:" or '#' is
    // an error. Name and builds must come before the first step. Breaking that order, or adding
    // steps after the close, is recorded but doesn't stop the line from being parsed.
    void session_line(std::string_view line) {
        if (trim(line).empty() || line.starts_with('#'))
            return;
        if (line.starts_with("name: ")) {
            session_.name = trim(line.substr(6));
            return;
        }
        if (line.starts_with("builds: ")) {
            std::string_view rest = line.substr(8);
            while (!(rest = trim(rest)).empty()) {
                const std::size_t blank = rest.find(' ');
                // Cuts off one build name at a time; the rest keeps its leading blank, which the
                // trim in the loop condition removes. A last name without a blank after it empties
                // the rest and ends the loop.
                session_.builds.emplace_back(rest.substr(0, blank));
                rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
            }
            return;
        }
        const bool client = line.starts_with("C:");
        if (!client && !line.starts_with("S:")) {
            error("a session line starts with 'C:', 'S:', 'name: ', 'builds: ' or '#'");
            return;
        }
        if (session_.name.empty() || session_.builds.empty())
            error("a session names itself and its builds before its first step");
        if (closed_)
            error("nothing follows 'S: closed'");
        std::string_view rest = trim(line.substr(2));
        // Has to be tested before the tokens are read, where the word would be refused as a bad
        // byte token. It is special only on a server line.
        if (!client && rest == "closed") {
            add_step(SessionStep::kServerCloses, {});
            closed_ = true;
            return;
        }
        std::string_view annotation;
        bool annotated = false;
        if (const std::size_t bar = rest.find('|'); bar != std::string_view::npos) {
            // The text form runs from the first '|' to the end of the line, so it may hold a '|'
            // itself. The size test refuses a lone bar, whose closing bar would be the same
            // character. In "41 |A|" the bar is at 3 and the size is 6, which leaves 6 - 3 - 2 = 1
            // character, "A".
            if (rest.size() < bar + 2 || rest.back() != '|') {
                error("the text form ends with '|'");
                return;
            }
            annotation = rest.substr(bar + 1, rest.size() - bar - 2);
            annotated = true;
            rest = rest.substr(0, bar);
        }
        std::string bytes;
        std::string rendered;
        if (!tokens(rest, bytes, rendered))
            return;
        if (bytes.empty()) {
            error("a step without bytes");
            return;
        }
        // Compared exactly, blanks included, so that a slip in either the hex or the readable form
        // shows up. The step is added even when the two differ.
        if (annotated && annotation != rendered)
            error("the text form |" + std::string(annotation) + "| does not match the bytes |" +
                  rendered + "|");
        add_step(client ? SessionStep::kClientSends : SessionStep::kServerSends, bytes);
    }

    // Reads "hh", "hh*N" and "{name}" tokens into bytes, and their text form into rendered.
    bool tokens(std::string_view text, std::string &bytes, std::string &rendered) {
        while (!(text = trim(text)).empty()) {
            const std::size_t blank = text.find_first_of(" \t");
            const std::string_view token = text.substr(0, blank);
            text = blank == std::string_view::npos ? std::string_view() : text.substr(blank);
            if (token.size() > 2 && token.front() == '{' && token.back() == '}') {
                const std::string_view name = token.substr(1, token.size() - 2);
                bytes += value(name);
                // The text form shows the placeholder's name, not its value, so annotations still
                // match when an override changes the bytes.
                rendered += '{';
                rendered += name;
                rendered += '}';
                continue;
            }
            const int high = token.size() >= 2 ? hex_digit(token[0]) : -1;
            const int low = token.size() >= 2 ? hex_digit(token[1]) : -1;
            std::size_t count = 1;
            bool sound = high >= 0 && low >= 0;
            if (sound && token.size() > 2) {
                // The third character must be '*' and the rest a plain count. For "00*3" times is
                // "3" and the token gives three zero bytes; for a three-character token times is
                // empty and from_chars fails. The upper bound keeps a mistyped count from building
                // a huge string.
                const std::string_view times = token.substr(3);
                const auto [end, ec] =
                    std::from_chars(times.data(), times.data() + times.size(), count);
                sound = token[2] == '*' && ec == std::errc() &&
                        end == times.data() + times.size() && count >= 1 && count <= 1'000'000;
            }
            if (!sound) {
                error("not a byte token: '" + std::string(token) + "'");
                return false;
            }
            const std::string run(count, static_cast<char>(high * 16 + low));
            bytes += run;
            rendered += render_bytes(run);
        }
        return true;
    }

    void add_step(SessionStep::Kind kind, const std::string &bytes) {
        // Successive lines of one side are joined into one step, so a long message can be spread
        // over several lines with an annotation on each. The step keeps the line number of its
        // first line.
        if (!session_.steps.empty() && session_.steps.back().kind == kind &&
            kind != SessionStep::kServerCloses) {
            session_.steps.back().bytes += bytes;
            return;
        }
        session_.steps.push_back({.kind = kind, .bytes = bytes, .line = line_});
    }

    void finish_session() {
        if (session_.steps.empty())
            error("a session without steps");
        document_.sessions.push_back(std::move(session_));
    }

    const std::map<std::string, std::string> &overrides_;
    ProtocolDocument document_;
    ProtocolSession session_;
    bool closed_ = false;
    int line_ = 0;
};

}  // namespace

// The text form of bytes in the annotation between '|': printable ASCII as it is, a backslash
// doubled, CR and LF as \r and \n, every other byte as \xhh.
std::string render_bytes(std::string_view bytes) {
    // Each byte is made unsigned first, since a char may be negative: 0xe9 then fails the
    // printable range test and its halves 14 and 9 index kHex as "e" and "9", giving \xe9.
    // Doubling the backslash keeps a literal one distinct from these escapes.
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

// Problems in the text come back in the result's errors, so a caller must look there before
// relying on the sessions.
ProtocolDocument parse_protocol_document(std::string_view text,
                                         const std::map<std::string, std::string> &overrides) {
    return Parser(overrides).parse(text);
}

}  // namespace dbferry::conform
