// Fuzz target: number text (the validators, ROUND, best_ecvt, app0, Del0Last, datetolong),
// each writing into a heap block of exactly the size its contract names, so that any byte
// written past it is an overrun the address sanitizer reports.
//
// Input: byte 0 the decimal places (a signed byte), byte 1 the point position of best_ecvt (a
// signed byte), byte 2 its sign flag (0 to 2), bytes 3-4 the base year of datetolong; the rest,
// up to a NUL, is the text. Each result is compared with a model written here from the contract.
#include <dbferry/str_ex.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "violation.h"

namespace {

using dbferry::fuzz::Violation;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsNumber(std::string_view t) {
    return !t.empty() && (t[0] == '-' || t[0] == '+' || IsDigit(t[0]));
}

int ModelInteger(std::string_view t) {
    if (!StartsNumber(t))
        return 1;
    for (char c : t.substr(1)) {
        if (!IsDigit(c))
            return 1;
    }
    return 0;
}

// The decimal validators; max_places < 0 is testnum_p, which has no bound.
int ModelDecimal(std::string_view t, int max_places) {
    if (!StartsNumber(t))
        return 1;
    if (t.size() > 1 && !IsDigit(t[0]) && t[1] == '.')
        return 1;
    int points = 0;
    int fraction = 0;
    for (char c : t.substr(1)) {
        if (!IsDigit(c) && c != '.')
            return 1;
        if (points > 0 && max_places >= 0 && ++fraction > max_places)
            return 2;
        if (c == '.')
            ++points;
    }
    if (points > 1 || t.back() == '.')
        return 1;
    return 0;
}

// A text in a heap block of exactly room bytes, the rest filled with a mark.
std::unique_ptr<char[]> Block(std::string_view text, std::size_t room) {
    auto block = std::make_unique<char[]>(room);
    std::memset(block.get(), '#', room);
    std::memcpy(block.get(), text.data(), std::min(text.size(), room));
    if (text.size() < room)
        block[text.size()] = '\0';
    return block;
}

std::string_view TextIn(const char *block, std::size_t room, const char *what) {
    const void *nul = std::memchr(block, '\0', room);
    if (nul == nullptr)
        Violation(what);
    return std::string_view(block,
                            static_cast<std::size_t>(static_cast<const char *>(nul) - block));
}

// Decimal rounding half away from zero, done on the digits: the model of ROUND for a text the
// validators accept.
std::string ModelRound(std::string_view t, int places, int *code) {
    const std::size_t point = t.find('.');
    if (point == std::string_view::npos) {
        *code = 2;
        return std::string(t) + (places > 0 ? "." + std::string(places, '0') : "");
    }
    const std::size_t after = t.size() - point - 1;
    if (static_cast<std::size_t>(places) >= after) {
        *code = 1;
        return std::string(t) + std::string(places - after, '0');
    }
    *code = 0;
    const std::size_t sign = IsDigit(t[0]) ? 0 : 1;
    std::string digits =
        std::string(t.substr(sign, point - sign)) + std::string(t.substr(point + 1, places));
    if (t[point + 1 + places] >= '5') {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }
    std::string out(t.substr(0, sign));
    out += digits.substr(0, digits.size() - places);
    if (places > 0)
        out += "." + digits.substr(digits.size() - places);
    return out;
}

void CheckRound(std::string_view t, int places) {
    const std::size_t room = t.size() + static_cast<std::size_t>(std::max(places, 0)) + 3;
    auto source = Block(t, t.size() + 1);
    auto destination = Block("", room);
    destination[0] = '#';
    const int code = ROUND(source.get(), destination.get(), places);
    if (places < 0 || ModelDecimal(t, -1) != 0) {
        if (code != -1 || destination[0] != '#')
            Violation("ROUND of a refused text", t);
        return;
    }
    bool has_digit = false;
    for (char c : t)
        has_digit = has_digit || IsDigit(c);
    const std::string_view written = TextIn(destination.get(), room, "ROUND wrote no NUL");
    if (!has_digit)
        return;  // a sign alone: no number to round
    int want = 0;
    const std::string expected = ModelRound(t, places, &want);
    if (code != want || written != expected)
        Violation("ROUND differs from decimal rounding", t);
}

void CheckEcvt(std::string_view digits, int position, int sign) {
    std::size_t room = digits.size() + 4;
    if (position < 0)
        room += static_cast<std::size_t>(-position);
    if (position > static_cast<int>(digits.size()))
        room += static_cast<std::size_t>(position) - digits.size();
    auto source = Block(digits, digits.size() + 1);
    auto destination = Block("", room);
    const int code = best_ecvt(source.get(), destination.get(), position, sign);
    std::string expected = sign == 1 ? "-" : "";
    if (position <= 0 && digits.empty()) {
        expected += "0";  // no digits: no fraction either
    } else if (position <= 0) {
        expected += "0." + std::string(static_cast<std::size_t>(-position), '0');
        expected += digits;
    } else if (static_cast<std::size_t>(position) >= digits.size()) {
        expected += std::string(digits) + std::string(position - digits.size(), '0');
    } else {
        expected +=
            std::string(digits.substr(0, position)) + "." + std::string(digits.substr(position));
    }
    if (code != (position > 15 ? 1 : 0) ||
        TextIn(destination.get(), room, "best_ecvt wrote no NUL") != expected)
        Violation("best_ecvt differs from its contract", digits);
}

void CheckApp0(std::string_view t) {
    const std::size_t room = t.size() + 4;
    auto source = Block(t, t.size() + 1);
    auto destination = Block("", room);
    app0(source.get(), destination.get());
    const std::size_t point = t.find('.');
    std::string expected(t);
    if (point == std::string_view::npos)
        expected += ".00";
    else if (t.size() - point - 1 < 2)
        expected += std::string(2 - (t.size() - point - 1), '0');
    if (TextIn(destination.get(), room, "app0 wrote no NUL") != expected)
        Violation("app0 differs from its contract", t);
}

void CheckDel0Last(std::string_view t) {
    auto text = Block(t, t.size() + 1);
    const int code = Del0Last(text.get());
    std::string expected(t);
    if (t.find('.') != std::string_view::npos) {
        while (!expected.empty() && expected.back() == '0')
            expected.pop_back();
        while (!expected.empty() && expected.back() == '.')
            expected.pop_back();
    }
    const int want = t.find('.') == std::string_view::npos ? 1 : 0;
    if (code != want || TextIn(text.get(), t.size() + 1, "Del0Last lost its NUL") != expected)
        Violation("Del0Last differs from its contract", t);
}

// atol of a fixed slice: blanks, a sign, digits.
long SliceNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long value = 0;
    while (i < s.size() && IsDigit(s[i]))
        value = value * 10 + (s[i++] - '0');
    return negative ? -value : value;
}

