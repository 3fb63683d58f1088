// Fuzz target: form-text decoding (CpStr_CGI) and the hexadecimal digit values it uses.
//
// Each input is decoded into a destination of exactly the size the contract names, once into a
// separate buffer and once in place, and compared with a decoder written here from the rule:
// '+' is a blank, '%' and the next two bytes are the byte 16 * value + value (upper-case digits
// only, anything else counting 0), an escape cut short by the end is dropped. The input's bytes,
// escaped as %XX and '+', must decode back to themselves.
#include <dbferry/str_ex.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "violation.h"

namespace {

using dbferry::fuzz::Violation;

int HexValue(char c, bool lower_too) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (lower_too && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%') {
            if (i + 2 >= text.size())
                break;
            out.push_back(static_cast<char>(16 * HexValue(text[i + 1], false) +
                                            HexValue(text[i + 2], false)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Decodes text (no NUL in it) into a heap block of exactly its length + 1 bytes.
std::string Decoded(std::string_view text, bool in_place) {
    const std::size_t room = text.size() + 1;
    auto source = std::make_unique<char[]>(room);
    std::memcpy(source.get(), text.data(), text.size());
    source[text.size()] = '\0';
    auto separate = std::make_unique<char[]>(room);
    char *destination = in_place ? source.get() : separate.get();
    const int written = CpStr_CGI(source.get(), destination);
    if (written < 0 || static_cast<std::size_t>(written) > text.size() ||
        destination[written] != '\0')
        Violation("decoded length out of range", text);
    return std::string(destination, static_cast<std::size_t>(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (char c : bytes) {
        if (SignToDigit_16(c) != HexValue(c, false) || SignToDigit_16_low(c) != HexValue(c, true))
            Violation("digit value", std::string_view(&c, 1));
    }

    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    const std::string expected = Decode(text);
    if (Decoded(text, false) != expected)
        Violation("decoding differs from the rule", text);
    if (Decoded(text, true) != expected)
        Violation("decoding in place differs", text);

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == ' ') {
            escaped.push_back('+');
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[b >> 4]);
            escaped.push_back(kHex[b & 15]);
        }
    }
    if (Decoded(escaped, false) != bytes)
        Violation("escaped bytes do not decode to themselves", text);
    return 0;
}
