// The hot-path functions of str_ex side by side with the C library and a plain byte loop:
// lenstr against strlen, COMPstr on equal texts against strcmp, CpWordN (word 5 of a 200-byte
// request) against a hand-written cut, ToHIGH1 against a hand-written case loop. Texts are
// 4 KiB unless named otherwise.
#include <dbferry/str_ex.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// The terminating NUL is not part of this count, so the bytes-per-second figures cover text bytes
// only.
constexpr std::size_t text_size = 4096;

// Fills the text by repeating a 23-byte pattern: byte 22 is 0xE0 and byte 23 starts again at 'a'.
// The index never reaches the literal's own terminator, so the text holds no NUL and the length
// and compare loops run over all of it.
std::string make_text(std::size_t size) {
    std::string s(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = "abcdefghij klmnoPQRST\xA0\xE0"[i % 23];
    }
    return s;
}

// A byte loop the compiler cannot turn back into a library call.
__attribute__((noinline)) std::size_t hand_length(const char *s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        // Forcing n to be materialised on every step keeps the loop from being recognised as
        // strlen.
        benchmark::DoNotOptimize(n);
        ++n;
    }
    return n;
}

// The sign is the reverse of strcmp's: "a" against "b" gives 1, because the first text is the
// smaller. Bytes compare as signed, so 0xA0 counts as -96 and sorts below every ASCII character,
// even below the terminator.
__attribute__((noinline)) int hand_compare(const char *a, const char *b) {
    for (std::size_t i = 0;; ++i) {
        const signed char x = static_cast<signed char>(a[i]);
        const signed char y = static_cast<signed char>(b[i]);
        if (x != y) {
            return x < y ? 1 : -1;
        }
        // Both bytes are equal here, so a zero means both texts ended together. Texts of different
        // length have already left through the inequality above.
        if (x == 0) {
            return 0;
        }
    }
}

// Cuts the words one after another into the same buffer, each overwriting the last, until the
// count reaches number, which starts at 1. The buffer must therefore hold the longest word up to
// the wanted one, plus its NUL. With too few words the result is -1 and an empty word.
__attribute__((noinline)) int hand_word(const char *s, char *word, char sep, int number) {
    std::size_t i = 0;
    for (int n = 1;; ++n) {
        // A run of separators counts as one. Skipping it before the end test also keeps trailing
        // separators from producing an empty last word.
        while (s[i] == sep) {
            ++i;
        }
        if (s[i] == '\0') {
            word[0] = '\0';
            return -1;
        }
        std::size_t k = 0;
        while (s[i] != '\0' && s[i] != sep) {
            word[k++] = s[i++];
        }
        word[k] = '\0';
        if (n == number) {
            return 0;
        }
    }
}

// Converts in place through an unsigned byte, since a signed char would put 0xA0 and above below
// zero and miss the range tests. For example 0x61 becomes 0x41, 0xA5 becomes 0x85 and 0xE3 becomes
// 0x93. No result falls in a source range, so a second pass changes nothing.
__attribute__((noinline)) void hand_upper(char *s) {
    for (; *s != '\0'; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 0x61 && c <= 0x7A) {
            *s = static_cast<char>(c - 0x20);
        } else if (c >= 0xA0 && c <= 0xAF) {
            *s = static_cast<char>(c - 0x20);
        } else if (c >= 0xE0 && c <= 0xEF) {
            *s = static_cast<char>(c - 0x50);
        } else if (c == 0xF1) {
            *s = static_cast<char>(0xF0);
        }
    }
}

void BM_lenstr(benchmark::State &state) {
    const std::string text = make_text(text_size);
    const char *p = text.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(lenstr(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_strlen(benchmark::State &state) {
    const std::string text = make_text(text_size);
    const char *p = text.c_str();
    for (auto _ : state) {
        // Makes the pointer opaque on each round; otherwise the compiler could work out strlen
        // once and reuse the result for the whole loop.
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(std::strlen(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_hand_length(benchmark::State &state) {
    const std::string text = make_text(text_size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hand_length(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_COMPstr_equal(benchmark::State &state) {
    const std::string a = make_text(text_size);
    // The copy has storage of its own, so the texts are equal in content but not in address and
    // the bytes have to be compared.
    const std::string b = a;
    const char *pa = a.c_str();
    const char *pb = b.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pa);
        benchmark::DoNotOptimize(pb);
        benchmark::DoNotOptimize(COMPstr(pa, pb));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_strcmp_equal(benchmark::State &state) {
    const std::string a = make_text(text_size);
    const std::string b = a;
    const char *pa = a.c_str();
    const char *pb = b.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pa);
        benchmark::DoNotOptimize(pb);
        benchmark::DoNotOptimize(std::strcmp(pa, pb));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_hand_compare_equal(benchmark::State &state) {
    const std::string a = make_text(text_size);
    const std::string b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hand_compare(a.c_str(), b.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

// A 200-byte request of blank-separated words; word 5 is cut from it.
std::string make_request() {
    std::string r = "CONNECTDB  db.example.internal  gateway_user  s3cret-pass  inventory_2026 ";
    while (r.size() < 200) {
        r += "extra ";
    }
    // The opening words take 74 bytes and 21 repeats of the 6-byte filler land exactly on 200. The
    // cut matters once the opening text changes length and the filler overshoots.
    r.resize(200);
    return r;
}

void BM_CpWordN_5(benchmark::State &state) {
    const std::string request = make_request();
    // Larger than the whole 200-byte request, so whichever word is cut fits with its NUL.
    char word[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CpWordN(request.c_str(), word, ' ', 5));
        benchmark::ClobberMemory();
    }
}

void BM_hand_word_5(benchmark::State &state) {
    const std::string request = make_request();
    char word[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(hand_word(request.c_str(), word, ' ', 5));
        // Treats the bytes written to word as observed, so the copying cannot be dropped as dead
        // stores.
        benchmark::ClobberMemory();
    }
}

void BM_ToHIGH1(benchmark::State &state) {
    std::string text = make_text(text_size);
    for (auto _ : state) {
        ToHIGH1(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

void BM_hand_upper(benchmark::State &state) {
    std::string text = make_text(text_size);
    for (auto _ : state) {
        // The text is not rebuilt between rounds, so from the second round on this times a walk
        // over text that is already converted.
        hand_upper(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

// Benchmarks run in registration order, which puts each function next to its baselines in the
// report.
BENCHMARK(BM_lenstr);
BENCHMARK(BM_strlen);
BENCHMARK(BM_hand_length);
BENCHMARK(BM_COMPstr_equal);
BENCHMARK(BM_strcmp_equal);
BENCHMARK(BM_hand_compare_equal);
BENCHMARK(BM_CpWordN_5);
BENCHMARK(BM_hand_word_5);
BENCHMARK(BM_ToHIGH1);
BENCHMARK(BM_hand_upper);

}  // namespace

BENCHMARK_MAIN();