void CheckDate(std::string_view t, int base) {
    auto text = Block(t, t.size() + 1);
    const int got = datetolong(text.get(), base);
    std::optional<long long> want;
    if (t.size() >= 10) {
        const long long day = SliceNumber(t.substr(0, 2));
        const long long month = SliceNumber(t.substr(3, 2));
        const long long year = SliceNumber(t.substr(6, 4));
        static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        if (year >= base && month >= 1 && month <= 12) {
            // Every year divisible by 4 from the base year to the year before is a leap year.
            const auto multiples_of_4_to = [](long long y) { return y >= 0 ? y / 4 : (y - 3) / 4; };
            const long long n = year - base;
            const long long leap = multiples_of_4_to(year - 1) - multiples_of_4_to(base - 1LL);
            const long long offset = kBefore[month - 1] + (month >= 3 && year % 4 == 0 ? 1 : 0);
            const long long number = 365 * n + leap + offset + day;
            if (number >= INT_MIN && number <= INT_MAX)
                want = number;
        }
    }
    if (got != (want ? *want : -1))
        Violation("datetolong differs from its contract", t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 5)
        return 0;
    const int places = static_cast<std::int8_t>(data[0]);
    const int position = static_cast<std::int8_t>(data[1]);
    const int sign = data[2] % 3;
    const int base = static_cast<std::int16_t>(data[3] | data[4] << 8);
    std::string_view t(reinterpret_cast<const char *>(data + 5), size - 5);
    t = t.substr(0, t.find('\0'));

    auto block = Block(t, t.size() + 1);
    if (testnum_l(block.get()) != ModelInteger(t) ||
        testnum_p(block.get()) != ModelDecimal(t, -1) ||
        testnum_m(block.get(), static_cast<char>(data[0])) != ModelDecimal(t, data[0]))
        Violation("a validator differs from its contract", t);
    CheckRound(t, places);
    CheckEcvt(t, position, sign);
    CheckApp0(t);
    CheckDel0Last(t);
    CheckDate(t, base);
    return 0;
}
