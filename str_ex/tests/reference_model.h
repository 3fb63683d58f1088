// Straightforward byte-loop models of the str_ex operations that the library implements a
// faster way (memcmp, memchr, memcpy, tables), written as plainly as the operations are
// described, and a generator of texts that stress them. Tests compare the library with these
// over generated inputs: same results, same bytes in every buffer.
#ifndef DBFERRY_STR_EX_TESTS_REFERENCE_MODEL_H
#define DBFERRY_STR_EX_TESTS_REFERENCE_MODEL_H

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace reference {

inline int compare(const char *a, const char *b) {
    for (int i = 0;; ++i) {
        if (a[i] == 0 && b[i] == 0) {
            return 0;
        }
        const signed char x = static_cast<signed char>(a[i]);
        const signed char y = static_cast<signed char>(b[i]);
        if (x < y) {
            return 1;
        }
        if (x > y) {
            return -1;
        }
    }
}

inline int compare_n(const char *a, const char *b, int count) {
    for (int i = 0; i < count; ++i) {
        const signed char x = static_cast<signed char>(a[i]);
        const signed char y = static_cast<signed char>(b[i]);
        if (x < y) {
            return 1;
        }
        if (x > y) {
            return -1;
        }
    }
    return 0;
}

inline int length(const char *s) {
    int n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

// The upper-casing rows of code page 866.
inline unsigned char upper(unsigned char c) {
    if (c >= 0x61 && c <= 0x7A)
        return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xA0 && c <= 0xAF)
        return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0 && c <= 0xEF)
        return static_cast<unsigned char>(c - 0x50);
    if (c == 0xF1)
        return 0xF0;
    return c;
}

inline int disp_char(const char *s, char c, int from) {
    const int len = length(s);
    if (from > len - 1)
        return -2;
    if (from < 0)
        return -3;
    for (int i = from; s[i] != 0; ++i) {
        if (s[i] == c)
            return i - from;
    }
    return -1;
}

inline int disp_char_last(const char *s, char c, int from) {
    const int len = length(s);
    if (from > len - 1)
        return -2;
    if (from < 0)
        return -3;
    int found = -1;
    for (int i = from; s[i] != 0; ++i) {
        if (s[i] == c)
            found = i - from;
    }
    return found;
}

inline int disp_char_last1(const char *s, char c, int limit) {
    int found = -1;
    for (int i = 0; s[i] != 0 && (limit < 0 || i < limit); ++i) {
        if (s[i] == c)
            found = i;
    }
    return found;
}

// The word models, one byte at a time.
inline int word_blank(const char *s, char *w, char sep, int pos) {
    if (pos > length(s) - 1)
        return -1;
    int i = pos;
    while (s[i] == sep)
        ++i;
    int n = 0;
    while (s[i] != 0 && s[i] != sep)
        w[n++] = s[i++];
    w[n] = 0;
    return n == 0 ? 0 : i;
}

inline int word_keep(const char *s, char *w, char sep, int pos) {
    if (pos > length(s) - 1)
        return -1;
    int i = pos;
    int n = 0;
    while (s[i] == sep)
        w[n++] = s[i++];
    while (s[i] != 0 && s[i] != sep)
        w[n++] = s[i++];
    w[n] = 0;
    return i + 1;
}

inline int word_field(const char *s, char *w, char sep, int pos) {
    if (pos > length(s) - 1)
        return -1;
    int i = pos;
    int n = 0;
    while (s[i] != 0 && s[i] != sep)
        w[n++] = s[i++];
    w[n] = 0;
    return pos + n + 1;
}

template <typename Model>
int word_numbered(Model model, const char *s, char *w, char sep, int number) {
    if (number <= 0)
        return -2;
    int pos = 0;
    for (int k = 0; k < number; ++k) {
        const int r = model(s, w, sep, pos);
        if (r <= 0) {
            w[0] = 0;
            return -1;
        }
        pos = r;
    }
    return 0;
}

inline int power(int base, int exponent) {
    unsigned r = 1;
    for (int i = 0; i < exponent; ++i)
        r *= static_cast<unsigned>(base);
    return static_cast<int>(r);
}

// The five-position digit algorithm with the leading-zero shift, for values 0 to 99999.
inline void integer_text(int value, char *d) {
    for (int n = 4, i = 0; n >= 0; --n, ++i) {
        const int p = power(10, n);
        const int digit = value / p;
        d[i] = static_cast<char>('0' + digit);
        value -= digit * p;
    }
    d[5] = 0;
    while (d[0] == '0' && d[1] != 0) {
        for (int i = 0; i < 5; ++i)
            d[i] = d[i + 1];
    }
}

// Texts over a small alphabet rich in separators, points, high bytes and repeats, so that
// random pairs share long prefixes and cut into many (often empty) words.
class TextGenerator {
  public:
    explicit TextGenerator(unsigned seed) : random_(seed) {}

    std::string text(std::size_t max_length) {
        static constexpr std::string_view alphabet = "aab,, .\x01\x7F\x80\xE0\xFF";
        std::uniform_int_distribution<std::size_t> length(0, max_length);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::string s(length(random_), ' ');
        for (char &c : s)
            c = alphabet[pick(random_)];
        return s;
    }

    // A copy of s with a few bytes changed, cut or extended, for comparisons.
    std::string variant(std::string s) {
        std::uniform_int_distribution<int> how(0, 3);
        switch (how(random_)) {
            case 0:
                break;  // equal
            case 1:
                if (!s.empty())
                    s[index(s.size())] = text(1).empty() ? 'z' : '\x80';
                break;
            case 2:
                s.resize(index(s.size() + 1));
                break;
            default:
                s += text(3);
        }
        return s;
    }

    std::size_t index(std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size == 0 ? 0 : size - 1)(random_);
    }

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  private:
    std::mt19937 random_;
};

}  // namespace reference

#endif  // DBFERRY_STR_EX_TESTS_REFERENCE_MODEL_H
